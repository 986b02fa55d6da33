// The search through the name index gives exactly the scan's finds, in the
// scan's order, whatever the index holds: built over all of the data file,
// some of it or parts of it, after lines were added behind it, for another
// version of the file, cut short or with bytes changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "catalogue/scan/scan_engine.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/name_index.h"
#include "catalogue/change/append.h"
#include "catalogue/change/delete.h"
#include "catalogue/store/append_mark.h"
#include "catalogue/store/committed_view.h"
#include "tests/catalogue/catalogue_test_util.h"
#include "tests/catalogue/indexed_reference.h"
#include "tests/support/scratch.h"

namespace {

namespace ix = catalogue_test::indexed;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

ix::Draw Seeded(std::mt19937& random) {
  return [&random](std::uint32_t n) { return n == 0 ? 0 : static_cast<std::uint32_t>(random() % n); };
}

// Each of a few queries run a few ways, with the index and without; the
// first difference is reported with what made it.
bool Agrees(const ix::Draw& draw, const std::string& state, int queries = 6) {
  const catalogue::KeyIndex keys = catalogue::KeyIndex::Read();
  for (int i = 0; i < queries; ++i) {
    const ix::DrawnQuery q = ix::Query(draw);
    for (int w = 0; w < 2; ++w) {
      const std::string diff = ix::Differs(keys, q, ix::DrawWay(draw));
      if (!diff.empty()) {
        ADD_FAILURE() << state << ": " << diff;
        return false;
      }
    }
  }
  return true;
}

// A byte of a file changed in place (its inode kept).
void FlipByte(const std::string& path, std::uint64_t at, char with) {
  std::string bytes = ReadFile(path);
  if (bytes.empty()) return;
  at %= bytes.size();
  bytes[at] = static_cast<char>(bytes[at] == with ? with ^ 0x20 : with);
  FILE* out = std::fopen(path.c_str(), "r+b");
  std::fseek(out, static_cast<long>(at), SEEK_SET);
  std::fputc(bytes[at], out);
  std::fclose(out);
}

void CutTo(const std::string& path, std::uint64_t size) {
  std::error_code ignored;
  std::filesystem::resize_file(path, size, ignored);
}

// In memory where the machine has a folder for that: the index's writes
// are synced, and there are many.
std::filesystem::path ScratchBase() {
  return access("/dev/shm", W_OK) == 0 ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
}

TEST(IndexedNames, FindsWhatTheScanFindsWhateverTheIndexHolds) {
  ScratchDir dir(ScratchBase());
  ix::WriteKeys();
  const std::string nix = catalogue::NameIndexPathOf(ix::DataPath);
  const std::string nim = catalogue::NameIndexManifestPathOf(ix::DataPath);
  int failures = 0;
  for (std::uint32_t seed = 1; seed <= 120 && failures < 3; ++seed) {
    std::mt19937 random(seed);
    const ix::Draw draw = Seeded(random);
    const std::string dat = ix::Catalogue(draw, 20 + draw(400));
    WriteFile(ix::DataPath, dat);
    const ix::Built built = ix::DrawBuilt(draw, dat);
    ix::BuildIndex(built);
    const std::string at = "seed " + std::to_string(seed);
    if (!Agrees(draw, at + ", index as built")) ++failures;

    // Lines added behind what the index covers (a line end first, for a
    // last line that had none).
    const std::string more = ix::Catalogue(draw, 1 + draw(60)).substr(ix::Header.size());
    {
      FILE* out = std::fopen(ix::DataPath.c_str(), "ab");
      if (!dat.ends_with("\n")) std::fputs("\r\n", out);
      std::fwrite(more.data(), 1, more.size(), out);
      std::fclose(out);
    }
    if (!Agrees(draw, at + ", lines added after it")) ++failures;

    // The index's files damaged: cut short, or a byte of the manifest
    // changed.
    const std::string bodies = ReadFile(nix), manifest = ReadFile(nim);
    for (int damage = 0; damage < 3; ++damage) {
      const std::string& path = damage == 1 ? nix : nim;
      if (damage < 2)
        CutTo(path, draw(static_cast<std::uint32_t>(std::filesystem::file_size(path))));
      else
        FlipByte(path, draw(1 << 20), static_cast<char>(draw(256)));
      if (!Agrees(draw, at + (damage < 2 ? ", cut short: " : ", a byte changed: ") + path, 3)) ++failures;
      WriteFile(nix, bodies);
      WriteFile(nim, manifest);
    }
    // A byte of a segment's body changed: the lookup that reads it sees it
    // by the sum of its part, and that segment is scanned.
    FlipByte(nix, draw(1 << 20), static_cast<char>(draw(256)));
    if (!Agrees(draw, at + ", a byte of the bodies changed", 3)) ++failures;
    WriteFile(nix, bodies);

    // The data file cut below what the index covers, or changed in the
    // bytes the index samples.
    if (built.covered > ix::DataStart(dat)) {
      CutTo(ix::DataPath, built.covered - 1 - draw(static_cast<std::uint32_t>(built.covered - ix::DataStart(dat))));
      if (!Agrees(draw, at + ", the data file cut short", 3)) ++failures;
      WriteFile(ix::DataPath, dat);  // the same inode, the bytes as built
      FlipByte(ix::DataPath, built.covered - 1 - draw(std::min<std::uint32_t>(4096, static_cast<std::uint32_t>(built.covered))), 'N');
      if (!Agrees(draw, at + ", a byte of the data file changed", 3)) ++failures;
    }

    // Another version of the data file in its place (a new inode), with
    // the same bytes and with others.
    const std::string other = draw(2) ? dat : ix::Catalogue(draw, 20 + draw(400));
    WriteFile("spooldb.dat.new", other);
    std::filesystem::rename("spooldb.dat.new", ix::DataPath);
    if (!Agrees(draw, at + ", another version of the data file", 3)) ++failures;
  }
}

// Every byte of the bodies changed in turn, on a small catalogue of a few
// segments: whichever part of a body a lookup reads, the search finds what
// the scan finds, in its order.
TEST(IndexedNames, FindsWhatTheScanFindsWhicheverByteOfTheBodiesIsChanged) {
  ScratchDir dir(ScratchBase());
  ix::WriteKeys();
  std::mt19937 random(7);
  const ix::Draw draw = Seeded(random);
  std::string dat = ix::Catalogue(draw, 40);
  WriteFile(ix::DataPath, dat);
  // Segments of about 2 KB: a few, each with several steps of the guide.
  ix::BuildIndex({{{ix::DataStart(dat), dat.size()}}, 2048, dat.size()});
  {
    const int fd = ::open(ix::DataPath.c_str(), O_RDONLY);
    const auto index = catalogue::name_index::NameIndex::Open(ix::DataPath, fd, dat.size());
    ::close(fd);
    ASSERT_TRUE(index);
    ASSERT_GE(index->segmentCount(), 3u);
  }
  const std::string nix = catalogue::NameIndexPathOf(ix::DataPath);
  const std::string bodies = ReadFile(nix);
  std::vector<ix::DrawnQuery> queries;
  for (int i = 0; i < 8; ++i) queries.push_back(ix::Query(draw));
  // Each name exactly, so that every name's parts are read.
  for (const std::string& name : ix::Names())
    if (!name.empty()) queries.push_back({"exact name \"" + name + "\"", catalogue::ScanQuery::ExactName(name)});
  const catalogue::KeyIndex keys = catalogue::KeyIndex::Read();
  const ix::Way way{ix::Way::Scan, 1, 0, 0};
  std::vector<ix::Outcome> scanned;
  ix::WithoutIndex([&] {
    for (const ix::DrawnQuery& q : queries) scanned.push_back(ix::Run(keys, q.query, way));
    return 0;
  });
  int failures = 0;
  for (std::size_t at = 0; at < bodies.size() && failures < 3; ++at) {
    FlipByte(nix, at, static_cast<char>(bodies[at] ^ (1 << (at % 8))));
    for (std::size_t q = 0; q < queries.size(); ++q) {
      const ix::Outcome indexed = ix::Run(keys, queries[q].query, way);
      if (indexed == scanned[q]) continue;
      ADD_FAILURE() << "byte " << at << " changed, query " << queries[q].what << "\n with the index: "
                    << ix::Shown(indexed) << "\n scanned whole:  " << ix::Shown(scanned[q]);
      ++failures;
      break;
    }
    WriteFile(nix, bodies);
  }
}

// Of a segment only the lines the index gives are read: a line changed in
// place into a find, with the index not told, is not found through it,
// though the scan of the whole file finds it. (What the index cannot see,
// and so the proof that the search goes through it.)
TEST(IndexedNames, ReadsOnlyTheCandidateLinesOfASegment) {
  ScratchDir dir;
  ix::WriteKeys();
  std::string dat = ix::Header + "\"0001\",\"\\DOCS\\\",\"BUDGET.WK1\"\r\n";
  for (int i = 0; i < 400; ++i) dat += "\"0001\",\"" + ix::Mark + "\",\"OTHER" + std::to_string(i % 10) + ".WK1\"\r\n";
  WriteFile(ix::DataPath, dat);
  ix::BuildIndex({{{ix::DataStart(dat), dat.size()}}, catalogue::name_index::SegmentLimitBytes, dat.size()});
  // A name of the same length, far from the bytes the index samples.
  const std::size_t at = dat.find("OTHER3.WK1");
  FILE* out = std::fopen(ix::DataPath.c_str(), "r+b");
  std::fseek(out, static_cast<long>(at), SEEK_SET);
  std::fputs("BUDGET.WK1", out);
  std::fclose(out);
  const catalogue::KeyIndex keys = catalogue::KeyIndex::Read();
  const auto query = catalogue::ScanQuery::ExactName("BUDGET.WK1");
  const ix::Way way{ix::Way::Scan, 1, 0, 0};
  const ix::Outcome indexed = ix::Run(keys, query, way);
  const ix::Outcome scanned = ix::WithoutIndex([&] { return ix::Run(keys, query, way); });
  ASSERT_EQ(indexed.hits.size(), 1u) << ix::Shown(indexed);
  EXPECT_EQ(indexed.hits[0].path, "\\DOCS\\");
  EXPECT_EQ(scanned.hits.size(), 2u) << ix::Shown(scanned);
}

// The catalogue's own writers change the data file: volumes appended,
// deleted and replaced, the index built once at the start and kept up by
// the writers as they keep it (or left behind by them). After each change
// the search with the index finds what the scan finds.
TEST(IndexedNames, FindsWhatTheScanFindsAfterTheWritersChanges) {
  ScratchDir dir(ScratchBase());
  catalogue_test::MakeFreshCatalogue();
  std::mt19937 random(28);
  const ix::Draw draw = Seeded(random);
  const std::vector<std::string> names = ix::Names();
  std::vector<std::string> volumes;
  auto append = [&](catalogue::KeyIdSet replaced) {
    catalogue::VolumeAppender appender("TAPE" + std::to_string(1 + draw(2)), std::to_string(1 + draw(9)),
                                       "12-20-2026", "10:30:00", std::move(replaced));
    const std::size_t files = 1 + draw(3000);
    for (std::size_t i = 0; i < files; ++i) {
      const std::string& name = names[draw(static_cast<std::uint32_t>(names.size()))];
      // The writers take no quote in a field.
      if (name.find('"') != std::string::npos) continue;
      appender.Add(name.empty() ? "FILLER" + std::to_string(i) : name, "\\D" + std::to_string(i / (1 + draw(40))) + "\\");
    }
    appender.Commit();
    volumes.push_back(appender.keyId());
  };
  for (int v = 0; v < 4; ++v) append({});
  catalogue::name_index::Rebuild(ix::DataPath, 0);
  for (int change = 0; change < 12; ++change) {
    std::string what;
    const std::uint32_t kind = volumes.size() < 2 ? 0 : draw(3);
    if (kind == 0) {
      what = "a volume appended";
      append({});
    } else {
      const std::size_t at = draw(static_cast<std::uint32_t>(volumes.size()));
      const std::string keyId = volumes[at];
      volumes.erase(volumes.begin() + static_cast<std::ptrdiff_t>(at));
      if (kind == 1) {
        what = "volume " + keyId + " deleted";
        catalogue::DeleteVolumes(catalogue::VolumeSelection::KeyIds({keyId}));
      } else {
        what = "volume " + keyId + " replaced";
        catalogue::KeyIdSet replaced;
        replaced.insert(keyId);
        append(std::move(replaced));
      }
    }
    if (!Agrees(draw, "after change " + std::to_string(change) + ", " + what)) return;
  }
}

// A reader's view of a catalogue while an append is under way reads the
// data file up to the append mark's size: an index that covers more than
// that (built over the records being appended) is not trusted, and one
// that covers less is used for what it covers. Either way the search with
// the index finds what the scan of the view finds, none of the records
// being appended among them.
TEST(IndexedNames, HoldsForTheCommittedLengthOfAView) {
  ScratchDir dir(ScratchBase());
  catalogue_test::MakeFreshCatalogue();
  std::vector<catalogue_test::File> files;
  for (int i = 0; i < 300; ++i)
    files.push_back({i % 7 ? "F" + std::to_string(i) + ".TXT" : "BUDGET.WK1", "\\D" + std::to_string(i / 25) + "\\"});
  const std::string keyId = catalogue_test::AddVolume("TAPE1", "1", files);
  catalogue_test::AddVolume("TAPE1", "2", files);
  for (const bool indexFirst : {true, false}) {
    SCOPED_TRACE(indexFirst ? "indexed before the append" : "indexed with the records being appended");
    const std::string committed = ReadFile(ix::DataPath);
    if (indexFirst) catalogue::name_index::Rebuild(ix::DataPath, 0);
    catalogue::MakeAppendMark("9999");
    {
      FILE* out = std::fopen(ix::DataPath.c_str(), "ab");
      for (int i = 0; i < 50; ++i) std::fprintf(out, "\"%s\",\"\\NEW\\\",\"BUDGET.WK1\"\r\n", keyId.c_str());
      std::fclose(out);
    }
    if (!indexFirst) catalogue::name_index::Rebuild(ix::DataPath, 0);
    const catalogue::KeyIndex keys(catalogue::CommittedView::Open());
    for (const ix::Way& way : {ix::Way{ix::Way::Scan, 1, 0, 0}, ix::Way{ix::Way::Pieces, 3, 512, 0}}) {
      const auto query = catalogue::ScanQuery::ExactName("BUDGET.WK1");
      const ix::Outcome indexed = ix::Run(keys, query, way);
      const ix::Outcome scanned = ix::WithoutIndex([&] { return ix::Run(keys, query, way); });
      EXPECT_EQ(indexed, scanned) << way.Name() << "\n" << ix::Shown(indexed) << "\n" << ix::Shown(scanned);
      EXPECT_EQ(indexed.hits.size(), 2u * 43) << ix::Shown(indexed);
    }
    catalogue::RemoveAppendMark();
    WriteFile(ix::DataPath, committed);
  }
}

}  // namespace
