#include "catalogue/change/index_upkeep.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "catalogue/format/list_form.h"
#include "catalogue/io/file_layer.h"
#include "catalogue/store/commit.h"
#include "catalogue/store/line_proof.h"

namespace catalogue {

namespace {

std::atomic<bool> keepIndex{true};

// Below this many bytes the index is built in the calling thread; above
// it, on as many threads as the deletion copy scans with.
constexpr std::uint64_t BytesPerThread = 8 << 20;
constexpr unsigned MaxThreads = 8;

int ThreadsFor(std::uint64_t bytes) {
  if (bytes < BytesPerThread) return 0;
  return static_cast<int>(std::min<unsigned>(MaxThreads, std::max(1u, std::thread::hardware_concurrency())));
}

// More small segments than this, side by side, are merged; a segment is
// small below a quarter of the most one may cover.
constexpr std::size_t MergeAbove = 64;
constexpr std::uint64_t SmallSegmentBytes = name_index::SegmentLimitBytes / 4;

// The data file open for reading, with its status and a reader of its bytes.
class DataFile {
 public:
  explicit DataFile(const std::string& path) : path_(path) {
    fd_ = file_layer::Open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) throw FileError("open", path);
    if (file_layer::FStat(fd_, st_, path) != 0 || !S_ISREG(st_.st_mode)) {
      file_layer::Close(fd_, path);
      throw FileError("examine", path);
    }
  }
  ~DataFile() { file_layer::Close(fd_, path_); }
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  int fd() const { return fd_; }
  const struct stat& status() const { return st_; }
  std::uint64_t size() const { return static_cast<std::uint64_t>(st_.st_size); }
  name_index::ReadData reader() const { return name_index::ReadThrough(fd_, path_); }
  // Whether the index of `manifest` holds for this file, of which `length`
  // bytes count.
  bool Holds(const name_index::Manifest& manifest, std::uint64_t length) const {
    return name_index::ManifestHolds(manifest, path_, FileVersion::Of(st_), length, reader());
  }

 private:
  std::string path_;
  int fd_ = -1;
  struct stat st_ {};
};

// The manifest of the index of `data` (at `path`) when it holds for the
// first `length` bytes, else nothing.
std::unique_ptr<name_index::Manifest> HoldingManifest(const std::string& path, const DataFile& data,
                                                      std::uint64_t length) {
  std::unique_ptr<name_index::Manifest> manifest = name_index::ReadManifest(path);
  if (manifest && !data.Holds(*manifest, length)) manifest.reset();
  return manifest;
}

// Where the first line after the header line begins; past the end when the
// header line has no line end.
std::uint64_t DataStart(const DataFile& data) {
  const name_index::ReadData read = data.reader();
  char buffer[4096];
  for (std::uint64_t at = 0; at < data.size();) {
    const std::size_t got = read(at, buffer, sizeof buffer);
    if (got == 0) break;
    if (const void* lf = std::memchr(buffer, '\n', got))
      return at + static_cast<std::uint64_t>(static_cast<const char*>(lf) - buffer) + 1;
    at += got;
  }
  return data.size() + 1;
}

// A body file opened for reading segments out of it.
class BodiesReader {
 public:
  explicit BodiesReader(const std::string& dataPath) : path_(NameIndexPathOf(dataPath)) {
    fd_ = file_layer::Open(path_, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) throw FileError("open", path_);
  }
  ~BodiesReader() { file_layer::Close(fd_, path_); }
  BodiesReader(const BodiesReader&) = delete;
  BodiesReader& operator=(const BodiesReader&) = delete;

  bool Read(const name_index::SegmentRef& ref, name_index::SegmentContents& into) const {
    return name_index::ReadSegment(fd_, path_, ref, into);
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// The pieces of an offset map as a copy of `copied` bytes left them.
class Pieces {
 public:
  Pieces(const OffsetMap& map, std::uint64_t copied) : map_(map), copied_(copied) {}

  // The piece that holds the old offset `at`, or -1.
  std::ptrdiff_t At(std::uint64_t at) const {
    auto after = std::upper_bound(map_.begin(), map_.end(), at,
                                  [](std::uint64_t a, const KeptBytes& piece) { return a < piece.oldFrom; });
    if (after == map_.begin()) return -1;
    const std::ptrdiff_t i = std::prev(after) - map_.begin();
    return at < map_[static_cast<std::size_t>(i)].oldTo ? i : -1;
  }
  // Whether some piece keeps a byte of the old range [from, to).
  bool Keeps(std::uint64_t from, std::uint64_t to) const {
    auto after = std::upper_bound(map_.begin(), map_.end(), from,
                                  [](std::uint64_t a, const KeptBytes& piece) { return a < piece.oldFrom; });
    if (after != map_.begin() && std::prev(after)->oldTo > from) return true;
    return after != map_.end() && after->oldFrom < to;
  }
  const KeptBytes& operator[](std::ptrdiff_t i) const { return map_[static_cast<std::size_t>(i)]; }
  // The length of piece `i` in the new file.
  std::uint64_t NewLength(std::ptrdiff_t i) const {
    const std::size_t next = static_cast<std::size_t>(i) + 1;
    return (next < map_.size() ? map_[next].newFrom : copied_) - map_[static_cast<std::size_t>(i)].newFrom;
  }
  // Whether piece `i` holds its bytes as they were (a run copied as it
  // stands), so that offsets inside it move by one amount.
  bool AsItStands(std::ptrdiff_t i) const { return NewLength(i) == (*this)[i].oldTo - (*this)[i].oldFrom; }
  std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(map_.size()); }
  // Where the old line [start, end), which piece `i` holds, ends in the new
  // file; nothing when the line is not one the copy kept whole in one piece.
  std::optional<std::uint64_t> NewEnd(std::ptrdiff_t i, std::uint64_t start, std::uint64_t end) const {
    if (start < (*this)[i].oldFrom || end > (*this)[i].oldTo) return std::nullopt;
    if (end < (*this)[i].oldTo) {
      if (!AsItStands(i)) return std::nullopt;
      return (*this)[i].newFrom + (end - (*this)[i].oldFrom);
    }
    return (*this)[i].newFrom + NewLength(i);
  }

 private:
  const OffsetMap& map_;
  std::uint64_t copied_;
};

// The segment `contents` rewritten for the lines the copy kept; false when
// none stayed or the lines do not map as whole lines. The entries are in
// line order, as the pieces are: one walk through both.
bool MapSegment(name_index::SegmentContents& contents, const Pieces& pieces) {
  std::size_t kept = 0;
  std::uint64_t newFrom = 0, newTo = 0;
  std::ptrdiff_t piece = pieces.At(contents.entries.empty() ? 0 : contents.entries.front().lineStart);
  if (piece < 0) piece = 0;
  for (std::size_t k = 0; k < contents.entries.size(); ++k) {
    const std::uint64_t start = contents.entries[k].lineStart;
    while (piece < pieces.size() && pieces[piece].oldTo <= start) ++piece;
    if (piece == pieces.size() || pieces[piece].oldFrom > start) continue;  // left out
    const std::uint64_t end =
        k + 1 < contents.entries.size() ? contents.entries[k + 1].lineStart : contents.data.to;
    const std::optional<std::uint64_t> newEnd = pieces.NewEnd(piece, start, end);
    if (!newEnd) return false;
    const std::uint64_t newStart = pieces[piece].newFrom + (start - pieces[piece].oldFrom);
    if (kept == 0) newFrom = newStart;
    // It keeps its place in the body's order of names (those left out
    // are marked as of no line there).
    contents.entries[kept] = contents.entries[k];
    contents.entries[kept++].lineStart = newStart;
    newTo = *newEnd;
  }
  if (kept == 0) return false;
  contents.entries.resize(kept);
  contents.data = {newFrom, newTo};
  return true;
}

// The ranges of [from, to) outside the segments.
std::vector<name_index::Range> Gaps(const std::vector<name_index::SegmentRef>& segments, std::uint64_t from,
                                    std::uint64_t to) {
  std::vector<name_index::Range> gaps;
  std::uint64_t at = from;
  for (const name_index::SegmentRef& s : segments) {
    if (s.data.from > at) gaps.push_back({at, std::min(s.data.from, to)});
    at = std::max(at, s.data.to);
  }
  if (to > at) gaps.push_back({at, to});
  std::erase_if(gaps, [](const name_index::Range& r) { return r.to <= r.from; });
  return gaps;
}

// Runs [first, last) of neighbouring small segments (indexes into
// `segments`) to merge, each at most as large as one segment may be; none
// while there are few.
std::vector<std::pair<std::size_t, std::size_t>> MergeRuns(const std::vector<name_index::SegmentRef>& segments) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  auto small = [](const name_index::SegmentRef& s) { return s.data.to - s.data.from < SmallSegmentBytes; };
  if (static_cast<std::size_t>(std::count_if(segments.begin(), segments.end(), small)) <= MergeAbove) return runs;
  for (std::size_t i = 0; i < segments.size();) {
    std::size_t j = i + 1;
    if (small(segments[i]))
      while (j < segments.size() && small(segments[j]) && segments[j].data.from == segments[j - 1].data.to &&
             segments[j].data.to - segments[i].data.from <= name_index::SegmentLimitBytes)
        ++j;
    if (j - i > 1) runs.emplace_back(i, j);
    i = j;
  }
  return runs;
}

// BringUpToDate with the index of `data` trusted: `manifest`. Segments to
// merge are left out of the table and so become a gap, built anew from the
// data with the gaps beside them (a body keeps too few bits of its keys to
// be joined with another).
void Refresh(const std::string& dataPath, const DataFile& data, const name_index::Manifest& manifest) {
  const std::uint64_t length = data.size();
  const auto runs = MergeRuns(manifest.segments);
  std::vector<bool> merged(manifest.segments.size(), false);
  std::uint64_t live = 0, mergedBytes = 0;
  for (const name_index::SegmentRef& s : manifest.segments) live += s.bodyBytes;
  for (const auto& [first, last] : runs)
    for (std::size_t i = first; i < last; ++i) {
      merged[i] = true;
      mergedBytes += manifest.segments[i].bodyBytes;
    }
  const std::uint64_t dead = manifest.bodiesLength > live ? manifest.bodiesLength - live : 0;
  // A new bodies file when, after the merges, the dead bodies would come
  // to more than their share of the live ones left.
  const bool compact = (dead + mergedBytes) * DeadBodiesShareOfLive > live - mergedBytes;

  name_index::Manifest next = manifest;
  std::unique_ptr<name_index::BodiesAppender> bodies;
  bool changed = false;
  auto append = [&](const name_index::BuiltSegment& segment) {
    if (!bodies) bodies = std::make_unique<name_index::BodiesAppender>(dataPath, next);
    bodies->Append(segment);
    changed = true;
  };
  next.segments.clear();
  if (compact) {
    // Each segment kept is copied into the new bodies file; one that cannot
    // be read becomes a gap.
    const BodiesReader old(dataPath);
    bodies = std::make_unique<name_index::BodiesAppender>(dataPath, next, true);
    changed = true;
    for (std::size_t i = 0; i < manifest.segments.size(); ++i) {
      name_index::SegmentContents contents;
      if (!merged[i] && old.Read(manifest.segments[i], contents)) append(name_index::SegmentOf(contents));
    }
  } else {
    for (std::size_t i = 0; i < manifest.segments.size(); ++i)
      if (!merged[i]) next.segments.push_back(manifest.segments[i]);
  }

  const std::uint64_t start = DataStart(data);
  if (start <= length) {
    const name_index::ReadData read = name_index::ReadThrough(data.fd(), dataPath);
    for (const name_index::Range& gap : Gaps(next.segments, start, length))
      name_index::BuildRange(read, gap.from, gap.to, ThreadsFor(gap.to - gap.from),
                             [&](name_index::BuiltSegment&& segment) { append(segment); });
  }
  if (!changed) return;
  bodies->Finish();
  next.data = name_index::IdentityOf(data.fd(), dataPath, length);
  name_index::WriteManifest(dataPath, next);
}

}  // namespace

void KeepNameIndex(bool keep) { keepIndex = keep; }
bool NameIndexKept() { return keepIndex; }

IndexUpkeep::IndexUpkeep(std::string dataPath) : dataPath_(std::move(dataPath)) {}

IndexUpkeep::~IndexUpkeep() {
  if (building_.thread.joinable()) building_.thread.join();
  try {
    bodies_.reset();
  } catch (...) {
  }
}

void IndexUpkeep::Release() noexcept {
  gathering_ = false;
  if (building_.thread.joinable()) building_.thread.join();
  building_ = {};
  names_ = {};
  lines_ = {};
  try {
    bodies_.reset();
  } catch (...) {
  }
}

void IndexUpkeep::Fail() noexcept {
  failed_ = true;
  Release();
}

void IndexUpkeep::OpenBodies() {
  if (!bodies_) bodies_ = std::make_unique<name_index::BodiesAppender>(dataPath_, *next_);
}

void IndexUpkeep::BeginAppend(std::uint64_t committed, std::uint64_t start) {
  if (!NameIndexKept()) return;
  try {
    const DataFile data(dataPath_);
    next_ = HoldingManifest(dataPath_, data, committed);
    if (!next_) return;
    appending_ = gathering_ = true;
    pieceFrom_ = end_ = start;
  } catch (const std::exception&) {
    Fail();
  }
}

void IndexUpkeep::BeforeCopy() {
  if (!NameIndexKept()) return;
  try {
    const DataFile data(dataPath_);
    next_ = HoldingManifest(dataPath_, data, data.size());
  } catch (const std::exception&) {
    Fail();
  }
}

void IndexUpkeep::Copied(const OffsetMap& map, const ListWriter& out) {
  if (!Moves()) return;
  struct stat st {};
  // What the copy wrote: the bytes written out and those still buffered.
  if (file_layer::FStat(out.fd(), st, out.path()) != 0) return Fail();
  CopiedTo(map, static_cast<std::uint64_t>(st.st_size) + out.str().size());
}

void IndexUpkeep::Copied(const OffsetMap& map, const std::string& workPath) {
  if (!Moves()) return;
  struct stat st {};
  if (file_layer::LStat(workPath, st) != 0) return Fail();
  CopiedTo(map, static_cast<std::uint64_t>(st.st_size));
}

void IndexUpkeep::CopiedTo(const OffsetMap& map, std::uint64_t copied) {
  try {
    const Pieces pieces(map, copied);
    const std::vector<name_index::SegmentRef> before = std::move(next_->segments);
    next_->segments.clear();
    // Those the copy kept in one run move with it; those it cut into are
    // rewritten below; the rest went with the lines they covered.
    std::vector<const name_index::SegmentRef*> cut;
    for (const name_index::SegmentRef& ref : before) {
      const std::ptrdiff_t i = pieces.At(ref.data.from);
      if (i >= 0 && ref.data.to <= pieces[i].oldTo && pieces.AsItStands(i)) {
        name_index::SegmentRef moved = ref;
        moved.data = {pieces[i].newFrom + (ref.data.from - pieces[i].oldFrom),
                      pieces[i].newFrom + (ref.data.to - pieces[i].oldFrom)};
        next_->segments.push_back(moved);
      } else if (pieces.Keeps(ref.data.from, ref.data.to)) {
        cut.push_back(&ref);
      }
    }
    if (!cut.empty()) {
      const BodiesReader old(dataPath_);
      OpenBodies();
      for (const name_index::SegmentRef* ref : cut) {
        name_index::SegmentContents contents;
        // One that cannot be read or mapped is left out: a gap, which the
        // upkeep after the commit indexes.
        if (old.Read(*ref, contents) && MapSegment(contents, pieces)) bodies_->Append(name_index::SegmentOf(contents));
      }
    }
    gathering_ = true;
    pieceFrom_ = end_ = copied;
  } catch (const std::exception&) {
    Fail();
  }
}

void IndexUpkeep::BuildPiece(bool beside) {
  TakePiece();
  if (failed_) return;
  building_.names.swap(names_);
  building_.lines.swap(lines_);
  names_.clear();
  lines_.clear();
  building_.from = pieceFrom_;
  building_.to = end_;
  pieceFrom_ = end_;
  auto build = [piece = &building_] {
    try {
      std::vector<name_index::NamedLine> named;
      named.reserve(piece->lines.size());
      std::size_t at = 0;
      for (const GatheredLine& line : piece->lines) {
        named.push_back({std::string_view(piece->names.data() + at, line.nameBytes), line.lineStart});
        at += line.nameBytes;
      }
      piece->segments = name_index::SegmentsOfLines(named, piece->from, piece->to);
    } catch (const std::exception&) {
      piece->failed = true;
    }
  };
  if (beside) {
    try {
      building_.thread = std::thread(build);
      return;
    } catch (const std::system_error&) {
      // Built here instead.
    }
  }
  build();
  TakePiece();
}

void IndexUpkeep::TakePiece() {
  if (building_.thread.joinable()) building_.thread.join();
  if (building_.failed) return Fail();
  try {
    if (!building_.segments.empty()) OpenBodies();
    for (const name_index::BuiltSegment& segment : building_.segments) bodies_->Append(segment);
    building_.segments.clear();
  } catch (const std::exception&) {
    Fail();
  }
}

void IndexUpkeep::FinishLines() {
  if (!next_ || failed_ || !gathering_) return;
  if (end_ > pieceFrom_)
    BuildPiece(false);
  else
    TakePiece();
  gathering_ = false;
  if (failed_ || !bodies_) return;
  try {
    bodies_->Finish();
    bodies_.reset();
  } catch (const std::exception&) {
    Fail();
  }
}

void IndexUpkeep::Identify(const std::string& writtenPath) {
  if (!next_ || failed_) return;
  try {
    const DataFile data(writtenPath);
    if (data.size() != end_) return Fail();
    next_->data = name_index::IdentityOf(data.fd(), writtenPath, end_);
  } catch (const std::exception&) {
    Fail();
  }
}

void IndexUpkeep::WriteWork() {
  if (!next_ || failed_) return;
  try {
    wroteWork_ = true;
    name_index::WriteManifestWork(dataPath_, *next_);
    ready_ = true;
  } catch (const std::exception&) {
    Fail();
  }
}

void IndexUpkeep::Prepare(const std::string& writtenPath, const std::function<void()>& meanwhile) {
  // The data file's identity (its sampled bytes read back) is taken here,
  // before `meanwhile` commits: nothing of the index reads the data file
  // once the change is part of the catalogue.
  Identify(writtenPath);
  auto work = [this] {
    FinishLines();
    WriteWork();
  };
  // Below this much the thread costs more than it saves.
  constexpr std::uint64_t Beside = 1 << 20;
  std::optional<std::thread> building;
  if (meanwhile && next_ && !failed_ && gathering_ && (end_ - pieceFrom_ >= Beside || building_.thread.joinable())) {
    try {
      building.emplace(work);
    } catch (const std::system_error&) {
    }
  }
  if (!building) {
    work();
    if (meanwhile) meanwhile();
    return;
  }
  try {
    meanwhile();
  } catch (...) {
    building->join();
    throw;
  }
  building->join();
}

void IndexUpkeep::Abandon() noexcept {
  if (wroteWork_) file_layer::Unlink(NameIndexWorkPathOf(NameIndexManifestPathOf(dataPath_)));
  wroteWork_ = ready_ = false;
}

void IndexUpkeep::Committed() {
  if (!NameIndexKept()) return;
  if (appending_ && ready_) {
    // No sync of the folder after it: should the rename be lost, the
    // manifest before it is still true, and covers less.
    try {
      NamesMoving moving;
      if (file_layer::Rename(NameIndexWorkPathOf(NameIndexManifestPathOf(dataPath_)),
                             NameIndexManifestPathOf(dataPath_)) == 0)
        wroteWork_ = false;
    } catch (...) {
    }
  }
  if (appending_) Abandon();
  Release();
  BringUpToDate(dataPath_);
}

void BringUpToDate(const std::string& dataPath) noexcept {
  if (!NameIndexKept()) return;
  try {
    const DataFile data(dataPath);
    const std::unique_ptr<name_index::Manifest> manifest = HoldingManifest(dataPath, data, data.size());
    if (manifest)
      Refresh(dataPath, data, *manifest);
    else
      name_index::Rebuild(dataPath, data.fd(), data.size(), ThreadsFor(data.size()));
  } catch (...) {
    // Left for the next writer.
  }
}

void IndexNewDataFile(const std::string& dataPath) noexcept {
  if (!NameIndexKept()) return;
  try {
    name_index::Rebuild(dataPath, 0);
  } catch (...) {
  }
}

}  // namespace catalogue
