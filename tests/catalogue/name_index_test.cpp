// The name index: every record line is a candidate of its name in any case
// and of its name's beginnings, in file order, however the data is cut into segments and on any
// number of threads; lines of any list form are taken apart as the scan
// takes them and a line of too few fields leaves its piece out; an index
// that does not describe the data file as the reader opened it is not
// trusted; a damaged body makes the lookups that read the damage fail; prefix
// lookups; segments read back make the same bodies; an appended segment
// joins the index.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalogue/format/records.h"
#include "catalogue/format/written_lines.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/name_index.h"
#include "tests/support/scratch.h"

namespace {

namespace ni = catalogue::name_index;
using catalogue::DataFileName;
using testing_support::ReadFile;
using testing_support::WriteFile;

// A record line as the writers write it.
std::string Written(const std::string& keyId, const std::string& path, const std::string& name) {
  return "\"" + keyId + "\",\"" + path + "\",\"" + name + "\"\r\n";
}

// A data file: a header line, then `lines`; returns where each line starts.
std::vector<std::uint64_t> WriteData(const std::vector<std::string>& lines) {
  std::string bytes = "Reelkeep V1.3 Catalogue of backup tapes\r\n";
  std::vector<std::uint64_t> starts;
  for (const std::string& line : lines) {
    starts.push_back(bytes.size());
    bytes += line;
  }
  WriteFile(DataFileName, bytes);
  return starts;
}

std::unique_ptr<ni::NameIndex> OpenIndex(std::uint64_t length = ~std::uint64_t{0}) {
  const int fd = ::open(DataFileName, O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  const std::uint64_t size = std::filesystem::file_size(DataFileName);
  std::unique_ptr<ni::NameIndex> index = ni::NameIndex::Open(DataFileName, fd, std::min(length, size));
  ::close(fd);
  return index;
}

std::vector<std::uint64_t> CandidatesOf(const ni::NameIndex& index, const std::string& name) {
  std::vector<std::uint64_t> found;
  EXPECT_TRUE(index.Candidates(name, found));
  return found;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Volumes of written lines, with names that repeat across them and a few in
// mixed case.
std::vector<std::string> SomeVolumes(int volumes, int files) {
  std::vector<std::string> lines;
  for (int v = 0; v < volumes; ++v) {
    const std::string key = "00" + std::to_string(10 + v);
    for (int f = 0; f < files; ++f) {
      const std::string path = f % 7 == 0 ? "\\V" + std::to_string(v) + "\\D" + std::to_string(f) + "\\"
                                          : std::string(catalogue::SamePathMark);
      const std::string name = f % 5 == 0 ? "ReadMe.Txt" : "F" + std::to_string(f % 40) + ".dat";
      lines.push_back(Written(key, f == 0 ? "\\V" + std::to_string(v) + "\\" : path, name));
    }
  }
  return lines;
}

// The name of each line as the scan reads it, with its start.
std::multimap<std::string, std::uint64_t> NamesOf(const std::vector<std::string>& lines,
                                                  const std::vector<std::uint64_t>& starts) {
  std::multimap<std::string, std::uint64_t> names;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    catalogue::WrittenFields f;
    catalogue::ReadRecordFields(std::string_view(lines[i]).substr(0, lines[i].size() - 1), f);
    names.emplace(std::string(f.name), starts[i]);
  }
  return names;
}

// Every line is a candidate of its name in any case; the candidates of a
// name are in file order and inside the segments, which are in file order,
// none longer than the limit and, with no line too short, covering every
// line.
void ExpectEveryLineFound(const std::vector<std::string>& lines, std::uint64_t limit, int threads) {
  const std::vector<std::uint64_t> starts = WriteData(lines);
  const ni::RebuildReport report = ni::Rebuild(DataFileName, threads, limit);
  EXPECT_EQ(report.records, lines.size());
  EXPECT_EQ(report.gaps, 0u);
  std::unique_ptr<ni::NameIndex> index = OpenIndex();
  ASSERT_TRUE(index);
  const std::vector<ni::Range> segments = index->Segments();
  std::uint64_t at = starts.front();
  for (const ni::Range& s : segments) {
    EXPECT_EQ(s.from, at);  // no gap: each begins where the one before ends
    EXPECT_LE(s.to - s.from, limit);
    at = s.to;
  }
  EXPECT_EQ(at, std::filesystem::file_size(DataFileName));
  for (const auto& [name, start] : NamesOf(lines, starts)) {
    for (const std::string& asked : {name, Lower(name), catalogue::FoldName(name)}) {
      const std::vector<std::uint64_t> found = CandidatesOf(*index, asked);
      EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
      EXPECT_NE(std::find(found.begin(), found.end(), start), found.end()) << asked << " at " << start;
      for (std::uint64_t c : found)
        EXPECT_TRUE(std::any_of(segments.begin(), segments.end(),
                                [c](const ni::Range& s) { return c >= s.from && c < s.to; }));
    }
  }
}

TEST(NameIndex, EveryRecordLineIsACandidateOfItsNameInAnyCaseAndInFileOrder) {
  testing_support::ScratchDir scratch;
  const std::vector<std::string> lines = SomeVolumes(6, 150);
  struct Case {
    std::uint64_t limit;
    int threads;
  } cases[] = {{ni::SegmentLimitBytes, 0}, {ni::SegmentLimitBytes, 4}, {500, 0}, {500, 3}, {4096, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + ", threads " + std::to_string(c.threads));
    ExpectEveryLineFound(lines, c.limit, c.threads);
  }
}

TEST(NameIndex, LinesNotAsTheWritersWriteThemAreTakenApartByTheListFormRules) {
  testing_support::ScratchDir scratch;
  // Blanks before fields, an unquoted field, a line end without CR, text
  // after a closing quote, a fourth field, an empty name, a quote in an
  // unquoted name.
  std::vector<std::string> lines = {
      Written("0010", "\\A\\", "PLAIN.TXT"),
      "  \"0010\" , \"\\B\\\",  \"Blank.Txt\"\r\n",
      "0010,\x18,UNQUOTED.TXT\r\n",
      "\"0010\",\"\\C\\\",\"LFONLY.TXT\"\n",
      "\"0010\",\"\\C\\\",\"AFTER\"x.TXT\r\n",
      "\"0010\",\"\\C\\\",\"FOUR.TXT\",\"extra\"\r\n",
      "\"0010\",\"\\C\\\",\"\"\r\n",
      "\"0010\",\"\\C\\\",O\"Q.TXT\r\n",
      Written("0010", "\x18", "LAST.TXT"),
  };
  ExpectEveryLineFound(lines, ni::SegmentLimitBytes, 0);
  // The name as the scan reads it, not the bytes that follow its quote.
  std::unique_ptr<ni::NameIndex> index = OpenIndex();
  ASSERT_TRUE(index);
  EXPECT_TRUE(CandidatesOf(*index, "AFTERx.TXT").empty());
}

TEST(NameIndex, APieceWithALineOfTooFewFieldsIsNotIndexed) {
  testing_support::ScratchDir scratch;
  std::vector<std::string> lines = SomeVolumes(3, 100);
  const std::size_t bad = 150;
  lines[bad] = "\"0011\",\"SHORT.TXT\"\r\n";
  const std::vector<std::uint64_t> starts = WriteData(lines);
  for (std::uint64_t limit : {ni::SegmentLimitBytes, std::uint64_t{600}}) {
    SCOPED_TRACE(limit);
    const ni::RebuildReport report = ni::Rebuild(DataFileName, 2, limit);
    EXPECT_GT(report.gaps, 0u);
    std::unique_ptr<ni::NameIndex> index = OpenIndex();
    ASSERT_TRUE(index);
    for (const ni::Range& s : index->Segments()) EXPECT_FALSE(s.from <= starts[bad] && starts[bad] < s.to);
    // Lines in segments are found; with small pieces, most of them are.
    std::size_t inSegments = 0;
    for (const auto& [name, start] : NamesOf(std::vector<std::string>(lines.begin(), lines.begin() + 100),
                                             std::vector<std::uint64_t>(starts.begin(), starts.begin() + 100))) {
      const std::vector<ni::Range> segments = index->Segments();
      if (!std::any_of(segments.begin(), segments.end(),
                       [start](const ni::Range& s) { return start >= s.from && start < s.to; }))
        continue;
      ++inSegments;
      const std::vector<std::uint64_t> found = CandidatesOf(*index, name);
      EXPECT_NE(std::find(found.begin(), found.end(), start), found.end());
    }
    EXPECT_EQ(inSegments > 0, limit < 1000);
  }
}

// Rewrites the manifest with `change` made to its bytes and its checksum
// made to hold again.
void ResumManifest(const std::function<void(std::string&)>& change) {
  const std::string path = catalogue::NameIndexManifestPathOf(DataFileName);
  std::string bytes = ReadFile(path);
  change(bytes);
  const std::uint64_t sum = ni::Sum64(bytes.data(), bytes.size() - 8);
  std::memcpy(bytes.data() + bytes.size() - 8, &sum, 8);
  WriteFile(path, bytes);
}

// Gives the file at `path` a new inode with the same bytes.
void NewInode(const std::string& path) {
  std::filesystem::copy_file(path, path + ".copy");
  std::filesystem::rename(path + ".copy", path);
}

void Poke(const std::string& path, std::uint64_t at, char byte) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(at)), 1);
  ::close(fd);
}

TEST(NameIndex, AnIndexThatDoesNotDescribeTheDataFileAsOpenedIsNotTrusted) {
  testing_support::ScratchDir scratch;
  WriteData(SomeVolumes(4, 200));
  const std::string data = ReadFile(DataFileName);
  const std::string manifest = catalogue::NameIndexManifestPathOf(DataFileName);
  const std::string bodies = catalogue::NameIndexPathOf(DataFileName);
  const std::uint64_t covered = data.size();
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::uint64_t length = ~std::uint64_t{0};  // the length the reader reads
  } cases[] = {
      {"nothing: trusted", [] {}},
      {"manifest missing", [&] { std::filesystem::remove(manifest); }},
      {"manifest cut short", [&] { std::filesystem::resize_file(manifest, std::filesystem::file_size(manifest) - 1); }},
      {"manifest of garbage", [&] { WriteFile(manifest, std::string(std::filesystem::file_size(manifest), 'x')); }},
      {"manifest with a byte changed", [&] { Poke(manifest, 40, '\x7f'); }},
      {"another magic", [] { ResumManifest([](std::string& b) { b[0] = 'X'; }); }},
      {"another version", [] { ResumManifest([](std::string& b) { b[8] = static_cast<char>(b[8] + 1); }); }},
      {"an index of format 1", [] { ResumManifest([](std::string& b) { b[8] = 1; }); }},
      {"a segment beyond what is covered",
       [&] {
         // Covered one byte less, with the sample of that: only the table is wrong.
         ResumManifest([&](std::string& b) {
           const std::uint64_t less = covered - 1;
           const std::uint64_t from = less - std::min(ni::SampleBytes, less);
           const std::uint64_t sample = ni::Sum64(data.data() + from, less - from);
           std::memcpy(b.data() + 32, &less, 8);
           std::memcpy(b.data() + 40, &sample, 8);
         });
       }},
      {"manifest a link", [&] {
         std::filesystem::rename(manifest, "elsewhere");
         std::filesystem::create_symlink("elsewhere", manifest);
       }},
      {"data file of another inode", [] { NewInode(DataFileName); }},
      {"data read shorter than covered", [] {}, covered - 1},
      {"data file cut short", [&] { std::filesystem::resize_file(DataFileName, covered - 10); }},
      {"a sampled byte changed", [&] { Poke(DataFileName, covered - 100, 'Q'); }},
      {"bodies missing", [&] { std::filesystem::remove(bodies); }},
      {"bodies of another inode", [&] { NewInode(bodies); }},
      {"bodies cut short", [&] { std::filesystem::resize_file(bodies, std::filesystem::file_size(bodies) - 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(DataFileName, data);
    std::filesystem::remove("elsewhere");
    ni::Rebuild(DataFileName, 1);
    ASSERT_TRUE(OpenIndex());
    c.damage();
    const bool trusted = OpenIndex(c.length) != nullptr;
    EXPECT_EQ(trusted, std::string(c.what) == "nothing: trusted");
    if (std::string(c.what) == "data read shorter than covered") {
      // The manifest still holds for a reader of the whole file.
      EXPECT_TRUE(OpenIndex());
    }
  }
}

TEST(NameIndex, ABodyDamagedInPlaceFailsTheLookupsThatReadTheDamage) {
  testing_support::ScratchDir scratch;
  const std::vector<std::string> lines = SomeVolumes(2, 300);
  WriteData(lines);
  ni::Rebuild(DataFileName, 0, 4096);
  const std::string bodies = catalogue::NameIndexPathOf(DataFileName);
  const std::string intact = ReadFile(bodies);
  std::unique_ptr<ni::NameIndex> index = OpenIndex();
  ASSERT_TRUE(index);
  ASSERT_GE(index->segmentCount(), 3u);
  // What each lookup of each segment gives on the bodies as built.
  const std::vector<std::string> names = {"ReadMe.Txt", "F1.dat", "f17.DAT", "NONE"};
  using Answers = std::vector<std::pair<bool, std::vector<std::uint64_t>>>;
  auto answers = [&] {
    Answers all;
    for (std::size_t s = 0; s < index->segmentCount(); ++s)
      for (const std::string& name : names) {
        std::vector<std::uint64_t> found;
        const bool named = index->SegmentCandidates(s, name, found);
        all.emplace_back(named, found);
        found.clear();
        const bool begun = index->SegmentPrefixCandidates(s, name.substr(0, 2), 1 << 20, found);
        all.emplace_back(begun, found);
      }
    return all;
  };
  const Answers built = answers();
  for (const auto& [answered, found] : built) ASSERT_TRUE(answered);
  // Every byte changed in turn (the index stays trusted: its manifest
  // holds): a lookup either fails or gives what it gave, and those that
  // read the byte fail.
  std::size_t failed = 0;
  for (std::size_t at = 0; at < intact.size(); ++at) {
    std::string damaged = intact;
    damaged[at] = static_cast<char>(damaged[at] ^ (1 << (at % 8)));
    WriteFile(bodies, damaged);
    const Answers now = answers();
    bool any = false;
    for (std::size_t i = 0; i < now.size(); ++i) {
      if (!now[i].first) {
        any = true;
        continue;
      }
      ASSERT_EQ(now[i].second, built[i].second) << "byte " << at << ", lookup " << i;
    }
    failed += any;
  }
  // Each byte lies in a part that one of these lookups reads, but for the
  // entries of names between those asked.
  EXPECT_GT(failed, intact.size() / 4);
  // Filled with anything: every lookup fails, and so does a writer reading
  // a segment back (by the body's sum).
  for (char fill : {'\0', '\x01', '\x7f', '\xff'}) {
    WriteFile(bodies, std::string(intact.size(), fill));
    std::vector<std::uint64_t> found;
    EXPECT_FALSE(index->PrefixCandidates("", 1 << 20, found));
    for (const std::string& name : names) EXPECT_FALSE(index->Candidates(name, found));
    EXPECT_TRUE(found.empty());
    const int fd = ::open(bodies.c_str(), O_RDONLY);
    ni::SegmentContents contents;
    EXPECT_FALSE(ni::ReadSegment(fd, bodies, index->manifest().segments.front(), contents));
    ::close(fd);
  }
}

TEST(NameIndex, ANameOrAPrefixFindsEveryLineOfItsNamesWhateverTheirLengthBytesAndCase) {
  testing_support::ScratchDir scratch;
  // Names that sort and fold alike or nearly: empty, one byte, 7, 8 and 9
  // bytes sharing their first 8, bytes from 0x80 on, mixed case; among
  // many names of their own, so that segments have many steps of the
  // guide and of the top guide.
  const std::vector<std::string> odd = {"",          "A",          "a",          "ABCDEFG",    "ABCDEFGH",
                                        "abcdefgh",  "ABCDEFGHI",  "ABCDEFGHJ",  "abcdefghij", "ABCDEFGH.TXT",
                                        "\x80",      "\xe9t\xc9.TXT", "\xff\xff\xff\xff\xff\xff\xff\xff\xff",
                                        "README.TXT", "readme.doc", "RE",        "R.TXT",     "Z"};
  std::vector<std::string> names;
  for (int i = 0; i < 6000; ++i) names.push_back(i % 4 ? "N" + std::to_string(i * 7919 % 6000) + ".TXT" : odd[i / 4 % odd.size()]);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < names.size(); ++i)
    lines.push_back(Written("0010", i % 9 ? std::string(catalogue::SamePathMark) : "\\A\\PATH\\", names[i]));
  const std::vector<std::uint64_t> starts = WriteData(lines);
  std::vector<std::string> asked = {"ABCDEFGHZ", "ABCDEFGZ", "REZ", "\xff", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff",
                                    "N59", "n1234.txt", "ZZ"};
  for (const std::string& name : odd)
    for (std::size_t length = 0; length <= name.size() + 1; ++length)
      asked.push_back(Lower(name.substr(0, length)));
  for (std::uint64_t limit : {ni::SegmentLimitBytes, std::uint64_t{40000}}) {
    SCOPED_TRACE(limit);
    ni::Rebuild(DataFileName, 2, limit);
    std::unique_ptr<ni::NameIndex> index = OpenIndex();
    ASSERT_TRUE(index);
    ASSERT_GT(index->segmentCount(), limit < ni::SegmentLimitBytes ? 1u : 0u);
    const std::uint64_t steps = 2 * ni::GuideStep * index->segmentCount();
    for (const std::string& prefix : asked) {
      SCOPED_TRACE(prefix);
      std::vector<std::uint64_t> want, found, exact;
      for (std::size_t i = 0; i < lines.size(); ++i)
        if (catalogue::FoldName(names[i]).starts_with(catalogue::FoldName(prefix))) want.push_back(starts[i]);
      ASSERT_TRUE(index->PrefixCandidates(prefix, lines.size(), found));
      EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
      EXPECT_TRUE(std::includes(found.begin(), found.end(), want.begin(), want.end()));
      // Besides them, only the ends of the guide's steps around them, and
      // for a prefix of more than 8 bytes the names that share its first 8.
      std::uint64_t alike = 0;
      for (const std::string& name : names)
        alike += prefix.size() > 8 && catalogue::FoldName(name).starts_with(catalogue::FoldName(prefix.substr(0, 8)));
      EXPECT_LE(found.size(), std::max<std::uint64_t>(want.size(), alike) + steps);
      // The name itself: every line of it, in any case.
      for (std::size_t i = 0; i < lines.size(); ++i)
        if (catalogue::FoldName(names[i]) == catalogue::FoldName(prefix)) exact.push_back(starts[i]);
      found = CandidatesOf(*index, prefix);
      EXPECT_TRUE(std::includes(found.begin(), found.end(), exact.begin(), exact.end()));
    }
    // A name of its own among names of their own: its line, and seldom
    // another of the same first bytes and key byte.
    for (const char* name : {"N1234.TXT", "n59.txt", "N5999.TXT"})
      EXPECT_LE(CandidatesOf(*index, name).size(), 1 + index->segmentCount()) << name;
    std::vector<std::uint64_t> found;
    EXPECT_FALSE(index->PrefixCandidates("N", 100, found));  // past the limit
    EXPECT_TRUE(found.empty());
    EXPECT_FALSE(index->SegmentPrefixCandidates(0, "N", 2, found));
  }
}

TEST(NameIndex, SegmentsReadBackMakeTheSameBodiesAndMoveWithTheirLines) {
  testing_support::ScratchDir scratch;
  const std::vector<std::string> lines = SomeVolumes(3, 200);
  const std::vector<std::uint64_t> starts = WriteData(lines);
  ni::Rebuild(DataFileName, 2, 3000);
  std::unique_ptr<ni::Manifest> manifest = ni::ReadManifest(DataFileName);
  ASSERT_TRUE(manifest);
  ASSERT_GT(manifest->segments.size(), 2u);
  const std::string bodiesPath = catalogue::NameIndexPathOf(DataFileName);
  const std::string bodies = ReadFile(bodiesPath);
  const int fd = ::open(bodiesPath.c_str(), O_RDONLY);
  std::vector<ni::SegmentContents> read;
  for (const ni::SegmentRef& ref : manifest->segments) {
    ni::SegmentContents contents;
    ASSERT_TRUE(ni::ReadSegment(fd, bodiesPath, ref, contents));
    EXPECT_EQ(contents.entries.size(), ref.entries);
    EXPECT_EQ(ni::SegmentOf(contents).body, bodies.substr(ref.bodyAt, ref.bodyBytes));
    read.push_back(std::move(contents));
  }
  ::close(fd);
  // The data file without its first segment's lines (as a deletion leaves
  // it): the second segment rewritten with every other entry dropped, the
  // rest moved whole.
  const std::uint64_t cut = manifest->segments[0].data.to - manifest->segments[0].data.from;
  const std::string data = ReadFile(DataFileName);
  const std::uint64_t first = manifest->segments[0].data.from;
  WriteFile(DataFileName, data.substr(0, first) + data.substr(first + cut));
  ni::Manifest moved = *manifest;
  moved.segments.clear();
  ni::SegmentContents second = read[1];
  second.data = {second.data.from - cut, second.data.to - cut};
  std::vector<ni::SegmentContents::Entry> kept;
  std::vector<std::uint64_t> dropped;
  for (std::size_t i = 0; i < second.entries.size(); ++i) {
    if (i % 2) {
      dropped.push_back(second.entries[i].lineStart - cut);
      continue;
    }
    kept.push_back(second.entries[i]);
    kept.back().lineStart -= cut;
  }
  second.entries = kept;
  {
    ni::BodiesAppender out(DataFileName, moved);
    out.Append(ni::SegmentOf(second));
    out.Finish();
  }
  for (std::size_t s = 2; s < manifest->segments.size(); ++s) {
    ni::SegmentRef ref = manifest->segments[s];
    ref.data = {ref.data.from - cut, ref.data.to - cut};
    moved.segments.push_back(ref);
  }
  const int dataFd = ::open(DataFileName, O_RDONLY);
  moved.data = ni::IdentityOf(dataFd, DataFileName, std::filesystem::file_size(DataFileName));
  ::close(dataFd);
  ni::WriteManifest(DataFileName, moved);
  std::unique_ptr<ni::NameIndex> index = OpenIndex();
  ASSERT_TRUE(index);
  const auto named = NamesOf(lines, starts);
  for (const auto& [name, start] : named) {
    if (start < manifest->segments[2].data.from) continue;
    const std::vector<std::uint64_t> found = CandidatesOf(*index, name);
    EXPECT_NE(std::find(found.begin(), found.end(), start - cut), found.end());
  }
  for (const ni::SegmentContents::Entry& e : kept) {
    const auto it = std::find_if(named.begin(), named.end(), [&](const auto& n) { return n.second == e.lineStart + cut; });
    ASSERT_NE(it, named.end());
    const std::vector<std::uint64_t> found = CandidatesOf(*index, it->first);
    EXPECT_NE(std::find(found.begin(), found.end(), e.lineStart), found.end());
  }
  // The lines whose entries were dropped are no one's candidates.
  std::vector<std::uint64_t> all;
  ASSERT_TRUE(index->PrefixCandidates("", 1 << 20, all));
  for (std::uint64_t d : dropped) EXPECT_EQ(std::find(all.begin(), all.end(), d), all.end()) << d;
}

TEST(NameIndex, AnAppendedSegmentJoinsTheIndexOverWhatAStoppedWriterLeftInTheBodies) {
  testing_support::ScratchDir scratch;
  std::vector<std::string> lines = SomeVolumes(2, 100);
  WriteData(lines);
  ni::Rebuild(DataFileName, 0);
  std::unique_ptr<ni::Manifest> manifest = ni::ReadManifest(DataFileName);
  ASSERT_TRUE(manifest);
  const std::string bodiesPath = catalogue::NameIndexPathOf(DataFileName);
  struct stat st {};
  ASSERT_EQ(::stat(bodiesPath.c_str(), &st), 0);
  const ino_t inode = st.st_ino;
  // A writer stopped after writing a body the manifest never named.
  {
    const int fd = ::open(bodiesPath.c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(::write(fd, "garbage", 7), 7);
    ::close(fd);
  }
  // The appender's lines: those it wrote and the names it knows.
  const std::uint64_t before = std::filesystem::file_size(DataFileName);
  std::string added;
  std::vector<std::string> names;
  std::vector<ni::NamedLine> named;
  for (int i = 0; i < 50; ++i) names.push_back("NEW" + std::to_string(i) + ".txt");
  for (int i = 0; i < 50; ++i) {
    named.push_back({names[static_cast<std::size_t>(i)], before + added.size()});
    added += Written("0020", i ? "\x18" : "\\NEW\\", names[static_cast<std::size_t>(i)]);
  }
  WriteFile(DataFileName, ReadFile(DataFileName) + added);
  const std::vector<ni::BuiltSegment> segments = ni::SegmentsOfLines(named, before, before + added.size(), 700);
  ASSERT_GT(segments.size(), 1u);
  {
    ni::BodiesAppender out(DataFileName, *manifest);
    EXPECT_FALSE(out.fresh());
    for (const ni::BuiltSegment& s : segments) out.Append(s);
    out.Finish();
  }
  const int fd = ::open(DataFileName, O_RDONLY);
  manifest->data = ni::IdentityOf(fd, DataFileName, before + added.size());
  ::close(fd);
  ni::WriteManifest(DataFileName, *manifest);
  ASSERT_EQ(::stat(bodiesPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);  // appended to, not made anew
  EXPECT_FALSE(testing_support::Exists(catalogue::NameIndexWorkPathOf(catalogue::NameIndexManifestPathOf(DataFileName))));
  std::unique_ptr<ni::NameIndex> index = OpenIndex();
  ASSERT_TRUE(index);
  for (const ni::NamedLine& line : named) {
    const std::vector<std::uint64_t> found = CandidatesOf(*index, std::string(line.name));
    EXPECT_NE(std::find(found.begin(), found.end(), line.lineStart), found.end());
  }
  EXPECT_FALSE(CandidatesOf(*index, "ReadMe.Txt").empty());
}

}  // namespace
