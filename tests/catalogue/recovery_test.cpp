// Recovery of states that no stop of this program leaves but a hand, an old
// version or a second program can: it acts only on what it can be sure of.
// (What stops leave is covered, point by point, by the fault injection.)
#include "catalogue/store/recovery.h"

#include <gtest/gtest.h>

#include "catalogue/format/records.h"
#include "tests/catalogue/catalogue_test_util.h"

namespace {

using catalogue_test::Snapshot;
using catalogue_test::TakeSnapshot;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// The counter stands at "0001", the KeyId of the one volume below, so the next one to be given out
// is "0002". The tail cases depend on this.
const std::string KeyHead = "\"Reelkeep V 1.3 Catalogue of backup tapes\",48,48,48,49\r\n";
const std::string KeyA = "\"0001\",\"A\",\"1\",\"12-20-2026\",\"10:30:00\"\r\n";
const std::string DataHead = "\"Reelkeep V1.3 Catalogue of backup tapes\"\r\n";
const std::string DataA = "\"0001\",\"\\A\\\",\"X.TXT\"\r\n";

// Each test starts from one volume with one data record. The scratch folder is a member, so it
// exists before SetUp writes any file.
class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    catalogue_test::MakeFreshCatalogue();
    WriteFile("spooldb.key", KeyHead + KeyA);
    WriteFile("spooldb.dat", DataHead + DataA);
  }
  ScratchDir dir;
};

// `skipped` must be false as well, so recovery did look at the files and found nothing to do.
TEST_F(Recovery, AWholeCatalogueIsLeftAsItIs) {
  const Snapshot before = TakeSnapshot();
  const catalogue::RecoveryReport report = catalogue::Recover();
  EXPECT_FALSE(report.skipped || report.finishedChange || report.removedWork || report.cutTail);
  EXPECT_TRUE(TakeSnapshot() == before);
}

// The header's counter gives "0002" as the next KeyId, and only a tail of that KeyId can be an
// unfinished append. A cut line counts too, since "00 is how a line of "0002" begins. Where the
// key file already has a record "0002", the same lines belong to a catalogued volume and stay;
// "0003" is not the next KeyId, so its lines stay as well.
TEST_F(Recovery, OnlyTheTailWithTheNextKeyIdIsCutAndOnlyWhenNoKeyRecordHasIt) {
  const struct {
    std::string name, key, tail;
    bool cut;
  } cases[] = {
      {"records of an interrupted append", KeyHead + KeyA,
       "\"0002\",\"\\N\\\",\"A.TXT\"\r\n\"0002\",\"\x18\",\"B.TXT\"\r\n\"0002\",\"\\", true},
      {"a line cut inside its KeyId", KeyHead + KeyA, "\"00", true},
      {"a key file whose counter was set back", KeyHead + KeyA + "\"0002\",\"B\",\"1\",\"d\",\"t\"\r\n",
       "\"0002\",\"\\N\\\",\"A.TXT\"\r\n", false},
      {"records of another KeyId", KeyHead + KeyA, "\"0003\",\"\\N\\\",\"A.TXT\"\r\n", false},
  };
  for (const auto& c : cases) {
    WriteFile("spooldb.key", c.key);
    WriteFile("spooldb.dat", DataHead + DataA + c.tail);
    EXPECT_EQ(catalogue::Recover().cutTail, c.cut) << c.name;
    EXPECT_EQ(ReadFile("spooldb.dat"), DataHead + DataA + (c.cut ? "" : c.tail)) << c.name;
  }
}

// An intent lists renames, source then target, and closes with a line that counts them. It is
// carried out whole or not at all: in the last case the good second rename does not save it. The
// intent and the work file are removed all the same.
TEST_F(Recovery, AnIntentThatIsIncompleteOrNamesOtherFilesIsNotActedOn) {
  const struct {
    std::string name, intent;
  } cases[] = {
      {"no end line", "\"key.tmp\",\"spooldb.key\"\r\n"},
      {"an end line with the wrong count", "\"key.tmp\",\"spooldb.key\"\r\n\"end\",2\r\n"},
      {"an end line cut short", "\"key.tmp\",\"spooldb.key\"\r\n\"end\",1"},
      {"a target outside the catalogue", "\"key.tmp\",\"rkfndfil.cfg\"\r\n\"end\",1\r\n"},
      {"a source that is no work file", "\"../key.tmp\",\"spooldb.key\"\r\n\"end\",1\r\n"},
      {"a foreign target before a good rename",
       "\"key.tmp\",\"rkfndfil.cfg\"\r\n\"dat.tmp\",\"spooldb.dat\"\r\n\"end\",2\r\n"},
  };
  for (const auto& c : cases) {
    const Snapshot before = TakeSnapshot();
    // Had the rename been carried out, this text would now be in spooldb.key and the snapshots
    // would differ.
    WriteFile("key.tmp", "new key file");
    WriteFile("spooldb.cmt", c.intent);
    const catalogue::RecoveryReport report = catalogue::Recover();
    EXPECT_FALSE(report.finishedChange) << c.name;
    EXPECT_TRUE(report.removedWork) << c.name;
    EXPECT_TRUE(TakeSnapshot() == before) << c.name;
    EXPECT_FALSE(Exists("spooldb.cmt") || Exists("key.tmp") || Exists("rkfndfil.cfg")) << c.name;
  }
}

// Recover() without an argument needs the lock for itself and reports `skipped` when it is held,
// touching nothing. A caller that already holds the lock passes it in, and the cleaning is done
// under it.
TEST_F(Recovery, AReaderLeavesTheCatalogueAloneWhileAWriterHoldsTheLock) {
  WriteFile("key.tmp", "a writer's work");
  {
    catalogue::WriterLock writer;
    ASSERT_TRUE(writer.TryAcquire());
    // The lock shuts out a second holder even within one process.
    catalogue::WriterLock second;
    EXPECT_FALSE(second.TryAcquire());
    EXPECT_TRUE(catalogue::Recover().skipped);
    EXPECT_TRUE(Exists("key.tmp"));
    EXPECT_TRUE(catalogue::Recover(writer).removedWork);
    EXPECT_FALSE(Exists("key.tmp"));
  }
  // The first lock ended with its block, which must have released it.
  catalogue::WriterLock later;
  EXPECT_TRUE(later.TryAcquire());
}

}  // namespace
