// The name index over any data file and any index files beside it.
//
// Built from the data (the first byte odd): every record line inside a
// segment is a candidate of its name in any case and of its name's
// beginnings, the index just built is trusted, each segment read back
// makes the same body, and after a bit of the bodies is changed a lookup
// fails or still gives every line of its name.
// Planted (the first byte even): a manifest made of the input's numbers for
// the data file as it is (its identity and sums made to hold, so that the
// segment table and the bodies are what is tried), or the input's bytes as
// the manifest; whatever is trusted answers only with candidates inside its
// segments, in order, and never reads out of bounds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/format/written_lines.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/name_index.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace ni = catalogue::name_index;
using catalogue::DataFileName;

struct Line {
  std::uint64_t start;
  std::string name;
  bool fields;  // three fields or more
};

// The lines after the header that end with a line feed, with their names
// as the scan reads them.
std::vector<Line> LinesOf(const std::string& data) {
  std::vector<Line> lines;
  std::size_t at = data.find('\n');
  if (at == std::string::npos) return lines;
  for (++at; at < data.size();) {
    const std::size_t lf = data.find('\n', at);
    if (lf == std::string::npos) break;
    catalogue::WrittenFields f;
    Line line{at, {}, true};
    try {
      catalogue::ReadRecordFields(std::string_view(data).substr(at, lf - at), f);
      line.name = std::string(f.name);
    } catch (const catalogue::MissingField&) {
      line.fields = false;
    }
    lines.push_back(line);
    at = lf + 1;
  }
  return lines;
}

bool Inside(const std::vector<ni::Range>& segments, std::uint64_t at) {
  return std::any_of(segments.begin(), segments.end(),
                     [at](const ni::Range& s) { return at >= s.from && at < s.to; });
}

std::unique_ptr<ni::NameIndex> OpenIndex(const std::string& data) {
  const int fd = ::open(DataFileName, O_RDONLY | O_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  std::unique_ptr<ni::NameIndex> index = ni::NameIndex::Open(DataFileName, fd, data.size());
  ::close(fd);
  return index;
}

// What any trusted index must hold to, whatever its bodies say.
void CheckAnswers(const ni::NameIndex& index, const std::vector<Line>& lines) {
  const std::vector<ni::Range> segments = index.Segments();
  for (std::size_t i = 1; i < segments.size(); ++i) FUZZ_CHECK(segments[i - 1].to <= segments[i].from);
  std::vector<std::string> asked = {"", "A", "README.TXT"};
  for (std::size_t i = 0; i < lines.size() && i < 16; ++i) asked.push_back(lines[i].name);
  for (const std::string& name : asked) {
    for (std::size_t s = 0; s < segments.size(); ++s) {
      std::vector<std::uint64_t> found;
      if (index.SegmentCandidates(s, name, found)) {
        FUZZ_CHECK(std::is_sorted(found.begin(), found.end()));
        for (std::uint64_t c : found) FUZZ_CHECK(c >= segments[s].from && c < segments[s].to);
      }
      found.clear();
      if (index.SegmentPrefixCandidates(s, name, 8, found)) {
        FUZZ_CHECK(found.size() <= 8 && std::is_sorted(found.begin(), found.end()));
        for (std::uint64_t c : found) FUZZ_CHECK(c >= segments[s].from && c < segments[s].to);
      }
    }
    std::vector<std::uint64_t> found;
    if (index.PrefixCandidates(name, 64, found))
      for (std::uint64_t c : found) FUZZ_CHECK(Inside(segments, c));
  }
}

void Built(std::uint8_t choice, const std::string& data) {
  fuzz::WriteFile(DataFileName, data);
  const int threads = (choice >> 1) & 3;
  const std::uint64_t limit = 32 + static_cast<std::uint64_t>(choice >> 3) * 37;
  ni::Rebuild(DataFileName, threads, limit);
  std::unique_ptr<ni::NameIndex> index = OpenIndex(data);
  FUZZ_CHECK(index);
  const std::vector<Line> lines = LinesOf(data);
  const std::vector<ni::Range> segments = index->Segments();
  for (const Line& line : lines) {
    if (!Inside(segments, line.start)) continue;
    FUZZ_CHECK(line.fields);
    for (const std::string& asked : {line.name, catalogue::FoldName(line.name)}) {
      std::vector<std::uint64_t> found;
      FUZZ_CHECK(index->Candidates(asked, found));
      FUZZ_CHECK(std::find(found.begin(), found.end(), line.start) != found.end());
      for (std::size_t length : {0, 1, 7, 8, 9}) {
        found.clear();
        FUZZ_CHECK(index->PrefixCandidates(asked.substr(0, length), lines.size(), found));
        FUZZ_CHECK(std::find(found.begin(), found.end(), line.start) != found.end());
      }
    }
  }
  CheckAnswers(*index, lines);
  const std::string bodiesPath = catalogue::NameIndexPathOf(DataFileName);
  const std::string bodies = fuzz::ReadFile(bodiesPath);
  const int fd = ::open(bodiesPath.c_str(), O_RDONLY | O_CLOEXEC);
  for (const ni::SegmentRef& ref : index->manifest().segments) {
    ni::SegmentContents contents;
    FUZZ_CHECK(ni::ReadSegment(fd, bodiesPath, ref, contents));
    FUZZ_CHECK(ni::SegmentOf(contents).body == bodies.substr(ref.bodyAt, ref.bodyBytes));
  }
  ::close(fd);
  // A bit of the bodies changed (where, from the data's sum; the manifest
  // still holds): a lookup that reads it fails, one that does not gives
  // what it gave, so no line of its name is ever missing.
  if (bodies.empty()) return;
  const std::uint64_t pick = ni::Sum64(data.data(), data.size());
  std::string damaged = bodies;
  damaged[pick % bodies.size()] ^= static_cast<char>(1 << (pick >> 32) % 8);
  fuzz::WriteFile(bodiesPath, damaged);
  for (const Line& line : lines) {
    for (std::size_t s = 0; s < segments.size(); ++s) {
      if (line.start < segments[s].from || line.start >= segments[s].to) continue;
      std::vector<std::uint64_t> found;
      if (index->SegmentCandidates(s, line.name, found))
        FUZZ_CHECK(std::find(found.begin(), found.end(), line.start) != found.end());
      found.clear();
      if (index->SegmentPrefixCandidates(s, line.name.substr(0, 2), lines.size(), found))
        FUZZ_CHECK(std::find(found.begin(), found.end(), line.start) != found.end());
    }
  }
}

std::uint64_t Number(fuzz::Input& input, int bytes) {
  std::uint64_t n = 0;
  for (int i = 0; i < bytes; ++i) n = n << 8 | input.Byte();
  return n;
}

// The input after the choice: the data file up to a NUL, the manifest's
// length in two bytes and its bytes, then the bodies.
void Planted(std::uint8_t choice, fuzz::Input& input) {
  const std::string data(input.Piece('\0'));
  const std::size_t length = static_cast<std::size_t>(Number(input, 2));
  const std::string rest(input.Rest());
  const std::string manifestBytes = rest.substr(0, length);
  const std::string bodies = rest.substr(std::min(length, rest.size()));
  fuzz::WriteFile(DataFileName, data);
  fuzz::WriteFile(catalogue::NameIndexPathOf(DataFileName), bodies);
  if (choice & 2) {
    fuzz::WriteFile(catalogue::NameIndexManifestPathOf(DataFileName), manifestBytes);
  } else {
    // The segment table from the manifest piece's bytes, for the data file
    // and the bodies as they are.
    fuzz::Input numbers(reinterpret_cast<const std::uint8_t*>(manifestBytes.data()), manifestBytes.size());
    ni::Manifest m;
    const int fd = ::open(DataFileName, O_RDONLY | O_CLOEXEC);
    m.data = ni::IdentityOf(fd, DataFileName, Number(numbers, 2) % (data.size() + 1));
    ::close(fd);
    struct stat st {};
    FUZZ_CHECK(::stat(catalogue::NameIndexPathOf(DataFileName).c_str(), &st) == 0);
    m.bodiesDevice = static_cast<std::uint64_t>(st.st_dev);
    m.bodiesInode = static_cast<std::uint64_t>(st.st_ino);
    m.bodiesLength = std::min<std::uint64_t>(bodies.size(), Number(numbers, 2));
    while (!numbers.empty()) {
      ni::SegmentRef s;
      s.data.from = Number(numbers, 2);
      s.data.to = s.data.from + Number(numbers, 2);
      s.bodyAt = Number(numbers, 2);
      s.bodyBytes = static_cast<std::uint32_t>(Number(numbers, 2));
      s.entries = static_cast<std::uint32_t>(Number(numbers, 2));
      // Mostly a body of the size its entries make, so that its layout is
      // what is tried.
      if (Number(numbers, 1) % 4 != 0) s.bodyBytes = static_cast<std::uint32_t>(ni::BodyBytes(s.entries));
      if (s.bodyAt <= bodies.size() && s.bodyBytes <= bodies.size() - s.bodyAt)
        s.bodySum = ni::Sum64(bodies.data() + s.bodyAt, s.bodyBytes);
      m.segments.push_back(s);
    }
    ni::WriteManifest(DataFileName, m);
  }
  std::unique_ptr<ni::NameIndex> index = OpenIndex(data);
  if (!index) return;
  CheckAnswers(*index, LinesOf(data));
  const std::string bodiesPath = catalogue::NameIndexPathOf(DataFileName);
  const int fd = ::open(bodiesPath.c_str(), O_RDONLY | O_CLOEXEC);
  for (const ni::SegmentRef& ref : index->manifest().segments) {
    ni::SegmentContents contents;
    if (!ni::ReadSegment(fd, bodiesPath, ref, contents)) continue;
    for (const ni::SegmentContents::Entry& e : contents.entries)
      FUZZ_CHECK(e.lineStart >= ref.data.from && e.lineStart < ref.data.to);
    ni::SegmentOf(contents);
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::EnterScratchFolder();
  fuzz::Input input(data, size);
  const std::uint8_t choice = input.Byte();
  if (choice & 1)
    Built(choice, std::string(input.Rest()));
  else
    Planted(choice, input);
  return 0;
}
