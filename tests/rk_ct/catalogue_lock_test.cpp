// The catalogue program holds the writer lock while it runs the tape program
// and changes the catalogue (not at its questions), and first puts right
// what a stopped writer left.
#include "catalogue/change/append.h"
#include "catalogue/store/recovery.h"
#include "tests/rk_ct/rk_ct_fixture.h"

namespace rk_ct_test {
namespace {

using CatalogueLockTest = CatalogueProgramTest;

TEST_F(CatalogueLockTest, TheRunHoldsTheLockAndStartsOnARecoveredCatalogue) {
  // An append stopped by a kill: records without their key record, and the
  // key file it was building.
  WriteFile("spooldb.dat", DataHeader + DataLine("0001", "\\LOST\\", "A.TXT") + "\"0001\",\"\\LO");
  WriteFile("key.tmp", "half a key file");
  tape["1"] = Listed("1", {File("X.TXT", "\\A\\")});
  std::vector<bool> lockedDuringTape;
  machine.programs.handler = [&](const std::vector<std::string>& argv, const std::string& out) {
    catalogue::WriterLock other;
    lockedDuringTape.push_back(!other.TryAcquire());
    return TapeProgram(argv, out);
  };
  Request("T1", "N", "1");
  machine.keys.type("YN");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(lockedDuringTape, std::vector<bool>{true});
  EXPECT_EQ(ReadFile("spooldb.dat"), DataHeader + DataLine("0001", "\\A\\", "X.TXT"));
  EXPECT_EQ(ReadFile("spooldb.key"), KeyHeader(48, 48, 48, 49) + KeyLine("0001", "T1", "1"));
  EXPECT_FALSE(Exists("key.tmp"));
  // After the run the lock is free again.
  catalogue::WriterLock after;
  EXPECT_TRUE(after.TryAcquire());
}

// The lock is let go at the questions, so another writer may catalogue the
// same volume between the look for duplicates and the reading of the tape:
// its entries are then replaced, and the pair (Tape ID, volume) stays unique.
TEST_F(CatalogueLockTest, AVolumeCataloguedMeanwhileByAnotherWriterIsReplaced) {
  tape["1"] = Listed("1", {File("X.TXT", "\\A\\")});
  machine.programs.handler = [&](const std::vector<std::string>& argv, const std::string& out) {
    catalogue::VolumeAppender other("T1", "1", "01-01-2027", "00:00:00");
    other.Add("OTHER.TXT", "\\B\\");
    other.Commit();
    return TapeProgram(argv, out);
  };
  Request("T1", "N", "1");
  machine.keys.type("YN");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(ReadFile("spooldb.key"), KeyHeader(48, 48, 48, 50) + KeyLine("0002", "T1", "1"));
  EXPECT_EQ(ReadFile("spooldb.dat"), DataHeader + DataLine("0002", "\\A\\", "X.TXT"));
}

}  // namespace
}  // namespace rk_ct_test
