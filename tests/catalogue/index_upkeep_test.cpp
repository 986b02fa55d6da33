// The writers' upkeep of the name index: after any sequence of appends,
// deletions and replacements the index is trusted and every record line is
// found by its name; a deletion moves the segments it does not cut into
// without rewriting them; an index that is missing, damaged, of another
// data file or with gaps is brought up to date by the next writer; small
// segments are merged and dead bodies dropped; and a recovery or a reader
// never fails because of the index's part of a commit. (Kills, errors and
// power cuts at each of its file operations: the fault injection test.)
#include "catalogue/change/index_upkeep.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "catalogue/change/append.h"
#include "catalogue/change/delete.h"
#include "catalogue/io/file_layer.h"
#include "catalogue/store/committed_view.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/name_index.h"
#include "catalogue/store/recovery.h"
#include "tests/catalogue/catalogue_test_util.h"

namespace {

using catalogue::name_index::Manifest;
using catalogue_test::AddVolume;
using catalogue_test::File;
using catalogue_test::NameIndexCovers;
using catalogue_test::NameIndexMisses;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

Manifest CurrentManifest() {
  const auto manifest = catalogue::name_index::ReadManifest(catalogue::DataFileName);
  return manifest ? *manifest : Manifest{};
}

std::uint64_t LiveBodies(const Manifest& m) {
  std::uint64_t live = 0;
  for (const auto& s : m.segments) live += s.bodyBytes;
  return live;
}

// Files of a volume: names repeat within and across volumes, in both cases,
// some under the same folder one after the other.
std::vector<File> FilesOf(std::mt19937& random, int count) {
  static const char* const names[] = {"README.TXT", "readme.txt", "MAIN.C", "A.OUT", "BUDGET.WK1", "X"};
  std::vector<File> files;
  for (int i = 0; i < count; ++i) {
    const std::string name = random() % 3 == 0 ? names[random() % 6] : "F" + std::to_string(random() % 500) + ".DAT";
    files.push_back({name, "\\D" + std::to_string(random() % 4) + "\\"});
  }
  return files;
}

// A commit hook that ends the change once the index's manifest is renamed
// in: what the change made of the index is then left as it is, without the
// upkeep after the commit, which would rebuild one made wrong.
struct Stop {};
catalogue::CommitHook StopAfterTheIndex(bool stop) {
  if (!stop) return {};
  return [](std::string_view step) {
    if (step == "name index replaced") throw Stop{};
  };
}

void Replace(const std::string& tape, const std::string& volume, const std::vector<File>& files,
             bool stop = false) {
  const std::vector<std::string> ids =
      catalogue::SelectedKeyIds(catalogue::VolumeSelection::TapeVolume(tape, volume));
  catalogue::VolumeAppender appender(tape, volume, "01-03-2027", "08:00:00",
                                     catalogue::KeyIdSet(ids.begin(), ids.end()));
  for (const auto& [name, path] : files) appender.Add(name, path);
  try {
    appender.Commit(StopAfterTheIndex(stop));
  } catch (const Stop&) {
  }
}

void Delete(const std::string& tape, const std::string& volume, bool stop = false) {
  catalogue::VolumeDeletion deletion(catalogue::VolumeSelection::TapeVolume(tape, volume));
  try {
    deletion.Commit(StopAfterTheIndex(stop));
  } catch (const Stop&) {
  }
}

class IndexUpkeep : public ::testing::Test {
 protected:
  void SetUp() override { catalogue_test::MakeFreshCatalogue(); }
  ScratchDir dir;
};

TEST_F(IndexUpkeep, ANewCatalogueHasAnIndexThatCoversIt) {
  EXPECT_TRUE(Exists(catalogue::NameIndexManifestFileName));
  EXPECT_TRUE(NameIndexCovers());
}

// Random sequences of appends, deletions and replacements: after each, the
// index is trusted and finds every record, and its dead bodies never come
// to more than their share of its live ones.
TEST_F(IndexUpkeep, EveryChangeLeavesTheIndexTrustedAndExact) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    catalogue_test::MakeFreshCatalogue();
    std::mt19937 random(seed);
    std::vector<std::pair<std::string, std::string>> volumes;
    for (int step = 0; step < 24; ++step) {
      const unsigned what = volumes.empty() ? 0 : random() % 4;
      std::string done;
      bool stop = false;
      if (what <= 1) {
        const std::string tape = "T" + std::to_string(random() % 5), volume = std::to_string(step);
        AddVolume(tape, volume, FilesOf(random, 1 + static_cast<int>(random() % 40)));
        volumes.emplace_back(tape, volume);
        done = "append";
      } else {
        const std::size_t which = random() % volumes.size();
        const auto [tape, volume] = volumes[which];
        // Half of them with the index as the change itself made it.
        stop = random() % 2 == 0;
        if (what == 2) {
          Delete(tape, volume, stop);
          volumes.erase(volumes.begin() + static_cast<std::ptrdiff_t>(which));
          done = "delete";
        } else {
          Replace(tape, volume, FilesOf(random, static_cast<int>(random() % 30)), stop);
          done = "replace";
        }
        if (stop) done += " (the index as the commit left it)";
      }
      SCOPED_TRACE(std::to_string(step) + " " + done);
      ASSERT_TRUE(NameIndexCovers()) << NameIndexMisses();
      // Now and then the index built whole, in segments of many volumes,
      // which the deletions and replacements after it cut into.
      if (random() % 5 == 0) catalogue_test::RebuildNameIndex();
      // (The dead bodies go in the upkeep after the commit.)
      const Manifest m = CurrentManifest();
      if (!stop) {
        EXPECT_LE((m.bodiesLength - LiveBodies(m)) * catalogue::DeadBodiesShareOfLive, LiveBodies(m));
      }
    }
  }
}

// An append indexes the names it writes as it writes them: with every read
// of the data file failing from its commit on (so that nothing after it can
// index the volume from the data), the index covers the volume, small or
// larger than the pieces it is built in.
TEST_F(IndexUpkeep, AnAppendIndexesTheNamesItWritesWithoutReadingThemBack) {
  using catalogue::file_layer::Op;
  for (int files : {3, 200000}) {
    SCOPED_TRACE(files);
    catalogue_test::MakeFreshCatalogue();
    AddVolume("A", "1", {{"A1.TXT", "\\A\\"}});
    bool committed = false;
    catalogue::file_layer::SetFaultHook([&](Op op, const std::string& path) {
      return committed && op == Op::Read && path == catalogue::DataFileName ? EIO : 0;
    });
    {
      catalogue::VolumeAppender appender("B", "1", "01-03-2027", "08:00:00");
      for (int f = 0; f < files; ++f) appender.Add("B" + std::to_string(f) + ".TXT", "\\B" + std::to_string(f / 9) + "\\");
      appender.Commit([&](std::string_view step) { committed = committed || step == "key file replaced"; });
    }
    catalogue::file_layer::SetFaultHook({});
    EXPECT_TRUE(NameIndexCovers()) << NameIndexMisses();
    EXPECT_GE(CurrentManifest().segments.size(), files > 100000 ? 3u : 2u);
  }
}

// A deletion moves the segments before and after the volume it removes
// with their bodies as they were; the removed volume's segment goes.
TEST_F(IndexUpkeep, ADeletionMovesTheSegmentsItDoesNotCutInto) {
  for (const std::string tape : {"A", "B", "C"})
    AddVolume(tape, "1", {{tape + "1.TXT", "\\" + tape + "\\"}, {tape + "2.TXT", "\\" + tape + "\\"}});
  const Manifest before = CurrentManifest();
  ASSERT_EQ(before.segments.size(), 3u);
  struct stat dataBefore {};
  ASSERT_EQ(::stat(catalogue::DataFileName, &dataBefore), 0);
  Delete("B", "1", true);
  const Manifest after = CurrentManifest();
  ASSERT_EQ(after.segments.size(), 2u);
  EXPECT_NE(after.data.inode, static_cast<std::uint64_t>(dataBefore.st_ino));
  EXPECT_EQ(after.bodiesInode, before.bodiesInode);
  const std::uint64_t gone = before.segments[1].data.to - before.segments[1].data.from;
  EXPECT_EQ(after.segments[0].data, before.segments[0].data);
  EXPECT_EQ(after.segments[0].bodyAt, before.segments[0].bodyAt);
  EXPECT_EQ(after.segments[1].bodyAt, before.segments[2].bodyAt);
  EXPECT_EQ(after.segments[1].data.from, before.segments[2].data.from - gone);
  EXPECT_TRUE(NameIndexCovers()) << NameIndexMisses();
}

// Lines another program wrote in a shape of their own (a line feed without
// its carriage return, blanks around the fields) are rewritten by the copy
// at another length: the segment holding them is rewritten to match.
TEST_F(IndexUpkeep, ADeletionThatRewritesOddLinesMovesTheirEntries) {
  AddVolume("A", "1", {{"A1.TXT", "\\A\\"}, {"A2.TXT", "\\A\\"}});
  AddVolume("B", "1", {{"B1.TXT", "\\B\\"}, {"B2.TXT", "\\B\\"}, {"B3.TXT", "\\C\\"}});
  std::string data = ReadFile(catalogue::DataFileName);
  const std::size_t b = data.find("\"0002\"");
  ASSERT_NE(b, std::string::npos);
  data.replace(data.find("\r\n", b), 2, "\n");
  data.replace(data.find("\"0002\",\"\\C\\\""), 6, " \"0002\" ");
  WriteFile(catalogue::DataFileName, data);
  catalogue_test::RebuildNameIndex();
  ASSERT_TRUE(NameIndexCovers()) << NameIndexMisses();
  Delete("A", "1", true);
  EXPECT_NE(ReadFile(catalogue::DataFileName).find("\"B1.TXT\"\r\n"), std::string::npos);
  EXPECT_TRUE(NameIndexCovers()) << NameIndexMisses();
}

// The manifest made to say an earlier format, its checksum holding.
void SayFormat(std::uint32_t version) {
  std::string m = ReadFile(catalogue::NameIndexManifestFileName);
  std::memcpy(m.data() + 8, &version, 4);
  const std::uint64_t sum = catalogue::name_index::Sum64(m.data(), m.size() - 8);
  std::memcpy(m.data() + m.size() - 8, &sum, 8);
  WriteFile(catalogue::NameIndexManifestFileName, m);
}

// However the index is when a writer starts, the writer leaves it whole.
TEST_F(IndexUpkeep, TheNextWriterBringsAnyIndexUpToDate) {
  struct Case {
    const char* name;
    void (*spoil)();
  };
  const Case cases[] = {
      {"missing", [] { catalogue::name_index::RemoveNameIndex(catalogue::DataFileName); }},
      {"manifest damaged",
       [] {
         std::string m = ReadFile(catalogue::NameIndexManifestFileName);
         m[m.size() / 2] ^= 0x55;
         WriteFile(catalogue::NameIndexManifestFileName, m);
       }},
      {"of format 1 (its version said, its checksum holding)", [] { SayFormat(1); }},
      {"of format 2 (no sums of the bodies' parts)", [] { SayFormat(2); }},
      {"bodies cut short",
       [] {
         std::string b = ReadFile(catalogue::NameIndexFileName);
         WriteFile(catalogue::NameIndexFileName, b.substr(0, b.size() / 2));
       }},
      {"of another data file",
       [] {
         // The data file written anew, byte for byte: another inode.
         const std::string data = ReadFile(catalogue::DataFileName);
         std::filesystem::remove(catalogue::DataFileName);
         WriteFile(catalogue::DataFileName, data);
       }},
      {"with a gap: a volume added without it",
       [] {
         catalogue::KeepNameIndex(false);
         AddVolume("G", "1", {{"GAP.TXT", "\\G\\"}, {"GAP2.TXT", "\\G\\"}});
         catalogue::KeepNameIndex(true);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    catalogue_test::MakeFreshCatalogue();
    AddVolume("A", "1", {{"A1.TXT", "\\A\\"}, {"README", "\\A\\"}});
    AddVolume("B", "1", {{"B1.TXT", "\\B\\"}, {"README", "\\B\\"}});
    c.spoil();
    EXPECT_EQ(NameIndexMisses(), "");
    AddVolume("C", "1", {{"C1.TXT", "\\C\\"}});
    EXPECT_TRUE(NameIndexCovers()) << NameIndexMisses();
    c.spoil();
    catalogue::DeleteVolumes(catalogue::VolumeSelection::TapeVolume("A", "1"));
    EXPECT_TRUE(NameIndexCovers()) << NameIndexMisses();
  }
}

// Many small volumes make many small segments; past a bound they are
// merged into fewer, which still find every record.
TEST_F(IndexUpkeep, ManySmallSegmentsAreMerged) {
  for (int v = 0; v < 80; ++v) AddVolume("S", std::to_string(v), {{"S" + std::to_string(v) + ".TXT", "\\S\\"}});
  EXPECT_LE(CurrentManifest().segments.size(), 65u);
  EXPECT_TRUE(NameIndexCovers()) << NameIndexMisses();
}

// A committed deletion whose index manifest cannot be told renamed or not
// (its work file gone or changed after the commit point) is still finished
// by recovery, and opened by a reader; the index is then rebuilt.
TEST_F(IndexUpkeep, ACommitWhoseIndexPartCannotBeToldIsFinishedAllTheSame) {
  AddVolume("A", "1", {{"A1.TXT", "\\A\\"}});
  AddVolume("B", "1", {{"B1.TXT", "\\B\\"}});
  for (bool gone : {true, false}) {
    SCOPED_TRACE(gone ? "work file gone" : "work file changed");
    catalogue::VolumeDeletion deletion(catalogue::VolumeSelection::TapeVolume(gone ? "A" : "B", "1"));
    deletion.RebuildDataFile();
    try {
      deletion.Commit([](std::string_view step) {
        if (step == "data file replaced") throw Stop{};
      });
    } catch (const Stop&) {
    }
    ASSERT_TRUE(Exists(catalogue::IntentFileName));
    if (gone)
      std::filesystem::remove(catalogue::NameIndexManifestWorkFileName);
    else
      WriteFile(catalogue::NameIndexManifestWorkFileName, "changed");
    EXPECT_NO_THROW(catalogue::CommittedView::Open());
    EXPECT_NO_THROW(catalogue::Recover());
    EXPECT_FALSE(Exists(catalogue::IntentFileName));
    EXPECT_FALSE(Exists(catalogue::NameIndexManifestWorkFileName));
    EXPECT_EQ(catalogue::SelectedKeyIds(catalogue::VolumeSelection::TapeVolume(gone ? "A" : "B", "1")).size(),
              0u);
    EXPECT_EQ(NameIndexMisses(), "");
    catalogue::BringUpToDate();
    EXPECT_TRUE(NameIndexCovers()) << NameIndexMisses();
  }
}

}  // namespace
