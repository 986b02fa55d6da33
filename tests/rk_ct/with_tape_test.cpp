// The catalogue program with the real tape program (run in-process) reading
// a drive folder whose tape is labelled MONDAY.
#include "tests/rk_ct/rk_ct_fixture.h"
#include "tests/tape/tape_fixture.h"

namespace rk_ct_test {
namespace {

namespace fs = std::filesystem;

class WithTapeTest : public CatalogueProgramTest {
 protected:
  WithTapeTest() {
    drive = scratch.path() / "drive";
    fs::create_directories(drive);
    setenv("RK_TAPE_DRIVE", drive.c_str(), 1);
    tape_testing::WriteArchive(drive / "VOL0001.TAR", {tape_testing::File("ONE.TXT")});
    WriteFile(drive / "LABEL", "MONDAY\n");
    machine.programs.handler = [](const std::vector<std::string>& argv, const std::string& out) {
      return tape_testing::RunTapeInto(argv, out.empty() ? "/dev/null" : out);
    };
  }
  ~WithTapeTest() override { unsetenv("RK_TAPE_DRIVE"); }

  fs::path drive;
};

// Asked for TUESDAY with MONDAY in the drive: nothing is added, the screen
// names the tape in the drive, and the label stays.
TEST_F(WithTapeTest, TheWrongTapeIsNotAdded) {
  const Files before = Catalogue();
  machine.keys.type("TUESDAY\rN1\rY");
  RunUntilWait();  // at the key kept for the another-tape question
  EXPECT_EQ(Catalogue(), before);
  EXPECT_TRUE(ScreenHas("[ ERROR! Volume 1 NOT added! ]"));
  EXPECT_TRUE(ScreenHas("Error: Tape MONDAY is in the drive, not TUESDAY."));
  EXPECT_TRUE(ScreenHas("[ Press any key to continue. ]"));
  EXPECT_EQ(ReadFile(drive / "LABEL"), "MONDAY\n");
}

// With "Rename Tape?" answered Y the tape is about to take the Tape ID as its
// label: no mismatch is raised, the volume is added and the tape renamed.
TEST_F(WithTapeTest, ATapeToBeRenamedIsTaken) {
  machine.keys.type("TUESDAY\rY1\rYN");
  EXPECT_EQ(Run(), 0);
  EXPECT_NE(ReadFile("spooldb.key").find("\"0001\",\"TUESDAY\",\"1\","), std::string::npos)
      << ReadFile("spooldb.key");
  EXPECT_NE(ReadFile("spooldb.dat").find(DataLine("0001", "\\", "ONE.TXT")), std::string::npos);
  EXPECT_EQ(ReadFile(drive / "LABEL"), "TUESDAY\n");
}

}  // namespace
}  // namespace rk_ct_test
