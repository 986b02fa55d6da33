#include "catalogue/scan/indexed_names.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "catalogue/scan/line_fields.h"
#include "catalogue/scan/piece_scan.h"
#include "catalogue/store/name_index.h"

namespace catalogue::scan {

namespace {

// The bytes read before a candidate line with it: most lines have a full
// path a few lines before them.
constexpr std::size_t BackBytes = 2 << 10;
constexpr std::size_t LineBytes = 256;

// Candidates this near the one before them are read with it in one run,
// the lines between scanned as the scan scans them: a name's beginning
// often picks many lines close together (the files of a folder, a volume).
constexpr std::uint64_t RunGap = 2 << 10;

// The most candidates taken from a segment; past them it is scanned whole.
std::size_t CandidateLimit(const Stretch& stretch) { return (stretch.end - stretch.begin) / 64 + 16; }
// Past this many reads in a segment (about one in 4 KB), a candidate or a
// run of them each, reading them with their walk back costs more than
// scanning the segment whole.
std::size_t ReadLimit(const Stretch& stretch) { return (stretch.end - stretch.begin) / 4096 + 16; }

// How many reads the candidates (sorted) take: one a run of close ones.
std::size_t Reads(const std::vector<std::uint64_t>& candidates) {
  std::size_t reads = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (i == 0 || candidates[i] - candidates[i - 1] > RunGap) ++reads;
  return reads;
}

// The bytes of the data file held around the candidates of a segment, read
// again only when a candidate's line is not among them.
class Window {
 public:
  explicit Window(const File& file) : file_(file) {}
  // Holds at least the byte before `at` and the line from `at` on (to its
  // line feed, or to the end of the file) with up to BackBytes before it,
  // no further back than `floor`; returns where that line ends.
  std::uint64_t HoldLine(std::uint64_t at, std::uint64_t floor) {
    if (at > at_ && at < at_ + bytes_.size()) {
      const std::uint64_t end = LineEnd(at);
      if (end) return end;
    }
    // From BackBytes before it, or from the floor when that is nearer,
    // but always the byte before it.
    std::uint64_t from = std::max(at - std::min<std::uint64_t>(at, BackBytes), floor);
    if (at > 0) from = std::min(from, at - 1);
    std::size_t want = static_cast<std::size_t>(at - from) + LineBytes;
    for (;;) {
      Read(from, want);
      const std::uint64_t end = LineEnd(at);
      if (end) return end;
      want *= 2;
    }
  }
  // The bytes held from `from` (at least the window's start) to `to`.
  std::string_view Bytes(std::uint64_t from, std::uint64_t to) const {
    from = std::max(from, at_);
    return std::string_view(bytes_.data() + (from - at_), static_cast<std::size_t>(to - from));
  }
  char ByteAt(std::uint64_t offset) const { return bytes_[static_cast<std::size_t>(offset - at_)]; }

 private:
  void Read(std::uint64_t from, std::size_t want) {
    const std::uint64_t size = file_.size();
    want = static_cast<std::size_t>(std::min<std::uint64_t>(want, size - from));
    bytes_.resize(want);
    if (file_.ReadAt(bytes_.data(), want, from) != want) throw FileError("read", file_.path());
    at_ = from;
  }
  // Where the line from `at` ends when the window holds its end; 0 when not.
  std::uint64_t LineEnd(std::uint64_t at) const {
    const std::size_t begin = static_cast<std::size_t>(at - at_);
    if (const void* lf = std::memchr(bytes_.data() + begin, '\n', bytes_.size() - begin))
      return at_ + static_cast<std::uint64_t>(static_cast<const char*>(lf) - bytes_.data()) + 1;
    return at_ + bytes_.size() == file_.size() ? file_.size() : 0;
  }

  const File& file_;
  std::string bytes_;
  std::uint64_t at_ = 0;
};

}  // namespace

std::unique_ptr<IndexedNames> IndexedNames::Open(const File& file, std::uint64_t dataStart, const ScanPlan& plan) {
  if (!plan.UsesIndex()) return nullptr;
  const name_index::ReadData read = [&file](std::uint64_t offset, char* into, std::size_t count) {
    if (offset >= file.size()) return std::size_t{0};
    return file.ReadAt(into, static_cast<std::size_t>(std::min<std::uint64_t>(count, file.size() - offset)), offset);
  };
  std::unique_ptr<name_index::NameIndex> index =
      name_index::NameIndex::Open(file.path(), file.version(), file.size(), read);
  if (!index) return nullptr;
  std::unique_ptr<IndexedNames> names(new IndexedNames(file, dataStart, plan, std::move(index)));
  // An index of no segment (or one not to be used) spares nothing.
  if (std::none_of(names->stretches_.begin(), names->stretches_.end(),
                   [](const Stretch& stretch) { return stretch.indexed; }))
    return nullptr;
  return names;
}

IndexedNames::IndexedNames(const File& file, std::uint64_t dataStart, const ScanPlan& plan,
                           std::unique_ptr<name_index::NameIndex> index)
    : file_(file), dataStart_(dataStart), plan_(plan), index_(std::move(index)) {
  // Where a stretch scanned in full meets a segment, the segment's bound
  // must be a line start, or the scan would take part of a line for one.
  auto lineStart = [&](std::uint64_t at) {
    if (at == dataStart || at == file.size()) return true;
    char before = 0;
    return file.ReadAt(&before, 1, at - 1) == 1 && before == '\n';
  };
  std::uint64_t at = dataStart;
  std::vector<Stretch> stretches;
  const std::vector<name_index::Range> segments = index_->Segments();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const name_index::Range& segment = segments[i];
    if (segment.from < at || segment.to <= segment.from || segment.to > file.size()) return;
    if (segment.from > at) {
      if (!lineStart(at) || !lineStart(segment.from)) return;
      stretches.push_back({at, segment.from, false, 0});
    }
    stretches.push_back({segment.from, segment.to, true, i});
    at = segment.to;
  }
  if (at < file.size()) {
    if (!lineStart(at)) return;
    stretches.push_back({at, file.size(), false, 0});
  }
  stretches_ = std::move(stretches);
}

IndexedNames::~IndexedNames() = default;

bool IndexedNames::Candidates(const Stretch& stretch, std::vector<std::uint64_t>& into) const {
  into.clear();
  const std::size_t limit = CandidateLimit(stretch);
  if (!plan_.indexBegins.empty()) {
    if (!index_->SegmentPrefixCandidates(stretch.segment, plan_.indexBegins, limit, into)) return false;
  } else {
    for (const std::string& name : plan_.indexNames)
      if (!index_->SegmentCandidates(stretch.segment, name, into) || into.size() > limit) return false;
  }
  // The lists of several names, each in file order, merged.
  std::sort(into.begin(), into.end());
  into.erase(std::unique(into.begin(), into.end()), into.end());
  return true;
}

bool IndexedNames::WorthThreads() const {
  // A segment is one piece: threads pay only for many lines to read spread
  // over several segments, not for many in one or two (the files of a few
  // volumes that a name's beginning picks).
  constexpr std::size_t Samples = 8;
  constexpr std::uint64_t ManyCandidates = 1000;
  std::vector<const Stretch*> segments;
  for (const Stretch& stretch : stretches_)
    if (stretch.indexed) segments.push_back(&stretch);
  if (segments.size() < 2) return false;
  const std::size_t step = std::max<std::size_t>(1, segments.size() / Samples);
  std::vector<std::uint64_t> candidates;
  std::uint64_t found = 0, looked = 0, busy = 0;
  for (std::size_t i = step / 2; i < segments.size(); i += step, ++looked) {
    const std::uint64_t these = Candidates(*segments[i], candidates) ? candidates.size() : CandidateLimit(*segments[i]);
    found += these;
    busy += these > ManyCandidates / Samples;
  }
  return busy >= 2 && found * segments.size() / looked >= ManyCandidates;
}

bool IndexedNames::ScanSegment(const Stretch& stretch, const Matcher& matcher, HitSink& sink,
                               const std::atomic<bool>* stop) const {
  thread_local std::vector<std::uint64_t> candidates;
  if (!Candidates(stretch, candidates) || Reads(candidates) > ReadLimit(stretch)) {
    std::string path = stretch.begin == dataStart_ ? std::string() : PathBefore(file_, dataStart_, stretch.begin);
    return ScanPiece(file_, stretch.begin, stretch.end, std::move(path), matcher, plan_, sink, stop);
  }
  PieceScan scan(file_, matcher, plan_, sink, stop);
  Window window(file_);
  // The path after the last candidate read (floorPath) holds down to where
  // its line ends (floor): a walk back for the next one goes no further.
  std::uint64_t floor = dataStart_;
  std::string floorPath;
  Fields f;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::uint64_t at = candidates[i];
    if (stop && stop->load(std::memory_order_relaxed)) return false;
    if (at < std::max(dataStart_, floor) || at >= file_.size()) continue;
    const std::uint64_t end = window.HoldLine(at, floor);
    // An entry that is not a line start is no record's.
    if (at > dataStart_ && window.ByteAt(at - 1) != '\n') continue;
    // A run of close candidates: its lines, from this one to the end of
    // the last one's, scanned by the piece scanner.
    std::size_t last = i;
    while (last + 1 < candidates.size() && candidates[last + 1] - candidates[last] <= RunGap &&
           candidates[last + 1] < file_.size())
      ++last;
    if (last > i) {
      const std::string path = PathBefore(file_, floor, at, floorPath, window.Bytes(floor, at));
      const std::uint64_t runEnd = window.HoldLine(candidates[last], at);
      // No line of the run but the candidates can be a find: every name the
      // query accepts is one the index gives.
      scan.OnlyLines(candidates.data() + i, candidates.data() + last + 1);
      const bool ran = scan.Run(at, runEnd, path);
      scan.OnlyLines(nullptr, nullptr);
      if (!ran) return false;
      floorPath.assign(scan.path());
      floor = runEnd;
      i = last;
      continue;
    }
    const std::string_view line = window.Bytes(at, end);
    // A line with a path of its own needs none walked back to; one that
    // does not read is left to the piece scanner, which reports it.
    std::string_view ownPath = SamePathMark;
    try {
      ReadFields(line.substr(0, line.size() - (line.back() == '\n' ? 1 : 0)), f);
      ownPath = f.pathField;
    } catch (const platform::RuntimeError&) {
    }
    std::string path;
    if (ownPath == SamePathMark) path = PathBefore(file_, floor, at, floorPath, window.Bytes(floor, at));
    if (!scan.RunHeld(line.data(), line.size(), at, path)) return false;
    floor = end;
    floorPath = ownPath == SamePathMark ? std::move(path) : std::string(ownPath);
  }
  return true;
}

}  // namespace catalogue::scan
