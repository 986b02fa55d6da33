/*
 * Checks how real file names turn into 8.3 names and how those names are matched against search
 * patterns. A batch of names goes through AssignDosNames as the contents of one folder, and Assign
 * pairs the answers with the names again, so the tests compare by name and not by position. The
 * names must be given together, since the number after the tilde depends on which other names are
 * present.
 */
#include "tape/dos_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

namespace {

std::map<std::string, std::string> Assign(const std::vector<std::string>& names) {
  // The views point into the strings of names, which outlives the call. shown is read as parallel
  // to names, and a name given twice would leave one entry.
  std::vector<std::string_view> views(names.begin(), names.end());
  std::vector<std::string> shown = tape::AssignDosNames(views);
  std::map<std::string, std::string> byName;
  for (std::size_t i = 0; i < names.size(); ++i) byName[names[i]] = shown[i];
  return byName;
}

TEST(DosNames, OneFolderOfAwkwardNames) {
  const std::map<std::string, std::string> expected = {
      {"README.TXT", "README.TXT"},                   // a DOS name already
      {"FOO~1.TXT", "FOO~1.TXT"},                     // one that looks like an alias
      {"budget.wk1", "BUDGET.WK1"},                   // fits once upper-cased
      {"readme.txt", "README~1.TXT"},                 // would collide with README.TXT
      {"Quarterly Report 1994.xls", "QUARTE~1.XLS"},  // long, blanks
      {"Quarterly Report 1995.xls", "QUARTE~2.XLS"},
      {"My Documents", "MYDOCU~1"},             // a folder: same rule
      {".bashrc", "BASHRC~1"},                  // leading dot
      {"Caf\xC3\xA9 Tunes", "CAF_TU~1"},        // one "_" for a non-ASCII character
      {"notes \"draft\".txt", "NOTES_~1.TXT"},  // a double quote never shows
      {"back\\slash", "BACK_S~1"},              // nor a backslash
      {"a.b.c", "AB~1.C"},                      // the last dot starts the extension
      {"x.", "X~1"},                            // a dot with nothing after it
      {"fo o.txt", "FOO~2.TXT"},                // FOO~1.TXT is a real name here
      {"LONGNAMEX.C", "LONGNA~1.C"},
      {"report.html", "REPORT~1.HTM"},  // extension cut to three
  };
  std::vector<std::string> names;
  for (const auto& [name, shown] : expected) names.push_back(name);
  EXPECT_EQ(Assign(names), expected);
}

TEST(DosNames, TheNumberGrowsIntoTheBase) {
  std::vector<std::string> names;
  // Nine names get a single digit after six base characters; the tenth, number 19, needs two
  // digits, so the base gives up one more to stay at eight: QUART, the tilde and 10.
  for (int i = 10; i < 22; ++i) names.push_back("Quarterly Report " + std::to_string(i) + ".xls");
  auto shown = Assign(names);
  EXPECT_EQ(shown["Quarterly Report 10.xls"], "QUARTE~1.XLS");
  EXPECT_EQ(shown["Quarterly Report 18.xls"], "QUARTE~9.XLS");
  EXPECT_EQ(shown["Quarterly Report 19.xls"], "QUART~10.XLS");
  EXPECT_EQ(shown["Quarterly Report 21.xls"], "QUART~12.XLS");
}

TEST(DosNames, DependOnlyOnTheSetOfNames) {
  std::vector<std::string> names;
  // 7919 leaves 919 modulo 1000, which shares no factor with 1000, so the 300 numbers are distinct
  // but out of order: 0, 919, 838 and so on.
  for (int i = 0; i < 300; ++i)
    names.push_back("Long file name number " + std::to_string(i * 7919 % 1000) + ".txt");
  names.push_back("readme.txt");
  names.push_back("README.TXT");
  const auto first = Assign(names);
  std::mt19937 shuffle(42);
  std::shuffle(names.begin(), names.end(), shuffle);
  EXPECT_EQ(Assign(names), first);
  std::set<std::string> distinct;
  for (const auto& [name, shown] : first) {
    EXPECT_TRUE(tape::IsDosName(shown)) << shown;
    EXPECT_TRUE(distinct.insert(shown).second) << "two members shown as " << shown;
  }
}

TEST(DosNames, IsDosName) {
  for (const char* good : {"A", "COMMAND.COM", "12345678.123", "$~!#%&.{}^", "A-B_C@'`.()"})
    EXPECT_TRUE(tape::IsDosName(good)) << good;
  for (const char* bad :
       {"", "readme.txt", "123456789", "A.1234", "A.B.C", ".A", "A.", "A B", "A\"B", "A+B", "A\\B"})
    EXPECT_FALSE(tape::IsDosName(bad)) << bad;
}

TEST(DosNames, Patterns) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.*", "COMMAND.COM", true},
      {"*.*", "README", true},
      {"*.TXT", "A.TXT", true},
      {"*.TXT", "A.TX", false},
      {"*.TXT", "TXT", false},
      {"*.txt", "NOTES.TXT", true},
      {"REPORT??.TXT", "REPORT1.TXT", true},
      {"REPORT??.TXT", "REPORTS.TXT", true},
      {"REPORT?.TXT", "REPORT12.TXT", false},
      {"R*.TXT", "READ.TXT", true},
      {"R*.TXT", "AREAD.TXT", false},
      {"*", "README", true},
      {"*", "README.TXT", false},
      {"BUDGET.WK1", "BUDGET.WK1", true},
      {"BUDGET.WK1", "BUDGET.WK2", false},
      {"QUARTE~1.XLS", "QUARTE~1.XLS", true},
      {"?.*", "AB.C", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tape::MatchesDosPattern(c.pattern, c.name), c.matches) << c.pattern << " against " << c.name;
}

}  // namespace
