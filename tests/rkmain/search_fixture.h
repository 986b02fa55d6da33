// Search and restore run on the fake machine over a small catalogue in a
// scratch folder.
#pragma once

#include <gtest/gtest.h>

#include "platform/fake/fake_machine.h"
#include "rkmain/search/search.h"
#include "screen/program.h"
#include "screen/session.h"
#include "tests/support/program_runner.h"
#include "tests/support/scratch.h"

namespace search_test {

namespace Keys = platform::fake::Keys;
using platform::fake::RowText;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::WriteFile;

inline const std::string Hyphens(78, '-');

// One key record line and one data record line as the catalogue holds them.
inline std::string KeyLine(const std::string& keyId, const std::string& tape, const std::string& volume) {
  return "\"" + keyId + "\",\"" + tape + "\",\"" + volume + "\",\"01-02-2024\",\"10:00:00\"\r\n";
}
inline std::string DataLine(const std::string& keyId, const std::string& path, const std::string& name) {
  return "\"" + keyId + "\",\"" + path + "\",\"" + name + "\"\r\n";
}

class SearchTest : public ::testing::Test {
 protected:
  SearchTest() {
    WriteFile("rkfndfil.cfg", "500\r\n");
    Keys({{"K000", "TAPE1", "1"}, {"K001", "TAPE1", "2"}, {"K002", "TAPE2", "1"}});
  }
  void Keys(const std::vector<std::array<std::string, 3>>& keys) {
    std::string text = "\"Reelkeep V 1.3 Catalogue of backup tapes\",48,48,48,51\r\n";
    for (const auto& k : keys) text += KeyLine(k[0], k[1], k[2]);
    WriteFile("spooldb.key", text);
  }
  // Data records as {KeyId, path field, name}.
  void Data(const std::vector<std::array<std::string, 3>>& records) {
    std::string text = "\"Reelkeep V1.3 Catalogue of backup tapes\"\r\n";
    for (const auto& r : records) text += DataLine(r[0], r[1], r[2]);
    WriteFile("spooldb.dat", text);
  }
  // Runs the function with the keys typed; true when it ended the program.
  bool Run(const std::string& keys) {
    machine.keys.type(keys);
    screen::Session session(machine);
    session.windows.OpenWindow(4, 13, 4, 55, 0x1F, 9, 2, 1);  // the main screen's title
    try {
      rkmain::search::SearchRestore(session, [] { throw screen::ProgramEnd{7}; });
    } catch (const screen::ProgramEnd&) {
      return true;
    } catch (const platform::fake::ScriptExhausted& dry) {
      ADD_FAILURE() << "the script ran dry; the screen was:\n" << dry.screen;
    }
    return false;
  }
  // Runs until the script runs dry, for the screen there.
  void RunUntilWait(const std::string& keys) {
    machine.keys.type(keys);
    screen::Session session(machine);
    session.windows.OpenWindow(4, 13, 4, 55, 0x1F, 9, 2, 1);
    EXPECT_THROW(rkmain::search::SearchRestore(session, [] { throw screen::ProgramEnd{7}; }),
                 platform::fake::ScriptExhausted);
  }
  // Screen row n without its trailing blanks.
  std::string Row(int n) const {
    std::string text = RowText(machine.video, n);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  bool ScreenHas(const std::string& text) const {
    for (int row = 1; row <= 25; ++row)
      if (RowText(machine.video, row).find(text) != std::string::npos) return true;
    return false;
  }
  std::string Bottom(int row, int column, int width) const {
    return RowText(machine.video, row)
        .substr(static_cast<std::size_t>(column - 1), static_cast<std::size_t>(width));
  }

  testing_support::ScratchDir scratch;
  platform::fake::FakeMachine machine;
};

}  // namespace search_test
