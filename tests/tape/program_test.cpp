// The commands around search and restore, and the real binaries.
#include <sys/wait.h>

#include <sstream>

#include "platform/posix_shell.h"
#include "tape/drive.h"
#include "tests/tape/tape_fixture.h"

namespace {

using namespace tape_testing;

class ProgramTest : public TapeTest {};

// The label is kept as a LABEL file in the same folder as the archives. A search that lists one
// file from one archive therefore also shows that LABEL is not taken for a volume.
TEST_F(ProgramTest, LabelNamesTheTapeInTheListing) {
  WriteArchive(drive / "VOL0001.TAR", {File("A.TXT")});
  ASSERT_EQ(RunTape({"label", "FRIDAY"}).status, 0);
  EXPECT_EQ(testing_support::ReadFile(drive / "LABEL"), "FRIDAY\n");
  std::vector<std::string> lines = Listing({"search", "*.*", "/p/s/v=1"});
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("FRIDAY") != std::string::npos; }));
  EXPECT_EQ(ReadByColumns(lines).files.size(), 1u) << "the label is not a volume";
}

TEST_F(ProgramTest, ConfigSetsTheDriveWhenTheEnvironmentDoesNot) {
  // This must come before the first search: with the variable unset, the folder can only come from
  // what config has stored, and the search finds no drive until config has run.
  unsetenv("RK_TAPE_DRIVE");
  // The blank in the name checks that config takes the folder as one argument and stores it whole.
  fs::path other = scratch.path() / "other tape";
  fs::create_directories(other);
  WriteArchive(other / "VOL0001.TAR", {File("OTHER.TXT")});

  // No drive yet: the listing says so on the error line.
  EXPECT_FALSE(ReadByColumns(Listing({"search", "*.*", "/p/s/v=1"}, 1)).errorLine.empty());
  RunResult set = RunTape({"config", other.string()});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(tape::CurrentDrive()->folder, other.string());
  EXPECT_EQ(ReadByColumns(Listing({"search", "*.*", "/p/s/v=1"})).files.at(0).first, "OTHER.TXT");

  // Interactive: ENTER keeps the folder, a line changes it.
  RunResult kept = RunTape({"config"}, "\n");
  EXPECT_NE(kept.out.find(other.string()), std::string::npos) << kept.out;
  EXPECT_EQ(tape::CurrentDrive()->folder, other.string());
  ASSERT_EQ(RunTape({"config"}, drive.string() + "\n").status, 0);
  EXPECT_EQ(tape::CurrentDrive()->folder, drive.string());
}

TEST_F(ProgramTest, TheShellRunsTheSameCommands) {
  WriteArchive(drive / "VOL0001.TAR", {File("A.TXT")});
  // With no arguments the program reads its commands from the given input, one per line.
  RunResult result = RunTape({}, "help\nlabel \"NEW ONE\"\nvolumes\nfrobnicate\nquit\nlabel NOT_REACHED\n");
  // One comparison covers two rules: the quotes group two words into one argument and are dropped,
  // and quit ends the reading, since otherwise the last line would have replaced the label with
  // NOT_REACHED.
  EXPECT_EQ(testing_support::ReadFile(drive / "LABEL"), "NEW ONE\n");
  EXPECT_NE(result.out.find("TAPE> "), std::string::npos);
  EXPECT_NE(result.out.find("restore SOURCE TARGET"), std::string::npos) << "help was shown";
  EXPECT_NE(result.out.find("volume 1: VOL0001.TAR"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("unknown command frobnicate"), std::string::npos);
}

// The help is read in the tape shell on the suite's 80-column screen: a
// line of 80 or more characters would wrap there.
TEST_F(ProgramTest, HelpFitsTheScreen) {
  RunResult result = RunTape({"help"}, "");
  std::istringstream lines(result.out);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // getline removes the newline, so the longest line that passes has 79 characters.
    EXPECT_LT(line.size(), 80u) << line;
  }
  // Without this check, empty output would pass, because the loop would have compared nothing.
  EXPECT_GT(count, 5) << result.out;
}

// The installed programs, run as the suite runs them: argv, standard output to a file.
TEST_F(ProgramTest, TheRealBinaries) {
  platform::PosixShell shell;
  ASSERT_EQ(shell.run({TAPE_DEMO_BINARY, drive.string() + "/demo"}, "demo.out"), 0);
  // A second run into a different folder shows that the demo's bytes depend neither on the target
  // path nor on the moment of the run.
  ASSERT_EQ(shell.run({TAPE_DEMO_BINARY, scratch.path().string() + "/again"}, "again.out"), 0);
  for (const char* name : {"VOL0001.TAR", "VOL0002.TAR", "VOL0003.TAR", "LABEL"})
    EXPECT_EQ(testing_support::ReadFile(drive / "demo" / name),
              testing_support::ReadFile(scratch.path() / "again" / name))
        << name << " is made the same every time";
  // Set only now, because the demo folder had to be made first; the searches and the restore below
  // read their volumes from it.
  setenv("RK_TAPE_DRIVE", (drive / "demo").c_str(), 1);

  std::size_t files = 0;
  for (int volume = 1; volume <= 3; ++volume) {
    ASSERT_EQ(shell.run({TAPE_BINARY, "search", "*.*", "/p/s/v=" + std::to_string(volume)}, "tempfile.lib"),
              0);
    ReadListing read = ReadByColumns(ListingLines(testing_support::ReadFile("tempfile.lib")));
    // Every pass reuses tempfile.lib, so matching the volume number also catches a listing left
    // over from the pass before.
    EXPECT_EQ(read.volumeText, std::to_string(volume));
    files += read.files.size();
  }
  EXPECT_GT(files, 300u);
  // Volume 4 is one past the last. The search exits with 1, yet its message is still read from the
  // standard output file.
  ASSERT_EQ(shell.run({TAPE_BINARY, "search", "*.*", "/p/s/v=4"}, "tempfile.lib"), 1);
  // at(5) takes the sixth line and throws if the listing is shorter, instead of reading past its
  // end.
  std::string past = ListingLines(testing_support::ReadFile("tempfile.lib")).at(5);
  EXPECT_TRUE(past.ends_with("Volume not found.")) << past;

  ASSERT_EQ(
      shell.run({TAPE_BINARY, "RESTORE", "\\MYDOCU~1\\", "D:\\MYDOCU~1\\", "/O/P/S/V=2"}, "restore.out"), 0);
  // The restore was asked for by alias, but the folder appears under its real name. This file lies
  // one folder further down, so it also needs the /S.
  EXPECT_TRUE(fs::exists(restore / "My Documents/Letters/letter to mum 1.txt"));
  EXPECT_TRUE(fs::exists(restore / "My Documents/Quarterly Report 1990 Q1.xls"));
}

}  // namespace
