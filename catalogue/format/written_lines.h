// Finding the lines of interest in a run of data record lines without taking
// each line apart.
//
// The data file is a run of lines written as '"' KeyId '","' path '","' name
// '"' CR LF. Such a run is looked at 64 bytes at a time: bit masks of the
// bytes that matter (quote, comma, CR, LF, the SamePathMark) tell at once
// whether every line of the run has that form and where each line's fields
// begin. The scan then visits only the lines whose path field is a full path
// and the lines that may hold a find; the others are passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "catalogue/format/list_form.h"

namespace catalogue {

// What tells a line that may hold a find.
struct LineHints {
  // The file name ends with this text (when not empty) ...
  std::string_view nameEnds;
  // ... or, when that is empty, begins with this text (when not empty).
  std::string_view nameBegins;
  // When set (four characters), whether every line of the run has this
  // KeyId is told as well.
  std::string_view keyId;
};

// What 64 bytes of a run hold, one bit per byte.
struct WordEvents {
  // The quote that opens the path field of each line whose path field is
  // not the SamePathMark.
  std::uint64_t fullPath;
  // For each line that may hold a find, one bit inside the line after its
  // first comma: its line feed, or the quote that opens the name when only
  // `nameBegins` is given. Every line is such a line without hints.
  std::uint64_t candidates;
  // The line feed of each line.
  std::uint64_t lineEnds;
};

struct LineEvents {
  std::vector<WordEvents> words;  // one for each 64 bytes of the run
  // Where the first line that does not have the KeyId of the hints begins
  // (the size of the run when every line has it).
  std::size_t otherKeyIdAt = 0;
};

// The vector instructions the readers below may use: none (every line is
// then read on its own), AVX2 with BMI2, or AVX-512 BW (and VBMI where the
// machine has it, for FindInLines's own test of three fields).
enum class ScanLevel { Plain, Avx2, Avx512 };

// "plain", "avx2" or "avx512".
std::string_view ScanLevelName(ScanLevel level);

// The most this machine offers.
ScanLevel MachineScanLevel();

// The level the readers use now: the least of the machine's and the limit.
ScanLevel CurrentScanLevel();

// For tests and for comparing speeds: from now on the readers use at most
// `level` (never more than the machine offers), in every thread. It is meant
// to be set between scans; a scan under way meanwhile reads each run safely
// at one level or the other. The limit at the start is Avx512, so that the
// machine's own level is used.
void LimitScanLevel(ScanLevel level);

// Limits the readers to a level for as long as it lives; the limit before
// is put back after.
class ScopedScanLevel {
 public:
  explicit ScopedScanLevel(ScanLevel level);
  ~ScopedScanLevel();
  ScopedScanLevel(const ScopedScanLevel&) = delete;
  ScopedScanLevel& operator=(const ScopedScanLevel&) = delete;

 private:
  ScanLevel before_;
};

// True when the level in use lets ClassifyWrittenLines and FindInLines
// read lines in bulk; without it every line is read on its own (they
// then tell that no run is written).
bool CanClassifyLines();

// `size` bytes at `data`, a run of whole lines from a line start to just
// after a line feed; nothing after the run is read. False
// when some line of the run is not in the written form, which leaves the
// events undefined; the run is then to be read line by line.
bool ClassifyWrittenLines(const char* data, std::size_t size, const LineHints& hints, LineEvents& events);

// What a search of a run for a literal (FindInLines) proves of its lines
// on the way.
enum class LineProof {
  // Every line is in the written form: what a copy that keeps a line's
  // bytes in place of its fields needs.
  Written,
  // Every line has at least three fields by the list-form rules, and so
  // less work (on machines with AVX-512 but without its VBMI byte permutes,
  // and below ScanLevel::Avx2, the written form is proven). A scan that
  // looks only for a literal then reads each line it finds the literal in,
  // and each line it walks back over, by the list-form rules, knowing that
  // none of the lines it passes over is too short.
  ThreeFields,
  // Nothing: the lines are known to have three fields each, as a kept
  // proof of the file tells (see line_proof.h), and no line's form is
  // looked at.
  Known,
};

enum class RunLines {
  Found,     // the lines are as proven; `at` holds every place
  Unproven,  // some line may not be
  TooMany,   // more than `limit` places (the lines are not known)
};

// The running sums of the 8-byte words of a file that a reader took on its
// way through a run, for the checksum of a kept proof (ContentSum in
// line_proof.h turns them into it): lane k of row m is the word at file
// offset 8 (firstWord + 8m + k); s1 sums each lane's words, s2 its running
// sums after each row.
struct WordLanes {
  std::uint64_t firstWord = 0, rows = 0;
  std::uint64_t s1[8] = {}, s2[8] = {};
};

// What a reader sums of a run besides: `offset` is the file offset of the
// run's first byte. Once it has read the run, the words of the file that
// begin in the run's first `summedTo` bytes are those of `lanes` (none when
// it is 0); the words after are for the caller to sum.
struct RunSum {
  std::uint64_t offset = 0;
  WordLanes lanes;
  std::size_t summedTo = 0;
};

// Where in a run (as for ClassifyWrittenLines) `literal` begins (with
// `ignoreCase`, the letters A to Z in either case), and whether every line
// of it is what `proof` says. Cheaper than ClassifyWrittenLines: it tells
// nothing of where the lines are. The places found are appended to `at` in
// order; past `limit` of them the search stops. With a `keyId` of four
// characters and `otherKeyIdAt` (not with LineProof::Known), it also tells
// where the first line that does not begin with '"' KeyId '"' begins (the
// size of the run when every line does; only when every line is proven).
// Unproven wherever CanClassifyLines does not hold. With LineProof::Known
// and `sum`, the words of the run are summed in the same pass, as far as the
// level in use lets it (with AVX-512), so that the bytes are read once
// (`sum` is undefined unless Found).
RunLines FindInLines(LineProof proof, const char* data, std::size_t size, std::string_view literal,
                     bool ignoreCase, std::size_t limit, std::vector<std::size_t>& at, std::string_view keyId = {},
                     std::size_t* otherKeyIdAt = nullptr, RunSum* sum = nullptr);

// The three fields of a line as the writers write it.
struct WrittenFields {
  std::string_view keyId, pathField, name;
};

// A line as the writers write it: '"' KeyId '","' path '","' name '"' CR,
// with no double quote inside a field. `line` is without its line feed.
// This is the one test of the written form of a single line: the list-form
// rules read the same three fields from any line it accepts, so such a line
// can be copied in place of its fields, and its fields taken by their
// quotes alone.
inline bool ReadWrittenLine(std::string_view line, WrittenFields& f) {
  const char* p = line.data();
  const std::size_t n = line.size();
  if (n < 9 || p[0] != '"' || p[n - 1] != '\r' || p[n - 2] != '"') return false;
  const char* end = p + n - 2;
  const char* q1 = static_cast<const char*>(std::memchr(p + 1, '"', static_cast<std::size_t>(end - p - 1)));
  if (!q1 || end - q1 < 3 || q1[1] != ',' || q1[2] != '"') return false;
  const char* q2 = static_cast<const char*>(std::memchr(q1 + 3, '"', static_cast<std::size_t>(end - q1 - 3)));
  if (!q2 || end - q2 < 3 || q2[1] != ',' || q2[2] != '"') return false;
  if (std::memchr(q2 + 3, '"', static_cast<std::size_t>(end - q2 - 3))) return false;
  f.keyId = std::string_view(p + 1, static_cast<std::size_t>(q1 - p - 1));
  f.pathField = std::string_view(q1 + 3, static_cast<std::size_t>(q2 - q1 - 3));
  f.name = std::string_view(q2 + 3, static_cast<std::size_t>(end - q2 - 3));
  return true;
}

// A line already proven to be in the written form (ReadWrittenLine, or
// ClassifyWrittenLines for its run), from its opening quote to its
// line feed: the fields are told by the places of its quotes alone.
inline void ReadProvenWrittenLine(const char* line, const char* lf, WrittenFields& f) {
  const char* key = line + 1;
  const char* keyClose = key;
  while (*keyClose != '"') ++keyClose;
  const char* path = keyClose + 3;
  const char* pathClose = path;
  while (*pathClose != '"') ++pathClose;
  const char* name = pathClose + 3;
  f.keyId = std::string_view(key, static_cast<std::size_t>(keyClose - key));
  f.pathField = std::string_view(path, static_cast<std::size_t>(pathClose - path));
  f.name = std::string_view(name, static_cast<std::size_t>(lf - 2 - name));
}

// The three fields of any record line, as the record reader reads them: the
// written form where the line has it, the list-form rules otherwise.
// `line` is without its line feed. MissingField for a line of fewer than
// three fields.
inline void ReadRecordFields(std::string_view line, WrittenFields& f) {
  if (ReadWrittenLine(line, f)) return;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  ListLine fields(line);
  f.keyId = fields.ReadText();
  f.pathField = fields.ReadText();
  f.name = fields.ReadText();
}

}  // namespace catalogue
