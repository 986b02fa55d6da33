// The commit steps looked at from every point where a run could stop.
#include "catalogue/store/file_names.h"
#include "catalogue/store/commit.h"

#include <gtest/gtest.h>

#include "catalogue/change/append.h"
#include "catalogue/change/delete.h"
#include "catalogue/format/records.h"
#include "tests/catalogue/catalogue_test_util.h"

namespace {

using catalogue_test::AddVolume;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::ScratchDir;

struct Stop {
  std::string step;
};

class Commit : public ::testing::Test {
 protected:
  void SetUp() override {
    catalogue_test::MakeFreshCatalogue();
    AddVolume("A", "1", {{"A1", "\\P\\"}, {"A2", "\\P\\"}});
    AddVolume("B", "1", {{"B1", "\\Q\\"}});
    AddVolume("A", "2", {{"A3", "\\P\\"}});
    k0 = ReadFile("spooldb.key");
    d0 = ReadFile("spooldb.dat");
    kb = ReadFile("spooldb.kbk");
    db = ReadFile("spooldb.dbk");
  }
  // What any file in the directory holds, for "is this pair still on disk".
  bool OnDisk(const std::string& bytes) {
    for (const auto& entry : std::filesystem::directory_iterator("."))
      if (ReadFile(entry.path()) == bytes) return true;
    return false;
  }
  ScratchDir dir;
  std::string k0, d0, kb, db;
};

TEST_F(Commit, AtEveryStepOfADeletionALivePairExistsAndBothPairsAreOnDisk) {
  catalogue::VolumeDeletion deletion(catalogue::VolumeSelection::Tape("A"));
  deletion.RebuildKeyFile();
  deletion.RebuildDataFile();
  std::string k1 = ReadFile("key.tmp"), d1 = ReadFile("dat.tmp");
  ASSERT_NE(k1, k0);
  ASSERT_NE(d1, d0);
  std::vector<std::string> steps;
  deletion.Commit([&](std::string_view step) {
    steps.emplace_back(step);
    SCOPED_TRACE(std::string(step));
    ASSERT_TRUE(Exists("spooldb.key"));
    ASSERT_TRUE(Exists("spooldb.dat"));
    std::string key = ReadFile("spooldb.key"), dat = ReadFile("spooldb.dat");
    // Old pair, new pair, or the old key file with the new data file (no data
    // record without its key record).
    bool allowed = (key == k0 && dat == d0) || (key == k1 && dat == d1) || (key == k0 && dat == d1);
    EXPECT_TRUE(allowed);
    EXPECT_TRUE(OnDisk(k0) && OnDisk(d0) && OnDisk(k1) && OnDisk(d1));
  });
  // The renames of both pairs, and last the name index's manifest.
  EXPECT_EQ(steps.size(), 6u);
  EXPECT_EQ(steps.back(), "name index replaced");
  EXPECT_EQ(ReadFile("spooldb.key"), k1);
  EXPECT_EQ(ReadFile("spooldb.dat"), d1);
  EXPECT_EQ(ReadFile("spooldb.kbk"), k0);
  EXPECT_EQ(ReadFile("spooldb.dbk"), d0);
}

TEST_F(Commit, ADeletionStoppedAtAnyStepCanBeRunAgain) {
  for (int stopAt = 0; stopAt < 5; ++stopAt) {
    SCOPED_TRACE(stopAt);
    testing_support::WriteFile("spooldb.key", k0);
    testing_support::WriteFile("spooldb.dat", d0);
    int step = 0;
    catalogue::VolumeDeletion deletion(catalogue::VolumeSelection::Tape("A"));
    try {
      deletion.Commit([&](std::string_view name) {
        if (step++ == stopAt) throw Stop{std::string(name)};
      });
      FAIL() << "not stopped";
    } catch (const Stop&) {
    }
    // The same deletion again finishes the job.
    catalogue::DeleteVolumes(catalogue::VolumeSelection::Tape("A"));
    EXPECT_EQ(catalogue::SelectedKeyIds(catalogue::VolumeSelection::Tape("A")).size(), 0u);
    catalogue::DataReader data(catalogue::DataFileName);
    catalogue::DataRecord r;
    std::string names;
    while (data.Next(r)) names += std::string(r.name) + " ";
    EXPECT_EQ(names, "B1 ");
    for (const char* work : {"key.tmp", "dat.tmp", "kbk.tmp", "dbk.tmp"}) EXPECT_FALSE(Exists(work)) << work;
  }
}

TEST_F(Commit, AnAppendIsKeptOnceItsKeyFileIsInPlace) {
  {
    catalogue::VolumeAppender appender("C", "1", "d", "t");
    appender.Add("C1", "\\Z\\");
    EXPECT_THROW(appender.Commit([](std::string_view name) { throw Stop{std::string(name)}; }), Stop);
  }
  // The run stopped after the rename: the volume is in, and leaving the
  // appender did not take its records away again.
  EXPECT_EQ(catalogue::SelectedKeyIds(catalogue::VolumeSelection::Tape("C")),
            std::vector<std::string>{"0004"});
  EXPECT_EQ(ReadFile("spooldb.dat"), d0 + "\"0004\",\"\\Z\\\",\"C1\"\r\n");
  EXPECT_FALSE(Exists("key.tmp"));
}

TEST_F(Commit, AnAppendThatCannotReplaceTheKeyFileIsUndone) {
  {
    catalogue::VolumeAppender appender("C", "1", "d", "t");
    appender.Add("C1", "\\Z\\");
    std::filesystem::remove("key.tmp");  // the rename must fail
    EXPECT_THROW(appender.Commit(), catalogue::FileError);
  }
  EXPECT_EQ(ReadFile("spooldb.key"), k0);
  EXPECT_EQ(ReadFile("spooldb.dat"), d0);
}

}  // namespace
