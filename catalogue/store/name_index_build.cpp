// Building the name index's segments from the data file's lines, and
// rebuilding the whole index (name_index.h).
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "catalogue/format/list_form.h"
#include "catalogue/format/written_lines.h"
#include "catalogue/io/file_layer.h"
#include "catalogue/io/line_pieces.h"
#include "catalogue/store/name_index.h"
#include "catalogue/store/name_index_body.h"

namespace catalogue::name_index {


namespace {

// The segments of lines given one by one in file order, cut at line
// starts into segments of at most `limit` bytes; a line longer than that
// alone is left out (a gap). Only the 12 bytes of each line's entry are
// kept, not its name.
class Cutter {
 public:
  Cutter(std::uint64_t limit, std::vector<BuiltSegment>& out, std::size_t expect = 0) : limit_(limit), out_(out) {
    entries_.reserve(expect);
  }
  // The line [start, end) of the file name `name`.
  void Line(std::string_view name, std::uint64_t start, std::uint64_t end) {
    if (!entries_.empty() && end - from_ > limit_) Close();
    if (entries_.empty()) {
      if (end - start > limit_) return;
      from_ = start;
    }
    entries_.push_back(detail::EntryOf(name, static_cast<std::uint32_t>(start - from_)));
    to_ = end;
  }
  // The segment of the lines since the last one, if any.
  void Close() {
    if (entries_.empty()) return;
    out_.push_back(detail::MakeSegment(Range{from_, to_}, entries_));
    entries_.clear();
  }

 private:
  std::uint64_t limit_;
  std::vector<BuiltSegment>& out_;
  std::vector<detail::SortedEntry> entries_;
  std::uint64_t from_ = 0, to_ = 0;
};

// Hands `cut` the whole lines of `data`, `size` bytes of the data file from
// `from` on, taken apart as the scan takes them; returns the bytes of them
// (up to just after the last line feed), or nothing when some line has
// fewer than three fields.
std::optional<std::size_t> CutLines(const char* data, std::size_t size, std::uint64_t from, Cutter& cut) {
  std::size_t p = 0;
  WrittenFields fields;
  while (p < size) {
    const char* lf = static_cast<const char*>(std::memchr(data + p, '\n', size - p));
    if (!lf) break;
    const std::size_t end = static_cast<std::size_t>(lf - data);
    const std::string_view line(data + p, end - p);
    if (!ReadWrittenLine(line, fields)) {
      try {
        ReadRecordFields(line, fields);
      } catch (const MissingField&) {
        return std::nullopt;
      }
    }
    cut.Line(fields.name, from + p, from + end + 1);
    p = end + 1;
  }
  return p;
}

// The offset just after the first line feed at or after `at`, before `to`;
// `to` when there is none.
std::uint64_t NextLineStart(const ReadData& read, std::uint64_t at, std::uint64_t to) {
  std::unique_ptr<char[]> block(new char[64 << 10]);
  while (at < to) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(64 << 10, to - at));
    const std::size_t got = read(at, block.get(), want);
    if (got == 0) break;
    if (const void* lf = std::memchr(block.get(), '\n', got))
      return at + static_cast<std::uint64_t>(static_cast<const char*>(lf) - block.get()) + 1;
    at += got;
  }
  return to;
}

// Just after the last line feed in [from, to); `from` when there is none.
std::uint64_t LastLineEnd(const ReadData& read, std::uint64_t from, std::uint64_t to) {
  std::unique_ptr<char[]> block(new char[64 << 10]);
  while (to > from) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(64 << 10, to - from));
    const std::uint64_t at = to - want;
    if (read(at, block.get(), want) != want) return from;
    if (const void* lf = memrchr(block.get(), '\n', want))
      return at + static_cast<std::uint64_t>(static_cast<const char*>(lf) - block.get()) + 1;
    to = at;
  }
  return from;
}

// The data of a piece is read this much at a time, so that a piece's work
// holds its entries (12 bytes a line) and this, not the piece's bytes.
constexpr std::size_t ReadBytes = 1 << 20;

struct Piece {
  std::vector<BuiltSegment> segments;
};

}  // namespace

std::vector<BuiltSegment> BuildSegments(const char* data, std::size_t size, std::uint64_t from,
                                        std::uint64_t limit) {
  std::vector<BuiltSegment> out;
  Cutter cut(limit, out, std::min<std::uint64_t>(size, limit) / 24);
  if (!CutLines(data, size, from, cut)) return {};
  cut.Close();
  return out;
}

std::vector<BuiltSegment> SegmentsOfLines(const std::vector<NamedLine>& lines, std::uint64_t from,
                                          std::uint64_t to, std::uint64_t limit) {
  std::vector<BuiltSegment> out;
  if (!lines.empty() && lines.front().lineStart < from) return out;
  Cutter cut(limit, out, std::min<std::size_t>(lines.size(), limit / 16));
  for (std::size_t i = 0; i < lines.size(); ++i)
    cut.Line(lines[i].name, lines[i].lineStart, i + 1 < lines.size() ? lines[i + 1].lineStart : to);
  cut.Close();
  return out;
}

void BuildRange(const ReadData& read, std::uint64_t from, std::uint64_t to, int threads,
                const std::function<void(BuiltSegment&&)>& take, std::uint64_t limit) {
  // Pieces a little under the limit, so that each is mostly one segment.
  const std::uint64_t step = std::max<std::uint64_t>(1, limit - limit / 64);
  LinePieces<Piece> pieces(
      from, to, step, [&](std::uint64_t at) { return NextLineStart(read, at, to); }, threads,
      static_cast<std::size_t>(threads + 2),
      [&](const LinePieces<Piece>::Piece& at, std::unique_ptr<Piece> piece) {
        if (!piece) piece = std::make_unique<Piece>();
        piece->segments.clear();
        const std::uint64_t start = at.From(), end = std::max(start, at.To());
        // Read a megabyte at a time; a line longer than what is held makes
        // the buffer grow to hold it whole (at most the piece).
        thread_local std::string buffer;
        buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(ReadBytes, end - start)));
        Cutter cut(limit, piece->segments, static_cast<std::size_t>(std::min(limit, end - start) / 24));
        std::size_t held = 0;
        for (std::uint64_t at = start; at < end;) {
          if (held == buffer.size()) buffer.resize(std::min<std::uint64_t>(2 * buffer.size(), end - start));
          const std::size_t want =
              static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size() - held, end - (at + held)));
          const std::size_t got = read(at + held, buffer.data() + held, want);
          held += got;
          const std::optional<std::size_t> used = CutLines(buffer.data(), held, at, cut);
          if (!used) {
            piece->segments.clear();
            return piece;
          }
          if (got == 0 || at + held >= end) break;
          std::memmove(buffer.data(), buffer.data() + *used, held - *used);
          held -= *used;
          at += *used;
        }
        cut.Close();
        if (buffer.size() > ReadBytes) std::string().swap(buffer);
        return piece;
      });
  for (std::unique_ptr<Piece> piece = pieces.Next(); piece; piece = pieces.Next(std::move(piece)))
    for (BuiltSegment& segment : piece->segments) take(std::move(segment));
}

RebuildReport Rebuild(const std::string& dataPath, int dataFd, std::uint64_t length, int threads,
                      std::uint64_t limit) {
  const ReadData read = ReadThrough(dataFd, dataPath);
  RebuildReport report;
  report.dataBytes = length;
  const std::uint64_t dataStart = NextLineStart(read, 0, length);
  const std::uint64_t covered = LastLineEnd(read, dataStart, length);
  Manifest manifest;
  BodiesAppender bodies(dataPath, manifest, true);
  std::uint64_t indexed = 0;
  BuildRange(read, dataStart, covered, threads, [&](BuiltSegment&& segment) {
    report.records += segment.entries;
    indexed += segment.data.to - segment.data.from;
    bodies.Append(segment);
  }, limit);
  bodies.Finish();
  manifest.data = IdentityOf(dataFd, dataPath, covered);
  WriteManifest(dataPath, manifest);
  report.segments = manifest.segments.size();
  report.covered = covered;
  report.gaps = covered - dataStart - indexed;
  struct stat st {};
  if (file_layer::LStat(NameIndexPathOf(dataPath), st) == 0) report.indexBytes += static_cast<std::uint64_t>(st.st_size);
  if (file_layer::LStat(NameIndexManifestPathOf(dataPath), st) == 0)
    report.indexBytes += static_cast<std::uint64_t>(st.st_size);
  return report;
}

RebuildReport Rebuild(const std::string& dataPath, int threads, std::uint64_t limit) {
  const int fd = file_layer::Open(dataPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileError("open", dataPath);
  struct stat st {};
  if (file_layer::FStat(fd, st, dataPath) != 0) {
    const int saved = errno;
    file_layer::Close(fd, dataPath);
    errno = saved;
    throw FileError("read", dataPath);
  }
  try {
    RebuildReport report = Rebuild(dataPath, fd, static_cast<std::uint64_t>(st.st_size), threads, limit);
    file_layer::Close(fd, dataPath);
    return report;
  } catch (...) {
    file_layer::Close(fd, dataPath);
    throw;
  }
}

}  // namespace catalogue::name_index
