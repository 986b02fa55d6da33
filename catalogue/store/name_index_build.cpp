// Building the name index's segments from the data file's lines, and
// rebuilding the whole index (name_index.h).
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "catalogue/format/list_form.h"
#include "catalogue/format/written_lines.h"
#include "catalogue/io/file_layer.h"
#include "catalogue/io/line_pieces.h"
#include "catalogue/store/name_index.h"
#include "catalogue/store/name_index_body.h"

namespace catalogue::name_index {


namespace {

// A record line of a run: its name and where it begins and ends (just
// after its line feed, or the next line's start).
struct LineOfRun {
  std::string_view name;
  std::uint64_t start = 0, end = 0;
};

// The segment of the lines [first, last) of `lines`, over [data.from,
// data.to).
BuiltSegment SegmentOfLines(const LineOfRun* first, const LineOfRun* last, Range data) {
  std::vector<detail::SortedEntry> entries(static_cast<std::size_t>(last - first));
  for (std::size_t i = 0; i < entries.size(); ++i)
    entries[i] = detail::EntryOf(first[i].name, static_cast<std::uint32_t>(first[i].start - data.from));
  return detail::MakeSegment(data, entries);
}

// The lines of a run cut into segments of at most `limit` bytes at line
// starts; a line longer than that alone is left out (a gap).
std::vector<BuiltSegment> CutIntoSegments(const std::vector<LineOfRun>& lines, std::uint64_t limit) {
  std::vector<BuiltSegment> out;
  std::size_t first = 0;
  auto close = [&](std::size_t last) {
    if (last > first)
      out.push_back(SegmentOfLines(lines.data() + first, lines.data() + last,
                                   Range{lines[first].start, lines[last - 1].end}));
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].end - lines[first].start <= limit) continue;
    close(i);
    first = i;
    if (lines[i].end - lines[i].start > limit) first = i + 1;
  }
  close(lines.size());
  return out;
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

struct Piece {
  std::string bytes;
  std::vector<BuiltSegment> segments;
};


}  // namespace

std::vector<BuiltSegment> BuildSegments(const char* data, std::size_t size, std::uint64_t from,
                                        std::uint64_t limit) {
  std::vector<LineOfRun> lines;
  lines.reserve(size / 24);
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
        return {};
      }
    }
    lines.push_back({fields.name, from + p, from + end + 1});
    p = end + 1;
  }
  return CutIntoSegments(lines, limit);
}

std::vector<BuiltSegment> SegmentsOfLines(const std::vector<NamedLine>& lines, std::uint64_t from,
                                          std::uint64_t to, std::uint64_t limit) {
  std::vector<LineOfRun> run(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    run[i] = {lines[i].name, lines[i].lineStart, i + 1 < lines.size() ? lines[i + 1].lineStart : to};
  if (!run.empty() && run.front().start < from) return {};
  return CutIntoSegments(run, limit);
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
        const std::uint64_t start = at.From(), end = std::max(start, at.To());
        piece->bytes.resize(static_cast<std::size_t>(end - start));
        const std::size_t got = read(start, piece->bytes.data(), piece->bytes.size());
        piece->segments = BuildSegments(piece->bytes.data(), got, start, limit);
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
