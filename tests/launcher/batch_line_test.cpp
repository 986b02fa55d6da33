/*
 * Checks how hand-over batch text is cut into lines and how one line becomes a command, without
 * starting any program. Table entries go through ParseBatchLine, and Describe turns the resulting
 * command into a line of text to compare with the expected one. For a command that runs a program
 * it also calls CommandArgv, so the argument vector is checked along with the parse. Splitting has
 * its own table, since parsing takes one line at a time.
 */
#include "launcher/batch_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/batch_runner.h"

namespace {

using launcher::Action;

// The four values differ so that the first bracket of a "run" tells which program was chosen. They
// are filled by position, so their order must follow the members of ProgramPaths.
const launcher::ProgramPaths Paths{"BIN/rk_ct", "BIN/rk_pt", "TAPE", "SHELL"};

// A command written out in one line, so that a failing case shows both sides
// plainly: the action, then its words in brackets.
std::string Describe(const launcher::BatchCommand& command) {
  // Brackets keep word boundaries visible: the words TAPE and config give " [TAPE] [config]",
  // while one word holding a blank would give " [TAPE config]".
  auto bracket = [](const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += " [" + word + "]";
    return text;
  };
  switch (command.action) {
    case Action::Nothing:
      return "nothing";
    case Action::ClearScreen:
      return "cls";
    case Action::Pause:
      return "pause";
    case Action::Echo:
      return "echo [" + command.text + "]";
    case Action::NextRound:
      return "next [" + command.text + "]";
    case Action::Refuse:
      return "refuse [" + command.text + "]";
    case Action::Run:
      return "run" + bracket(launcher::CommandArgv(command, Paths));
  }
  // Reached only by an action without a case above; no expected text is "?", so such a command
  // fails its comparison.
  return "?";
}

std::string Stars(int count) { return std::string(count, '*'); }

// The box of the "Shell to DOS" hand-over, four lines of 82 characters.
const std::string BoxTop = "echo  " + Stars(76);
const std::string BoxType = [] {
  std::string line = "echo  * Type EXIT and press ENTER to return to the Reelkeep.";
  // The text has 60 characters, so 21 blanks bring it to 81 and the closing star becomes character
  // 82, level with the end of BoxTop.
  line.resize(81, ' ');
  return line + "*";
}();
const std::string BoxAttached =
    "echo  * (but you MUST be attached to the current drive & directory when you do!) *";

struct Case {
  std::string line;
  std::string expected;
};

TEST(BatchLine, EveryLineTheSuiteWritesAndNothingElse) {
  // Accepted lines stand beside near misses: "tape.exe" runs alone but is refused with words after
  // it, while "TAPE RESTORE" is refused without them. Quotes do not group words, and a refused
  // line must come back whole.
  const std::vector<Case> cases = {
      // Hand-over files of the main menu.
      {"@echo off", "nothing"},
      {"@ECHO OFF", "nothing"},
      {"echo on", "nothing"},
      {"", "nothing"},
      {"   ", "nothing"},
      {"rk_ct.exe", "run [BIN/rk_ct]"},
      {"RK_CT", "run [BIN/rk_ct]"},
      {"rk_pt.exe", "run [BIN/rk_pt]"},
      {"tape.exe", "run [TAPE]"},
      {"TAPE", "run [TAPE]"},
      {"config.exe", "run [TAPE] [config]"},
      {"command.com", "run [SHELL]"},
      {"cls", "cls"},
      {"echo.", "echo []"},
      {"pause", "pause"},
      {"PAUSE\r", "pause"},
      {BoxTop, "echo [ " + Stars(76) + "]"},
      {BoxType, "echo [" + BoxType.substr(5) + "]"},
      {BoxAttached, "echo [ * (but you MUST be attached to the current drive & directory when you do!) *]"},
      {"rk.bat /CT", "next [/CT]"},
      {"rk.bat /CFT", "next [/CFT]"},
      {"RK.BAT /sd", "next [/sd]"},
      {"rk.bat", "next []"},
      {"rk.bat   ", "next []"},
      // Restore commands: the words become arguments as they are, the
      // blanks after a short volume number vanish.
      {"TAPE RESTORE \\DOS\\ D:\\DOS\\ /O/P/S/V=2   ",
       "run [TAPE] [RESTORE] [\\DOS\\] [D:\\DOS\\] [/O/P/S/V=2]"},
      {"TAPE RESTORE \\WORK\\BUDGET.WK1 \\WORK\\BUDGET.WK1 /-O/P/-S/V=1   ",
       "run [TAPE] [RESTORE] [\\WORK\\BUDGET.WK1] [\\WORK\\BUDGET.WK1] [/-O/P/-S/V=1]"},
      {"tape restore \\A\\ C:\\A\\ /O/B=X/P/S/V=1234",
       "run [TAPE] [RESTORE] [\\A\\] [C:\\A\\] [/O/B=X/P/S/V=1234]"},
      // Typed text and names from listings are never interpreted.
      {"TAPE RESTORE \\X\\ C:\\ /O;rm -rf ~", "run [TAPE] [RESTORE] [\\X\\] [C:\\] [/O;rm] [-rf] [~]"},
      {"TAPE RESTORE \\X\\ C:\\ /O/B=\"$(reboot)\"|sh>out `id`/P/S/V=1",
       "run [TAPE] [RESTORE] [\\X\\] [C:\\] [/O/B=\"$(reboot)\"|sh>out] [`id`/P/S/V=1]"},
      {"TAPE RESTORE \\X\\ %PATH% *.* /V=1", "run [TAPE] [RESTORE] [\\X\\] [%PATH%] [*.*] [/V=1]"},
      // Anything else is refused.
      {"del *.*", "refuse [del *.*]"},
      {"echo", "refuse [echo]"},
      {"rk_ct.exe /X", "refuse [rk_ct.exe /X]"},
      {"tape.exe RESTORE \\X\\ C:\\", "refuse [tape.exe RESTORE \\X\\ C:\\]"},
      {"TAPE SEARCH *.* /P/S/V=1", "refuse [TAPE SEARCH *.* /P/S/V=1]"},
      {"TAPE RESTORE", "refuse [TAPE RESTORE]"},
      {"command.com /c del *.*", "refuse [command.com /c del *.*]"},
      {"rkmain", "refuse [rkmain]"},
      {"sh -c reboot", "refuse [sh -c reboot]"},
      {"cls && reboot", "refuse [cls && reboot]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(launcher::ParseBatchLine(c.line)), c.expected) << "line: " << c.line;
  }
}

TEST(BatchLine, BoxLinesAreTheWidthOfTheScreenFile) {
  // The 82 includes the five characters of "echo ", which leaves 77 to show on an 80-column
  // screen.
  for (const std::string& line : {BoxTop, BoxType, BoxAttached}) EXPECT_EQ(line.size(), 82u) << line;
}

TEST(BatchLine, SplitsCrLfAndLfLines) {
  struct Split {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // A line end closes a line without opening another, so "@echo off\nrk.bat\n" gives two lines and
  // not three. An empty line in the middle is kept, a last line without an end still counts, and
  // empty input gives no lines.
  const std::vector<Split> cases = {
      {"@echo off\r\nrk_ct.exe\r\nrk.bat /CT\r\n", {"@echo off", "rk_ct.exe", "rk.bat /CT"}},
      {"@echo off\nrk.bat\n", {"@echo off", "rk.bat"}},
      {"pause\r\nrk.bat", {"pause", "rk.bat"}},
      {"a\r\n\r\nb\n", {"a", "", "b"}},
      {"", {}},
  };
  for (const Split& c : cases) EXPECT_EQ(launcher::SplitBatchLines(c.bytes), c.lines) << c.bytes;
}

}  // namespace
