#include "catalogue/scan/scan_engine.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "catalogue/scan/data_file.h"
#include "catalogue/io/line_pieces.h"
#include "catalogue/scan/indexed_names.h"
#include "catalogue/scan/matcher.h"
#include "catalogue/scan/piece_results.h"
#include "catalogue/scan/piece_scan.h"
#include "catalogue/scan/scan_plan.h"
#include "catalogue/scan/sink.h"

namespace catalogue {

// ---------------------------------------------------------------- queries

ScanQuery ScanQuery::ExactName(std::string name) {
  ScanQuery query;
  query.exactName = std::move(name);
  return query;
}

ScanQuery ScanQuery::Directory(std::string path, bool withSubdirectories) {
  ScanQuery query;
  query.pathRule = withSubdirectories ? PathRule::Below : PathRule::Equals;
  query.path = std::move(path);
  return query;
}

namespace {

// `text`, as long as the query's path: whether it is the path.
bool IsQueryPath(const ScanQuery& query, std::string_view text) {
  if (!query.pathIgnoresCase) return text == query.path;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char a = text[i], b = query.path[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

bool PathFits(const ScanQuery& query, std::string_view path) {
  switch (query.pathRule) {
    case ScanQuery::PathRule::Any:
      return true;
    case ScanQuery::PathRule::Equals:
      return path.size() == query.path.size() && IsQueryPath(query, path);
    case ScanQuery::PathRule::Below:
      return path.size() >= query.path.size() && IsQueryPath(query, path.substr(0, query.path.size()));
  }
  return false;
}

namespace scan {

// Pieces scanned by worker threads, handed to the caller in file order.
class SharedScan {
 public:
  // Pieces scanned by `threads` workers; with none, each piece is scanned
  // by the caller when it asks for it. The pieces are those of `stretches`
  // (every byte from `dataStart` to the end of the file, in order): a
  // stretch scanned in full is cut into pieces of the plan's size, a
  // segment of the name index `index` is one piece. `makeSink`, when set,
  // makes the sink of each piece (on the thread that scans it). At most
  // `piecesAhead` pieces (by default two more than the threads) are
  // scanned or waiting to be handed over at a time.
  using MakeSink = std::function<std::unique_ptr<HitSink>()>;
  SharedScan(const File& file, const ScanQuery& query, const ScanPlan& plan,
             const std::unordered_set<std::string>* wanted, std::uint64_t dataStart,
             const std::vector<Stretch>& stretches, const IndexedNames* index, int threads,
             MakeSink makeSink = {}, std::size_t piecesAhead = 0)
      : file_(file),
        query_(query),
        plan_(plan),
        wanted_(wanted),
        dataStart_(dataStart),
        stretches_(stretches),
        index_(index),
        makeSink_(std::move(makeSink)),
        pieces_(
            PiecesOf(stretches), plan.pieceBytes, [&file](std::uint64_t at) { return file.NextLineStart(at); },
            threads, piecesAhead ? piecesAhead : static_cast<std::size_t>(threads) + 2,
            [this](const Pieces::Piece& piece, std::unique_ptr<PieceResult> reuse) {
              return ScanOne(piece, std::move(reuse));
            }) {}
  ~SharedScan() { stopFlag_ = true; }

  // The next piece in file order once it is scanned; nullptr after the
  // last. `done`, the piece handed over before (when not null), is kept to
  // be used again.
  std::unique_ptr<PieceResult> NextPiece(std::unique_ptr<PieceResult> done = {}) {
    return pieces_.Next(std::move(done));
  }

  // Hands every hit over; `whole` is left telling whether every line of
  // the file was read.
  std::uint64_t Deliver(KeyFilter& keys, const ScanCallback& onHit, bool& whole) {
    std::uint64_t count = 0;
    std::unique_ptr<PieceResult> result;
    whole = false;
    bool eachWhole = true;
    while ((result = NextPiece(std::move(result)))) {
      if (!HandKept(*result, keys, [&](const ScanHit& hit) {
            ++count;
            return onHit(hit);
          }))
        return count;
      if (result->error) std::rethrow_exception(result->error);
      eachWhole = eachWhole && result->whole;
    }
    whole = eachWhole;
    return count;
  }

  std::atomic<bool> stopFlag_{false};

 private:
  using Pieces = LinePieces<PieceResult>;

  static std::vector<Pieces::Stretch> PiecesOf(const std::vector<Stretch>& stretches) {
    std::vector<Pieces::Stretch> pieces;
    pieces.reserve(stretches.size());
    for (const Stretch& s : stretches) pieces.push_back({s.begin, s.end, !s.indexed});
    return pieces;
  }

  // Scans a piece into `result` (one used before, or a new one when null).
  std::unique_ptr<PieceResult> ScanOne(const Pieces::Piece& piece, std::unique_ptr<PieceResult> result) {
    if (result)
      result->Clear();
    else
      result = std::make_unique<PieceResult>();
    try {
      std::optional<StoringSink> stored;
      if (makeSink_)
        result->sink = makeSink_();
      else
        stored.emplace(*result);
      HitSink& sink = makeSink_ ? *result->sink : *stored;
      const Stretch& stretch = stretches_[piece.stretch()];
      if (stretch.indexed) {
        // Not every line of it is read.
        result->whole = false;
        const Matcher matcher(query_, wanted_);
        index_->ScanSegment(stretch, matcher, sink, &stopFlag_);
      } else {
        const std::uint64_t begin = piece.From();
        const std::uint64_t end = piece.To();
        result->whole = true;
        if (begin < end) {
          const Matcher matcher(query_, wanted_);
          std::string path = begin == dataStart_ ? std::string() : PathBefore(file_, dataStart_, begin);
          result->whole = ScanPiece(file_, begin, end, std::move(path), matcher, plan_, sink, &stopFlag_);
        }
      }
    } catch (...) {
      result->error = std::current_exception();
    }
    return result;
  }

  const File& file_;
  const ScanQuery& query_;
  const ScanPlan& plan_;
  const std::unordered_set<std::string>* wanted_;
  std::uint64_t dataStart_;
  const std::vector<Stretch>& stretches_;
  const IndexedNames* index_;
  MakeSink makeSink_;
  // Last: its threads use everything above, and are stopped first.
  Pieces pieces_;
};

// The data file opened for a scan, its header line summed, with the KeyIds
// of the volumes the query names (none when it names no volumes).
struct OpenedData {
  OpenedData(const std::string& dataPath, const KeyIndex& keys, const ScanQuery& query)
      : file(dataPath, keys), dataStart(file.NextLineStart(0)) {
    if (file.size() == 0) throw EndOfFile(dataPath);
    file.Sum(nullptr, 0, 0, 0, dataStart);
    wanted = WantedKeys(keys, query);
  }
  const std::unordered_set<std::string>* wantedKeys() const { return wanted ? &*wanted : nullptr; }

  File file;
  std::uint64_t dataStart;
  std::optional<std::unordered_set<std::string>> wanted;
};

// How a scan reads the file for its plan: through the name index where one
// holds for the file and the plan asks for it, else whole.
struct ScanLayout {
  ScanLayout(const OpenedData& data, const ScanPlan& plan)
      : index(IndexedNames::Open(data.file, data.dataStart, plan)) {
    if (index) {
      // What is read is only some of the file: its sum cannot tell whether
      // a kept proof of its lines still holds.
      data.file.TrustNoProof();
    } else if (data.dataStart < data.file.size()) {
      whole.push_back({data.dataStart, data.file.size(), false, 0});
    }
  }
  const std::vector<Stretch>& stretches() const { return index ? index->stretches() : whole; }
  // With threads when the plan has them and there is more than one piece
  // to scan in full, or, through the index, many lines to read over several
  // segments: the few reads of each segment for a name of a few finds are
  // quicker done in turn than handed to threads (bench_name_index).
  int Threads(const ScanPlan& plan, std::uint64_t bytes) const {
    if (!index) return plan.RunsAlone(bytes) ? 0 : plan.threads;
    if (plan.threads == 1) return 0;
    bytes = 0;
    for (const Stretch& stretch : index->stretches())
      if (!stretch.indexed) bytes += stretch.end - stretch.begin;
    return plan.RunsAlone(bytes) && !index->WorthThreads() ? 0 : plan.threads;
  }

  std::unique_ptr<IndexedNames> index;
  std::vector<Stretch> whole;
};


}  // namespace scan

using namespace scan;

void ScanPieces(const std::string& dataPath, const KeyIndex& keys, const ScanQuery& query,
                const std::function<std::unique_ptr<PieceHits>()>& makePiece,
                const std::function<bool(PieceHits& piece)>& onPiece) {
  const OpenedData data(dataPath, keys, query);
  const File& file = data.file;
  const std::uint64_t dataStart = data.dataStart;
  const std::unordered_set<std::string>* wantedKeys = data.wantedKeys();
  const ScanPlan plan = ScanPlan::ForPieces(query);
  const ScanLayout layout(data, plan);
  // The caller's work on a piece makes some pieces take longer than others;
  // with more pieces ahead, the other threads go on while one is behind.
  SharedScan shared(
      file, query, plan, wantedKeys, dataStart, layout.stretches(), layout.index.get(),
      layout.Threads(plan, file.size() - dataStart),
      [&] { return std::make_unique<PieceHitsSink>(keys, wantedKeys, makePiece()); },
      static_cast<std::size_t>(plan.threads) * 4);
  // Each piece handed over goes back to the threads to be used again: what
  // it holds is then let go of on the thread that scans the next piece.
  std::unique_ptr<PieceResult> result;
  bool whole = true;
  while ((result = shared.NextPiece(std::move(result)))) {
    // A piece whose sink could not be made has no hits to hand over.
    if (result->sink && !onPiece(static_cast<PieceHitsSink&>(*result->sink).hits())) return;
    if (result->error) std::rethrow_exception(result->error);
    whole = whole && result->whole;
  }
  if (whole) file.Finish();
}

void ScanInto(const std::string& dataPath, const KeyIndex& keys, const ScanQuery& query, PiecedSink& sink) {
  if (ScanPlan::Of(query).threads == 1) {
    Scan(dataPath, keys, query, sink.OneByOne());
    return;
  }
  ScanPieces(
      dataPath, keys, query, [&] { return sink.MakePiece(); },
      [&](PieceHits& piece) { return sink.TakePiece(piece); });
}

std::uint64_t Scan(const std::string& dataPath, const KeyIndex& keys, const ScanQuery& query,
                   const ScanCallback& onHit) {
  // A query of some volumes knows their KeyIds before it starts, so that
  // whole runs of other volumes are passed over.
  const OpenedData data(dataPath, keys, query);
  const File& file = data.file;
  const std::uint64_t dataStart = data.dataStart;
  const std::unordered_set<std::string>* wantedKeys = data.wantedKeys();
  const ScanPlan plan = ScanPlan::Of(query);
  const ScanLayout layout(data, plan);
  if (!layout.index && plan.RunsAlone(file.size() - dataStart)) {
    const Matcher matcher(query, wantedKeys);
    KeyFilter filter(keys, wantedKeys);
    DirectSink sink(filter, onHit);
    if (ScanPiece(file, dataStart, file.size(), std::string(), matcher, plan, sink, nullptr))
      file.Finish();
    return sink.count;
  }
  std::optional<SharedScan> shared;
  shared.emplace(file, query, plan, wantedKeys, dataStart, layout.stretches(), layout.index.get(),
                 layout.Threads(plan, file.size() - dataStart));
  KeyFilter filter(keys, wantedKeys);
  std::uint64_t count = 0;
  bool whole = false;
  try {
    count = shared->Deliver(filter, onHit, whole);
  } catch (...) {
    shared->stopFlag_ = true;
    throw;
  }
  shared->stopFlag_ = true;
  if (whole) file.Finish();
  return count;
}

}  // namespace catalogue
