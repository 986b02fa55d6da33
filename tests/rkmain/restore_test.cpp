#include <filesystem>
#include <map>

#include "rkmain/search/search_program.h"
#include "screen/program.h"
#include "tests/rkmain/search_fixture.h"
#include "tests/support/planted_links.h"

namespace search_test {
namespace {

// Finds of README.TXT: 1 and 2 on TAPE1 volume 1, 3 on TAPE1 volume 2, 4 on
// TAPE2; a path search of \DOS\ gives three finds (one per volume).
class RestoreTest : public SearchTest {
 protected:
  RestoreTest() {
    Data({{"K000", "\\DOS\\", "README.TXT"},
          {"K000", "\\DOS\\UTIL\\", "README.TXT"},
          {"K001", "\\DOS\\", "README.TXT"},
          {"K002", "\\DOS\\", "README.TXT"},
          {"K001", "\\WORK\\", "BUDGET.WK1"}});
    machine.disks.present = {'A', 'B', 'C', 'D'};
  }
  const std::string ToChoice = "FREADME.TXT\r\rN";    // file name search up to the choice of finds
  const std::string PathToChoice = "P\\DOS\\\rY\rN";  // path search up to the choice of finds
};

TEST_F(RestoreTest, PathSearchRestoredToAnotherDrive) {
  // Find 2 (volume 2), drive d, no new path, subdirectories and overwrite on, no extras.
  EXPECT_TRUE(Run(PathToChoice + "2\rd\r\rYxY\rYY"));
  EXPECT_EQ(ReadFile("rkrestor.bat"),
            "@echo off\r\nTAPE RESTORE \\DOS\\ D:\\DOS\\ /O/P/S/V=2   \r\npause\r\nrk.bat\r\n");
  // Beside it, for the tape program to check the tape in the drive against.
  EXPECT_EQ(ReadFile("rkrestor.tid"), "TAPE1\r\n");
  ASSERT_GE(machine.sound.sounds.size(), 2u);
  auto tones = machine.sound.sounds;
  EXPECT_EQ(tones[tones.size() - 2].hertz, 1500);
  EXPECT_EQ(tones[tones.size() - 2].ticks, 9);
  EXPECT_EQ(tones.back().hertz, 750);
}

// Links another user planted, in a shared folder, at the files a search
// and a restore write (the view file, the batch file, the Tape ID beside
// it) are replaced by those files, as they are written without the links;
// nothing outside the folder changes.
TEST_F(RestoreTest, PlantedLinksAreReplacedNeverWrittenThrough) {
  using testing_support::LinkTo;
  const std::string keys = PathToChoice + "2\rd\r\rYxY\rYY";
  const std::vector<std::string> names = {"spooldb.vew", "rkrestor.bat", "rkrestor.tid"};
  ASSERT_TRUE(Run(keys));
  std::map<std::string, std::string> written;
  for (const std::string& name : names) written[name] = ReadFile(name);
  for (LinkTo to : testing_support::EveryLink) {
    testing_support::PlantedLinks links;
    for (const std::string& name : names) links.Plant(name, to);
    EXPECT_TRUE(Run(keys)) << Name(to);
    EXPECT_TRUE(links.OutsideUnchanged()) << Name(to);
    for (const std::string& name : names) {
      EXPECT_FALSE(std::filesystem::is_symlink(name)) << name << ' ' << Name(to);
      EXPECT_EQ(ReadFile(name), written[name]) << name << ' ' << Name(to);
    }
  }
}

TEST_F(RestoreTest, BudgetCases) {
  struct Case {
    std::string allOccurrences, extras, command;
  };
  const Case cases[] = {
      {"N", "", "TAPE RESTORE \\WORK\\BUDGET.WK1 \\WORK\\BUDGET.WK1 /-O/P/-S/V=2   "},
      {"Y", "", "TAPE RESTORE \\BUDGET.WK1 \\WORK\\BUDGET.WK1 /-O/P/S/V=2   "},
      {"N", "/B=X", "TAPE RESTORE \\WORK\\BUDGET.WK1 \\WORK\\BUDGET.WK1 /-O/B=X/P/-S/V=2   "},
  };
  for (const Case& c : cases) {
    // Find 1, target left empty, all occurrences, a key, overwrite N, extras, tape Y, command Y.
    EXPECT_TRUE(Run("FBUDGET.WK1\r\rN1\r\r" + c.allOccurrences + "xN" + c.extras + "\rYY")) << c.command;
    EXPECT_EQ(ReadFile("rkrestor.bat"), "@echo off\r\n" + c.command + "\r\npause\r\nrk.bat\r\n");
  }
}

TEST_F(RestoreTest, RangeOfThreeWritesSixLines) {
  // Range 1 to 3 on TAPE1, confirm, target empty, all occurrences N, key,
  // confirm each N, overwrite N, no extras, one tape question.
  EXPECT_TRUE(Run(ToChoice + "R\r1\r3\rY\rNxNN\rY"));
  EXPECT_EQ(ReadFile("rkrestor.bat"),
            "@echo off\r\n"
            "TAPE RESTORE \\DOS\\README.TXT \\DOS\\README.TXT /-O/P/-S/V=1   \r\n"
            "TAPE RESTORE \\DOS\\UTIL\\README.TXT \\DOS\\README.TXT /-O/P/-S/V=1   \r\n"
            "TAPE RESTORE \\DOS\\README.TXT \\DOS\\README.TXT /-O/P/-S/V=2   \r\n"
            "pause\r\nrk.bat\r\n");
}

TEST_F(RestoreTest, ChoiceChecks) {
  struct Case {
    std::string keys, message;
  };
  const Case cases[] = {
      {"5\r", "[** Invalid Entry! Exceeds Finds. **]"},
      {"0\r", "[** Invalid Entry! **]"},
      {"WORD\r", "[** Invalid Entry! **]"},
      {"R\r9\r", "[** Invalid Entry! Exceeds Finds. **]"},
      {"R\r3\r2\r", "[** Invalid! Entry must be greater than 3 **]"},
      {"R\r3\r0\r", "[** Invalid! Entry must be greater than 3 **]"},
      {"R\r3\rWORD\r", "[** Invalid! Entry must be greater than 3 **]"},
      {"R\r2\r4\r", "Find # Range MUST Belong to a Single Tape!"},
  };
  for (const Case& c : cases) {
    machine.video = platform::Video{};
    RunUntilWait(ToChoice + c.keys);
    EXPECT_TRUE(ScreenHas(c.message)) << c.keys;
  }
  RunUntilWait(ToChoice + "R\r2\r2\r");
  EXPECT_TRUE(ScreenHas("Restore Find #s  2 through  2 ? (Y)/N"));
  RunUntilWait(ToChoice + "3X\r");  // 3X restores find 3
  EXPECT_TRUE(ScreenHas("Preparing to Restore README.TXT"));
}

// A drive letter is one of the drives there: A and B always, from C on those
// whose root can be reached, a letter with none before it (E without D)
// included.
TEST_F(RestoreTest, DriveLetterMustBeOneOfTheDrivesThere) {
  const std::string invalid = "[** Invalid Drive! **]", valid = "[ If removable media drive, insert media now. ]";
  const struct {
    std::set<char> present;
    std::string letter, message;
  } cases[] = {
      {{'A', 'B', 'C', 'D'}, "E", invalid}, {{'C'}, "A", valid},   {{'C', 'E'}, "E", valid},
      {{'C', 'E'}, "D", invalid},          {{'C', 'Z'}, "Z", valid}, {{'C', 'E'}, "EE", invalid},
  };
  for (const auto& c : cases) {
    machine.video = platform::Video{};
    machine.disks.present = c.present;
    RunUntilWait(PathToChoice + "1\r" + c.letter + "\r");
    EXPECT_TRUE(ScreenHas(c.message)) << c.letter;
  }
}

// The current drive's folder gone: the error report keeps its three rows and
// names the drive and its folder on its bottom border.
TEST_F(RestoreTest, ACurrentDriveThatCannotBeReachedIsNamedInTheErrorReport) {
  const struct {
    std::string folder, border;
  } cases[] = {
      {"/srv/restore", "[ C: /srv/restore not found ]"},
      {"", "[ C: not found ]"},
      {"/home/someone/with/a/rather/long/path/to/restore", "[ C: .../with/a/rather/long/path/to/restore not found ]"},
  };
  for (const auto& c : cases) {
    machine.video = platform::Video{};
    machine.disks.present = {'A', 'B', 'D'};
    machine.disks.folders = {{'C', c.folder}};
    machine.keys.type(PathToChoice + "1\r\r");  // the last ENTER for the report
    screen::Session session(machine);
    EXPECT_EQ(screen::RunProgram(
                  session, screen::MainProgramReport, [] { throw screen::ProgramEnd{1}; },
                  [&] { rkmain::search::SearchRestore(session, [] { throw screen::ProgramEnd{7}; }); }),
              1);
    EXPECT_TRUE(ScreenHas("WARNING! An Error has Occured in")) << c.folder;
    EXPECT_TRUE(ScreenHas("the Get Restore Info Routines.")) << c.folder;
    EXPECT_TRUE(ScreenHas("Press Any Key to Exit Program.")) << c.folder;
    EXPECT_TRUE(ScreenHas(c.border)) << c.folder;
  }
}

TEST_F(RestoreTest, NewPathChecks) {
  RunUntilWait(PathToChoice + "1\rD\rDOS\\\r");
  EXPECT_TRUE(ScreenHas("[** Path MUST start with the \\ character! **]"));
  RunUntilWait(PathToChoice + "1\rD\r\\DOS\r");
  EXPECT_TRUE(ScreenHas("[** Path MUST end with the \\ character! **]"));
}

TEST_F(RestoreTest, RefusedTapeOrCommandAsksForAnotherSearch) {
  for (const std::string refusal : {"N", "YN"}) {
    RunUntilWait(PathToChoice + "1\rD\r\rYxY\r" + refusal);
    EXPECT_TRUE(ScreenHas("Perform another search? (Y)/N")) << refusal;
    EXPECT_FALSE(Exists("rkrestor.bat"));
    EXPECT_FALSE(Exists("rkrestor.tid"));
  }
}

TEST_F(RestoreTest, LongCommandIsSplitOnTheConfirmationScreen) {
  RunUntilWait("FREADME.TXT\r\rN1\rC:\\SOME\\RATHER\\LONG\\TARGET\\PATH\\README.TXT\rNxY/L=SECRET\rY");
  std::string command =
      "TAPE RESTORE \\DOS\\README.TXT C:\\SOME\\RATHER\\LONG\\TARGET\\PATH\\README.TXT /O/L=SECRET/P/-S/V=1  "
      " ";
  ASSERT_GT(command.size(), 74u);
  EXPECT_TRUE(ScreenHas(command.substr(0, 70)));
  EXPECT_TRUE(ScreenHas(command.substr(70)));
}

TEST_F(RestoreTest, NoLineEndReachesTheBatchFile) {
  EXPECT_THROW(rkmain::search::WriteBatchLines({"@echo off", "TAPE RESTORE \\A\\\r\ndel x"}, true),
               platform::RuntimeError);
  EXPECT_FALSE(Exists("rkrestor.bat"));
}

}  // namespace
}  // namespace search_test
