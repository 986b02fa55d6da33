// The automatic catalogue program with the real tape program (run
// in-process) reading a drive folder: damaged volumes and the wrong tape are
// reported, the catalogue stays as it was, and the later volumes keep their
// numbers.
#include "tests/rk_ac/rk_ac_fixture.h"
#include "tests/tape/tape_fixture.h"

namespace rk_ac_test {
namespace {

namespace fs = std::filesystem;
using tape_testing::ArchiveMember;
using tape_testing::Garbage;
using tape_testing::WriteArchive;

// Runs the cataloguing program against a folder standing in for the drive and judges it by three
// things: the exit value, the catalogue files, and the text of the error window. The fixture seeds
// drive and catalogue, RunWithTape hooks in the tape program, and failing runs are read back from
// the last screen showing the key prompt. Row 18 of that screen holds the "NOT added!" title and
// row 20 the reason.
constexpr int ProcessingTop = 18, ProcessingRow2 = 20;

class WithTapeTest : public AutoCatalogueTest {
 protected:
  WithTapeTest() {
    drive = scratch.path() / "drive";
    fs::create_directories(drive);
    // The tape program runs in this same process, so it sees these variables. They have to be set
    // before the first run.
    setenv("RK_TAPE_DRIVE", drive.c_str(), 1);
    setenv("TZ", "UTC", 1);
    tzset();
    // MONDAY: volume 1 a good one, 2 cut short, 3 not an archive, 4 a good one.
    std::vector<ArchiveMember> many;
    // In a tar each member takes a 512-byte header and its 300 bytes padded to 512, so 120 members
    // make at least 122,880 bytes before compression. That leaves plenty of members on both sides
    // of the cut.
    for (int i = 0; i < 120; ++i)
      many.push_back(tape_testing::File("DATA/F" + std::to_string(i) + ".TXT", Garbage(300)));
    WriteArchive(drive / "VOL0001.TAR", {tape_testing::File("ONE.TXT")});
    WriteArchive(scratch.path() / "whole.tar.gz", many, "gzip");
    // The complete archive stays outside the drive folder; only its first half goes in. A gzip
    // stream carries its checksum and length at the very end, so the half lacks both.
    const std::string whole = ReadFile(scratch.path() / "whole.tar.gz");
    WriteFile(drive / "VOL0002.tar.gz", whole.substr(0, whole.size() / 2));
    WriteFile(drive / "VOL0003.tar.gz", Garbage(4000));
    WriteArchive(drive / "VOL0004.TAR", {tape_testing::File("FOUR.TXT")});
    WriteFile(drive / "LABEL", "MONDAY\n");
    // Earlier entries of MONDAY's volumes 2 and 3, and of TUESDAY's volume 1.
    WriteFile("spooldb.key", KeyHeader(51) + KeyLine("0001", "MONDAY", "2") + KeyLine("0002", "MONDAY", "3") +
                                 KeyLine("0003", "TUESDAY", "1"));
    WriteFile("spooldb.dat", DataHeader + DataLine("0001", "\\OLD\\", "TWO.TXT") +
                                 DataLine("0002", "\\OLD\\", "THREE.TXT") +
                                 DataLine("0003", "\\OLD\\", "TUE.TXT"));
  }
  // RunWithTape installs this handler on every run, so a test may call Restart first without
  // hooking the tape program in again.
  void UseRealTape() {
    machine->programs.handler = [](const std::vector<std::string>& argv, const std::string& out) {
      return tape_testing::RunTapeInto(argv, out);
    };
  }
  std::optional<int> RunWithTape(const std::string& tail) {
    UseRealTape();
    return Run(tail);
  }
  // The environment outlives the fixture, so the drive setting is taken back for tests that run
  // later in this process.
  ~WithTapeTest() override { unsetenv("RK_TAPE_DRIVE"); }

  fs::path drive;
};

// Volumes 2 and 3 of MONDAY already have entries, KeyIds 0001 and 0002. Comparing the whole
// catalogue therefore also shows that a failed reading does not cost a volume its older entries.
TEST_F(WithTapeTest, ADamagedVolumeIsNotAddedAndTheLaterVolumesKeepTheirNumbers) {
  const struct {
    const char* tail;
    const char* reason;
  } cases[] = {
      {"=2 /MONDAY", "Volume 2 cannot be read"},
      {"=3 /MONDAY", "Volume 3 cannot be read: Unrecognized"},
  };
  for (const auto& c : cases) {
    Restart();
    const Files before = Catalogue();
    // Queued before the run because the error window waits for a key.
    machine->keys.type("k");
    EXPECT_EQ(RunWithTape(c.tail), rk_ac::NotCatalogued) << c.tail;
    EXPECT_EQ(Catalogue(), before) << c.tail;
    const std::optional<platform::Video> shown = LastShownWith("[ Press any key to continue. ]");
    ASSERT_TRUE(shown) << c.tail;
    EXPECT_NE(RowText(*shown, ProcessingTop).find("NOT added!"), std::string::npos) << c.tail;
    EXPECT_NE(RowText(*shown, ProcessingRow2).find(c.reason), std::string::npos)
        << c.tail << ": " << RowText(*shown, ProcessingRow2);
  }
  // Volume 4 is still volume 4.
  Restart();
  // The seeded counter stands at 3 and the failed runs left the key file unchanged, so this volume
  // gets KeyId 0004. No key is queued, as a successful run has no error window to leave.
  EXPECT_EQ(RunWithTape("=4 /MONDAY"), rk_ac::Catalogued);
  EXPECT_NE(ReadFile("spooldb.key").find("\"0004\",\"MONDAY\",\"4\","), std::string::npos)
      << ReadFile("spooldb.key");
  // A member without a folder is recorded under the root path, a single backslash.
  EXPECT_NE(ReadFile("spooldb.dat").find(DataLine("0004", "\\", "FOUR.TXT")), std::string::npos)
      << ReadFile("spooldb.dat");
}

// Members the tape program leaves out are named in the listing where the
// reader passes over lines: the volume is catalogued with exactly the other
// members. A volume whose every member is left out is not catalogued.
TEST_F(WithTapeTest, MembersLeftOutAreNotCataloguedAndAVolumeOfNothingElseIsNotAdded) {
  WriteArchive(drive / "VOL0005.TAR", {tape_testing::Fifo("PIPE"), tape_testing::File("../UP.TXT"),
                                       tape_testing::File("/ABS/FIVE.TXT"), tape_testing::File("FIVE.TXT")});
  WriteArchive(drive / "VOL0006.TAR", {tape_testing::Fifo("PIPE"), tape_testing::File("../UP.TXT")});
  EXPECT_EQ(RunWithTape("=5 /MONDAY"), rk_ac::Catalogued);
  const std::string data = ReadFile("spooldb.dat");
  EXPECT_NE(data.find(DataLine("0004", "\\", "FIVE.TXT")), std::string::npos) << data;
  EXPECT_NE(data.find(DataLine("0004", "\\ABS\\", "FIVE.TXT")), std::string::npos) << data;
  EXPECT_EQ(data.find("PIPE"), std::string::npos) << data;
  EXPECT_EQ(data.find("UP.TXT"), std::string::npos) << data;

  Restart();
  // Taken afresh, since cataloguing volume 5 has changed the files.
  const Files before = Catalogue();
  machine->keys.type("k");
  EXPECT_EQ(RunWithTape("=6 /MONDAY"), rk_ac::NotCatalogued);
  EXPECT_EQ(Catalogue(), before);
  EXPECT_FALSE(ShownAtSomePoint("successfully catalogued"));
  const std::optional<platform::Video> shown = LastShownWith("[ Press any key to continue. ]");
  ASSERT_TRUE(shown);
  EXPECT_NE(RowText(*shown, ProcessingTop).find("[ ERROR! Volume 6 NOT added! ]"), std::string::npos);
  EXPECT_NE(RowText(*shown, ProcessingRow2).find("Volume 6 has no member that can be listed"),
            std::string::npos)
      << RowText(*shown, ProcessingRow2);
}

// VOL0001.TAR is a good archive, so only the LABEL file, which says MONDAY, can stop this run.
// TUESDAY's volume 1 has an earlier entry, KeyId 0003, which must survive because the tape that
// would replace it was not there.
TEST_F(WithTapeTest, TheWrongTapeIsNotCataloguedAndNothingIsDeleted) {
  const Files before = Catalogue();
  machine->keys.type("k");
  EXPECT_EQ(RunWithTape("=1 /TUESDAY"), rk_ac::NotCatalogued);
  EXPECT_EQ(Catalogue(), before);
  const std::optional<platform::Video> shown = LastShownWith("[ Press any key to continue. ]");
  ASSERT_TRUE(shown);
  EXPECT_NE(RowText(*shown, ProcessingTop).find("[ ERROR! Volume 1 NOT added! ]"), std::string::npos);
  EXPECT_NE(RowText(*shown, ProcessingRow2).find("Error: Tape MONDAY is in the drive, not TUESDAY."),
            std::string::npos)
      << RowText(*shown, ProcessingRow2);
}

}  // namespace
}  // namespace rk_ac_test
