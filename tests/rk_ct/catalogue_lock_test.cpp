// The catalogue program holds the writer lock for its whole run, from before
// it first runs the tape program, and first puts right what a stopped
// writer left.
#include "catalogue/recovery.h"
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

}  // namespace
}  // namespace rk_ct_test
