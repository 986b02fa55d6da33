/*
 * Checks how settings are read from their text values and that the README describes them as the
 * code does. The first test runs a table of raw values through the reader functions, using a map
 * in place of the real settings. The second pulls the settings rows out of the README, strips
 * their Markdown and compares them with rows built from SettingTable.
 */
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fake/fake_machine.h"
#include "tests/support/scratch.h"

namespace platform {
namespace {

// Each reader with values a user may give, and what it makes of them; an
// unset or empty setting, or one that does not read, gives the default.
TEST(Settings, EachReaderGivesItsValueOrItsDefault) {
  using Reader = std::function<std::string(const Settings&)>;
  // The readers return numbers, text and booleans; turning each result into a string lets one
  // table hold all the cases.
  const Reader threads = [](const Settings& s) { return std::to_string(SearchThreads(s)); };
  const Reader lockWait = [](const Settings& s) { return std::to_string(LockWaitSeconds(s)); };
  const Reader printer = [](const Settings& s) { return PrinterDestination(s); };
  const Reader longNames = [](const Settings& s) { return LongNames(s) ? "yes" : "no"; };
  const Reader realNames = [](const Settings& s) { return TapeRealNames(s) ? "yes" : "no"; };
  struct Case {
    const char* name;
    std::optional<std::string> value;
    Reader read;
    std::string expected;
  };
  // A number must fill the whole value, so "3x" and " 3" both fall back to the default. The lock
  // wait is taken from 0 to 86400 inclusive: 86401 gives 120 again, not the nearest limit.
  const std::vector<Case> cases = {
      {"RK_SEARCH_THREADS", std::nullopt, threads, "0"},
      {"RK_SEARCH_THREADS", "", threads, "0"},
      {"RK_SEARCH_THREADS", "3", threads, "3"},
      {"RK_SEARCH_THREADS", "0", threads, "0"},
      {"RK_SEARCH_THREADS", "-2", threads, "0"},
      {"RK_SEARCH_THREADS", "3x", threads, "0"},
      {"RK_SEARCH_THREADS", " 3", threads, "0"},
      {"RK_LOCK_WAIT", std::nullopt, lockWait, "120"},
      {"RK_LOCK_WAIT", "", lockWait, "120"},
      {"RK_LOCK_WAIT", "0", lockWait, "0"},
      {"RK_LOCK_WAIT", "86400", lockWait, "86400"},
      {"RK_LOCK_WAIT", "86401", lockWait, "120"},
      {"RK_LOCK_WAIT", "-1", lockWait, "120"},
      {"RK_LOCK_WAIT", "5s", lockWait, "120"},
      {"RK_PRINTER", std::nullopt, printer, "lpt1.prn"},
      {"RK_PRINTER", "", printer, "lpt1.prn"},
      {"RK_PRINTER", "|lp -d office", printer, "|lp -d office"},
      {"RK_LONG_NAMES", std::nullopt, longNames, "no"},
      {"RK_LONG_NAMES", "1", longNames, "yes"},
      {"RK_LONG_NAMES", "yes", longNames, "no"},
      {"RK_TAPE_REAL_NAMES", std::nullopt, realNames, "yes"},
      {"RK_TAPE_REAL_NAMES", "", realNames, "yes"},
      {"RK_TAPE_REAL_NAMES", "0", realNames, "no"},
      {"RK_TAPE_REAL_NAMES", "1", realNames, "yes"},
  };
  for (const Case& c : cases) {
    fake::MapSettings settings;
    // An unset value leaves the name out of the map, which keeps it apart from a setting that is
    // present but empty.
    if (c.value) settings.values[c.name] = *c.value;
    EXPECT_EQ(c.read(settings), c.expected) << c.name << "=" << c.value.value_or("(unset)");
  }
}

// The README tells the user every setting with its meaning and default: its
// table must say what the code's table says, row for row.
TEST(Settings, TheReadmeTableIsTheCodesTable) {
  // A row "| `RK_X` | meaning | default |", without the Markdown.
  const auto plain = [](std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '`') continue;
      // Markdown needs a backslash before a bar inside a table cell. Only the backslash is
      // dropped; the bar is added on the next turn, so "\|lp" becomes "|lp".
      if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '|') continue;
      out += text[i];
    }
    return out;
  };
  std::istringstream readme(testing_support::ReadFile(RK_README));
  std::vector<std::string> rows;
  bool inSettings = false;
  for (std::string line; std::getline(readme, line);) {
    // Each second-level heading switches the section on or off, so tables elsewhere are passed
    // over. A "### " heading does not match and leaves the state alone.
    if (line.rfind("## ", 0) == 0) inSettings = line == "## Settings";
    if (inSettings && line.rfind("| `RK_", 0) == 0) rows.push_back(plain(line));
  }
  std::vector<std::string> expected;
  // Rows are built in the table's order, so a missing, extra or moved README row fails as well as
  // a changed text.
  for (const SettingEntry& entry : SettingTable)
    expected.push_back(std::string("| ") + entry.name + " | " + entry.meaning + " | " + entry.whenUnset +
                       " |");
  EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace platform
