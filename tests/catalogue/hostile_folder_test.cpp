// A catalogue folder that another user may write into: a link planted at a
// name the catalogue's writers write is never written through. Each change
// runs with the link in place, to another user's file or dangling: the work
// files, the intent record, the append mark and the proof's temporary are
// made new in its place; the live files and the lock file are refused with
// a message naming them. Either way the link's target stays as it was and
// nothing is made outside the folder, also while a link is planted again
// and again at the work files during the changes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "catalogue/change/append.h"
#include "catalogue/store/committed_view.h"
#include "catalogue/change/delete.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/recovery.h"
#include "tests/catalogue/catalogue_test_util.h"
#include "tests/support/planted_links.h"

namespace {

using testing_support::Name;
using testing_support::LinkTo;

void Append(const std::string& tape, const catalogue::KeyIdSet& replaced = {}) {
  catalogue::VolumeAppender v(tape, "1", "12-21-2026", "08:15:00", replaced);
  v.Add("A.TXT", "\\LONG~1\\");
  v.AddRealName("\\LONG~1\\A.TXT", "/Long folder/A.TXT");
  v.Commit();
}

void Replace() {
  const std::vector<std::string> ids = catalogue::SelectedKeyIds(catalogue::VolumeSelection::TapeVolume("T", "1"));
  Append("T", catalogue::KeyIdSet(ids.begin(), ids.end()));
}

void Delete() { catalogue::DeleteVolumes(catalogue::VolumeSelection::TapeVolume("T", "1")); }

void TakeLock() {
  catalogue::WriterLock lock;
  lock.TryAcquire();
}

struct Row {
  const char* name;              // where the link is planted
  std::function<void()> change;  // what runs with it there
  bool refused;                  // the change stops with a message naming it
};

TEST(HostileFolder, NoWriteFollowsALinkPlantedInTheCatalogueFolder) {
  const Row rows[] = {
      {"spooldb.dat", [] { Append("N"); }, true},
      {"spooldb.lfn", [] { Append("N"); }, true},
      {"spooldb.lck", TakeLock, true},
      {"key.tmp", [] { Append("N"); }, false},
      {"key.tmp", Delete, false},
      {"dat.tmp", Replace, false},
      {"lfn.tmp", Replace, false},
      {"kbk.tmp", Delete, false},
      {"dbk.tmp", Delete, false},
      {"spooldb.cmt", Delete, false},
      {"spooldb.apd", [] { Append("N"); }, false},
      {"spooldb.dat.chk.tmp", [] { Append("N"); }, false},
  };
  for (const Row& row : rows)
    for (LinkTo to : {LinkTo::AnotherUsersFile, LinkTo::Nothing}) {
      SCOPED_TRACE(std::string(row.name) + " " + Name(to));
      testing_support::ScratchDir scratch;
      catalogue_test::MakeFreshCatalogue();
      Append("T");
      testing_support::PlantedLinks links;
      links.Plant(row.name, to);
      std::string message;
      try {
        row.change();
      } catch (const std::exception& e) {
        message = e.what();
      }
      if (row.refused)
        EXPECT_NE(message.find(row.name), std::string::npos) << "refused with: " << message;
      else
        EXPECT_EQ(message, "");
      EXPECT_TRUE(links.OutsideUnchanged());
      // A reader still reads the catalogue, where its live files are there.
      if (std::string(row.name) != catalogue::DataFileName) {
        EXPECT_NO_THROW(catalogue::CommittedView::Open());
      }
    }
}

// A FIFO put at a name a reader opens holds no reader, and a writer's
// recovery takes it away where it is no file of the catalogue's.
TEST(HostileFolder, AFifoAtANameAReaderOpensHoldsNoReader) {
  for (const char* name : {"spooldb.lck", "spooldb.cmt", "spooldb.apd"}) {
    SCOPED_TRACE(name);
    testing_support::ScratchDir scratch;
    catalogue_test::MakeFreshCatalogue();
    Append("T");
    std::filesystem::remove(name);
    ASSERT_EQ(::mkfifo(name, 0644), 0);
    const auto view = catalogue::CommittedView::Open();
    EXPECT_GT(view->data().length(), 0u);
    if (std::string(name) != catalogue::LockFileName) {
      catalogue::RecoverUnlocked();
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(name)));
    }
  }
}

TEST(HostileFolder, ALinkPlantedAgainAndAgainAtTheWorkFilesNeverWins) {
  testing_support::ScratchDir scratch;
  catalogue_test::MakeFreshCatalogue();
  Append("T");
  testing_support::PlantedLinks links;
  links.Plant("victim", LinkTo::AnotherUsersFile);
  const std::filesystem::path target = std::filesystem::read_symlink("victim");
  std::atomic<bool> done{false};
  std::thread planter([&] {
    const char* names[] = {"key.tmp", "dat.tmp", "lfn.tmp", "spooldb.cmt", "spooldb.apd", "kbk.tmp", "dbk.tmp"};
    for (unsigned i = 0; !done.load(); ++i) {
      const std::string name = names[i % std::size(names)];
      std::error_code ignored;
      std::filesystem::create_symlink(target, name + ".planting", ignored);
      std::filesystem::rename(name + ".planting", name, ignored);
    }
  });
  int refused = 0;
  for (int round = 0; round < 200; ++round) {
    try {
      round % 3 == 0 ? Append("N") : round % 3 == 1 ? Replace() : Append("T");
    } catch (const std::exception& e) {
      if (refused++ == 0) std::printf("the first refusal: %s\n", e.what());
    }
  }
  done = true;
  planter.join();
  std::printf("200 changes beside the planter, %d refused\n", refused);
  EXPECT_TRUE(links.OutsideUnchanged());
}

}  // namespace
