#include "catalogue/scan/scan_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "catalogue/store/file_names.h"
#include "catalogue/store/kept_lines.h"
#include "catalogue/format/written_lines.h"
#include "catalogue/io/file_layer.h"

namespace catalogue {

// ---------------------------------------------------------------- KeyIndex

KeyIndex::KeyIndex(std::string path, std::function<void()> beforeReading)
    : path_(std::move(path)), beforeReading_(std::move(beforeReading)), loaded_(new LoadState) {}

KeyIndex::KeyIndex(std::shared_ptr<const CommittedView> view, std::function<void()> beforeReading)
    : path_(KeyFileName), view_(std::move(view)), beforeReading_(std::move(beforeReading)), loaded_(new LoadState) {}

KeyIndex KeyIndex::Read(const std::string& path) {
  KeyIndex index(path);
  index.Load();
  return index;
}

KeyIndex KeyIndex::Read(std::shared_ptr<const CommittedView> view) {
  KeyIndex index(std::move(view));
  index.Load();
  return index;
}

void KeyIndex::Load() const {
  if (!loaded_) return;
  std::call_once(loaded_->once, [this] {
    if (beforeReading_) beforeReading_();
    KeyReader reader = view_ ? KeyReader(view_->key().fd(), view_->key().length(), view_->key().name()) : KeyReader(path_);
    KeyRecord record;
    while (reader.Next(record)) const_cast<KeyIndex*>(this)->Add(record);
    loaded_->done.store(true, std::memory_order_release);
  });
}

bool KeyIndex::Loaded() const { return !loaded_ || loaded_->done.load(std::memory_order_acquire); }

void KeyIndex::Add(const KeyRecord& record) {
  if (byKeyId_.contains(record.keyId)) return;
  records_.push_back(std::make_unique<KeyRecord>(record));
  const KeyRecord* kept = records_.back().get();
  byKeyId_.emplace(kept->keyId, kept);
}

const KeyRecord* KeyIndex::Find(std::string_view keyId) const {
  Load();
  auto it = byKeyId_.find(keyId);
  return it == byKeyId_.end() ? nullptr : it->second;
}

const std::vector<std::unique_ptr<KeyRecord>>& KeyIndex::records() const {
  Load();
  return records_;
}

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

namespace {

constexpr std::size_t DefaultPieceBytes = 4 << 20;

// The size of the pieces a scan of `query` cuts the data file into.
std::size_t PieceBytesOf(const ScanQuery& query) {
  return query.pieceBytes ? query.pieceBytes : DefaultPieceBytes;
}

// Whether a scan on `threads` threads of `bytes` of records runs in the
// calling thread alone: with one thread, or with no more than one piece.
bool ScansAlone(const ScanQuery& query, int threads, std::uint64_t bytes) {
  return threads == 1 || bytes <= PieceBytesOf(query);
}

constexpr std::size_t BackBlockBytes = 64 << 10;
// Beyond this many threads the disk, not the parsing, sets the pace.
constexpr unsigned MaxThreads = 8;

class File {
 public:
  // The file at `path`; the view's file of that name when `keys` reads a
  // view, up to its committed length.
  File(const std::string& path, const KeyIndex& keys) : path_(path) {
    const CommittedFile* committed = keys.view() ? keys.view()->Find(path) : nullptr;
    if (keys.view() && !committed) {
      errno = ENOENT;
      throw FileError("open", path);
    }
    fd_ = committed ? file_layer::Duplicate(committed->fd(), path) : file_layer::Open(path, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw FileError("open", path);
    struct stat st {};
    if (file_layer::FStat(fd_, st, path) != 0) throw FileError("read", path);
    version_ = FileVersion::Of(st);
    size_ = static_cast<std::uint64_t>(st.st_size);
    // Only the committed bytes are read; a proof is kept and trusted only
    // for a file read whole.
    partial_ = committed && !committed->whole();
    if (committed) size_ = std::min(size_, committed->length());
    linesKept_ = !partial_ && CanClassifyLines() && LinesKept(path, version_, &provenSum_);
    trusted_ = linesKept_;
  }
  ~File() { file_layer::Close(fd_, path_); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  std::uint64_t size() const { return size_; }
  // Reads up to `count` bytes at `offset`; fewer only at the end of the file.
  std::size_t ReadAt(char* into, std::size_t count, std::uint64_t offset) const {
    std::size_t done = 0;
    while (done < count) {
      ssize_t got = file_layer::PRead(fd_, into + done, count - done, static_cast<std::int64_t>(offset + done), path_);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw FileError("read", path_);
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }
  // The offset just after the first line feed at or after `from`; the size of
  // the file when there is none.
  std::uint64_t NextLineStart(std::uint64_t from) const {
    std::unique_ptr<char[]> block(new char[BackBlockBytes]);
    while (from < size_) {
      std::size_t got = ReadAt(block.get(), BackBlockBytes, from);
      if (got == 0) break;
      if (const void* lf = std::memchr(block.get(), '\n', got))
        return from + static_cast<std::uint64_t>(static_cast<const char*>(lf) - block.get()) + 1;
      from += got;
    }
    return size_;
  }
  const std::string& path() const { return path_; }
  // Whether a proof kept beside the file tells that every line of it has
  // three fields, asked after each read: a write since the file was opened
  // ends the trust for the rest of the scan, on every thread.
  bool StillKept() const {
    if (!trusted_.load(std::memory_order_relaxed)) return false;
    struct stat st {};
    if (file_layer::FStat(fd_, st, path_) == 0 && FileVersion::Of(st) == version_) return true;
    trusted_.store(false, std::memory_order_relaxed);
    return false;
  }
  // Adds the words that begin in [from, to) to the checksum of what the
  // scan read (kept_lines.h); `data` holds `have` bytes from offset `at`.
  void Sum(const char* data, std::size_t have, std::uint64_t at, std::uint64_t from, std::uint64_t to) const {
    if (partial_) return;
    ContentSum sum;
    sum.Add(data, have, at, from, to, [this](std::uint64_t offset, char* into, std::size_t count) {
      return offset < size_ ? ReadAt(into, static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset)), offset)
                            : std::size_t{0};
    });
    words_.fetch_add(sum.words, std::memory_order_relaxed);
    weighted_.fetch_add(sum.weighted, std::memory_order_relaxed);
  }
  // Called once every line has been read. A proof that was trusted must
  // name the bytes read: where it does not, the file is not what it proved,
  // and every line is tested now, as the scan would have without it (a line
  // with fewer than three fields raises MissingField). A scan that tested
  // every line keeps its proof for later scans.
  void Finish() const {
    if (partial_) return;
    const ContentSum read{words_.load(), weighted_.load()};
    if (!linesKept_) {
      catalogue::KeepLines(path_, fd_, version_, read);
      return;
    }
    if (read == provenSum_) return;
    RemoveKeptLines(path_);
    LineReader lines(fd_, size_, path_);
    std::string_view line;
    lines.Next(line);  // the header
    while (lines.Next(line)) {
      ListLine fields(line);
      for (int i = 0; i < 3; ++i) fields.ReadText();
    }
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  FileVersion version_;
  bool linesKept_ = false;
  bool partial_ = false;
  ContentSum provenSum_;
  mutable std::atomic<std::uint64_t> words_{0}, weighted_{0};
  mutable std::atomic<bool> trusted_{false};
};

// The three fields of one record line.
struct Fields {
  std::string_view keyId, pathField, name;
};

// A line as the writers write it: '"' KeyId '","' path '","' name '"' CR,
// with no double quote inside a field. `line` is without its line feed.
bool ReadWritten(std::string_view line, Fields& f) {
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

// Any line, by the list-form rules, as DataReader reads it. `line` is
// without its line feed.
void ReadFields(std::string_view line, Fields& f) {
  if (ReadWritten(line, f)) return;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  ListLine fields(line);
  f.keyId = fields.ReadText();
  f.pathField = fields.ReadText();
  f.name = fields.ReadText();
}

// A line known to be in the written form, from its opening quote to its
// line feed: the fields are told by the places of its quotes alone.
void ReadKnownWritten(const char* line, const char* lf, Fields& f) {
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

// Where the line holding byte `pos` of a run begins and where its line feed
// is, from the bits of the run's line feeds.
std::size_t LineStartOf(const WordEvents* events, std::size_t pos) {
  std::size_t w = pos / 64;
  std::uint64_t bits = events[w].lineEnds & ((std::uint64_t{1} << (pos % 64)) - 1);
  while (!bits) {
    if (w == 0) return 0;
    bits = events[--w].lineEnds;
  }
  return w * 64 + static_cast<std::size_t>(63 - __builtin_clzll(bits)) + 1;
}
std::size_t LineEndOf(const WordEvents* events, std::size_t pos) {
  std::size_t w = pos / 64;
  std::uint64_t bits = events[w].lineEnds & (~std::uint64_t{0} << (pos % 64));
  while (!bits) bits = events[++w].lineEnds;
  return w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
}

// The tests of a query on a record's path and name.
class Matcher {
 public:
  // `wanted`: the KeyIds of the volumes the query looks in, when it names
  // volumes.
  Matcher(const ScanQuery& query, const std::unordered_set<std::string>* wanted)
      : query_(query), wanted_(wanted) {}

  const std::unordered_set<std::string>* wanted() const { return wanted_; }

  bool PathFits(std::string_view path) const { return catalogue::PathFits(query_, path); }
  bool NameFits(std::string_view name) const {
    if (!query_.exactName.empty() && name != query_.exactName) return false;
    return !query_.name || query_.name(name);
  }
  bool Fits(std::string_view path, std::string_view name) const {
    return PathFits(path) && FitsBesidesPath(path, name);
  }
  // The tests besides the path's, for a path known to fit.
  bool FitsBesidesPath(std::string_view path, std::string_view name) const {
    return NameFits(name) && (!query_.match || query_.match(path, name));
  }

 private:
  const ScanQuery& query_;
  const std::unordered_set<std::string>* wanted_;
};

// KeyIds are a few characters long and compared at every hit: a plain loop,
// in place of a call.
bool SameKeyId(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The key record of each KeyId of a scan's hits, or none when its volume is
// not looked in. With `wanted` (the KeyIds of the volumes a query names)
// null, the key file is read at the first KeyId asked for, on the thread
// that asks.
class KeyFilter {
 public:
  KeyFilter(const KeyIndex& keys, const std::unordered_set<std::string>* wanted)
      : keys_(keys), wanted_(wanted) {}
  // The key record of a record that fits, or nullptr when it is not to be
  // delivered.
  const KeyRecord* Key(std::string_view keyId) {
    if (haveLast_ && SameKeyId(keyId, lastKeyId_)) return lastKey_;
    lastKey_ = keys_.Find(keyId);
    if (lastKey_ && wanted_ && !wanted_->contains(lastKey_->keyId)) lastKey_ = nullptr;
    lastKeyId_.assign(keyId);
    haveLast_ = true;
    return lastKey_;
  }
  // Whether the key file has been read.
  bool Loaded() const { return keys_.Loaded(); }

 private:
  const KeyIndex& keys_;
  const std::unordered_set<std::string>* wanted_;
  // The answer for the KeyId asked last: records come in runs of one volume.
  bool haveLast_ = false;
  const KeyRecord* lastKey_ = nullptr;
  std::string lastKeyId_;
};

// Receives the hits of one piece of the file.
class HitSink {
 public:
  virtual ~HitSink() = default;
  // False to stop the scan. The hit is the scan's own, made for this call:
  // a sink fills its key in place (a copy of it, just written field by
  // field, would wait for those writes to reach the cache).
  virtual bool Hit(ScanHit& hit) = 0;
};

// The directory path that holds for the record at `at`: the last full path
// before it, read backwards from `at` down to the first record at
// `dataStart`. Empty when no record before it has one.
std::string PathBefore(const File& file, std::uint64_t dataStart, std::uint64_t at) {
  // buffer holds the bytes from bufferStart up to lineEnd, the end of the
  // line to look at next.
  std::string buffer;
  std::uint64_t bufferStart = at;
  std::uint64_t lineEnd = at;
  std::unique_ptr<char[]> block(new char[BackBlockBytes]);
  while (lineEnd > dataStart) {
    std::uint64_t lineStart;
    for (;;) {
      // The line's own line feed is its last byte; its start follows the
      // line feed before that one.
      std::size_t last = static_cast<std::size_t>(lineEnd - bufferStart);
      std::size_t lf = last < 2 ? std::string::npos : buffer.rfind('\n', last - 2);
      if (lf != std::string::npos) {
        lineStart = bufferStart + lf + 1;
        break;
      }
      if (bufferStart == dataStart) {
        lineStart = dataStart;
        break;
      }
      std::uint64_t start = bufferStart - std::min<std::uint64_t>(BackBlockBytes, bufferStart - dataStart);
      std::size_t got = file.ReadAt(block.get(), static_cast<std::size_t>(bufferStart - start), start);
      buffer.insert(0, block.get(), got);
      bufferStart = start;
    }
    std::string_view line(buffer.data() + (lineStart - bufferStart),
                          static_cast<std::size_t>(lineEnd - lineStart));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    Fields f;
    try {
      ReadFields(line, f);
      if (f.pathField != SamePathMark) return std::string(f.pathField);
    } catch (const platform::RuntimeError&) {
      // The scan of the piece before stops at this line with its error, so
      // what this piece finds is never handed over.
    }
    lineEnd = lineStart;
    buffer.resize(static_cast<std::size_t>(lineEnd - bufferStart));
  }
  return {};
}

// The path that holds for the line being read: a full path field in the
// block being read (found by its first byte only, its end looked for when the
// path is needed) or a copy kept across blocks.
class KeptPath {
 public:
  explicit KeptPath(std::string path) : copy_(std::move(path)), view_(copy_) {}
  // A full path field read whole.
  void Set(std::string_view field) {
    view_ = field;
    pending_ = nullptr;
  }
  // A full path field known by its first byte; its closing quote comes
  // before `limit`.
  void SetPending(const char* field, const char* limit) {
    pending_ = field;
    limit_ = limit;
  }
  std::string_view View() {
    if (pending_) {
      const char* close =
          static_cast<const char*>(std::memchr(pending_, '"', static_cast<std::size_t>(limit_ - pending_)));
      view_ = std::string_view(pending_, static_cast<std::size_t>(close - pending_));
      pending_ = nullptr;
    }
    return view_;
  }
  // Before the block's bytes change: the path as a copy.
  void Keep() {
    std::string_view path = View();
    if (path.data() != copy_.data()) {
      copy_.assign(path);
      view_ = copy_;
    }
  }

 private:
  std::string copy_;
  std::string_view view_;
  const char* pending_ = nullptr;
  const char* limit_ = nullptr;
};

// The text that the line of every record the query accepts holds, when its
// hint gives one: the whole name, the name's first characters, its last
// characters or the text the whole line holds. The list-form rules take a
// field's text from the line unchanged, so the line holds it whatever the
// line's form. Empty when the hint holds a line feed, which no field does.
std::string LiteralOf(const ScanQuery& query) {
  for (const std::string* hint : {&query.exactName, &query.nameBegins, &query.nameEnds, &query.lineHolds})
    if (!hint->empty()) return hint->find('\n') == std::string::npos ? *hint : "";
  return "";
}

// Reads the lines from `begin` to `end` (both line starts, or `end` the size
// of the file), starting with the kept path of the line before `begin`, and
// gives the hits to a sink.
class PieceScan {
 public:
  PieceScan(const File& file, const Matcher& matcher, const ScanQuery& query, HitSink& sink,
            const std::atomic<bool>* stop)
      : file_(file), matcher_(matcher), query_(query), sink_(sink), stop_(stop) {
    // One hint is looked for: the whole name, else the beginning (a name
    // typed with its first letters is mostly rare), else the end.
    // The bulk reader compares hints byte for byte, so hints without regard
    // to case are only looked for as a literal.
    if (!query.exactName.empty())
      hints_.nameEnds = query.exactName;
    else if (query.hintsIgnoreCase)
      hints_ = LineHints{};
    else if (!query.nameBegins.empty())
      hints_.nameBegins = query.nameBegins;
    else
      hints_.nameEnds = query.nameEnds;
    pathQuery_ = query.pathRule != ScanQuery::PathRule::Any;
    classify_ = CanClassifyLines();
    if (classify_) literal_ = LiteralOf(query);
    literalIs_ = !query.exactName.empty()    ? LiteralIs::Whole
                 : !query.nameBegins.empty() ? LiteralIs::Start
                 : !query.nameEnds.empty()   ? LiteralIs::End
                                             : LiteralIs::Inside;
    // Without a text of the name, a query of a directory looks for its
    // path: every record under it follows a line that holds the path whole
    // (Equals) or at the start of its path field (Below).
    if (classify_ && literal_.empty() && pathQuery_ && !query.path.empty() &&
        query.path.find('\n') == std::string::npos) {
      literal_ = query.path;
      literalIs_ = query.pathRule == ScanQuery::PathRule::Equals ? LiteralIs::Whole : LiteralIs::Start;
      pathLiteral_ = true;
    }
    literalIgnoresCase_ = pathLiteral_ ? query.pathIgnoresCase : query.hintsIgnoreCase;
  }

  // False when the scan stopped before `end`, asked to by the sink or the
  // stop flag.
  bool Run(std::uint64_t begin, std::uint64_t end, std::string startPath);

 private:
  // Whole lines of the buffer from `at` to `to` (just after a line feed, or
  // the end of the file); false when the sink asked to stop.
  bool Lines(std::size_t at, std::size_t to);
  // `volume`: whether every line is of a volume looked in (1), of one not
  // looked in (0), or either (-1).
  bool Written(std::size_t at, std::size_t to, int volume);
  bool OneByOne(std::size_t at, std::size_t to);
  // A run whose lines all have three fields, the places of the literal in
  // it found: false when the sink asked to stop. For a literal of the name
  // the path is read back only for a find and at the end of the buffer
  // (PathTo).
  bool Literal(std::size_t at, std::size_t to);
  // The lines from `at` on (up to `to`) that share the path kept, which
  // fits, each offered; `at` is left at the first line with a path of its
  // own, or at `to`.
  bool SamePathLines(std::size_t& at, std::size_t to);
  // The line that holds byte `hit` of a run ending at `to`, the lines
  // before `next` read already: its fields read by the list-form rules, its
  // start returned and `next` moved to its end.
  std::size_t ReadLineAt(std::size_t hit, std::size_t& next, std::size_t to, Fields& f) const;
  // Whether the literal found at `hit` (in a run ending at `to`) may be the
  // part of a field that the query's hint is, by the bytes around it.
  bool MayBeField(std::size_t hit, std::size_t to) const;
  // The path after the lines from `from` to `to` of a run whose lines all
  // have three fields: the last full path among them, else the one kept.
  void PathAfter(std::size_t from, std::size_t to);
  // The path kept made that of the lines before `to`: the lines from
  // pathFrom_ on are of runs whose lines all have three fields.
  void PathTo(std::size_t to);
  bool Offer(std::size_t lineStart, std::size_t lineEnd, const Fields& f);
  // A line of a run read by Written, whose path is known to fit.
  bool OfferWritten(std::size_t lineStart, std::size_t lineEnd);
  // Gives the sink the record of the line from `lineStart` to `lineEnd`.
  bool Hand(std::size_t lineStart, std::size_t lineEnd, const Fields& f, std::string_view path);

  // The file is read a window at a time into a buffer that stays in the
  // processor's cache while it is looked at; memory stays the same however
  // large the catalogue is.
  static constexpr std::uint64_t ReadBytes = 256 << 10;
  static constexpr std::size_t RunBytes = 64 << 10;

  const File& file_;
  const Matcher& matcher_;
  const ScanQuery& query_;
  HitSink& sink_;
  const std::atomic<bool>* stop_;
  LineHints hints_;
  bool pathQuery_ = false;
  bool classify_ = false;
  LineEvents events_;
  std::string literal_;
  // The part of a field that the literal is.
  enum class LiteralIs { Whole, Start, End, Inside };
  LiteralIs literalIs_ = LiteralIs::Inside;
  bool pathLiteral_ = false;  // the literal is the query's path
  bool literalIgnoresCase_ = false;
  std::vector<std::size_t> literalAt_;

  const char* data_ = nullptr;  // the bytes read from file offset dataAt_ on
  bool kept_ = false;           // a kept proof vouches for them
  std::uint64_t dataAt_ = 0;
  std::optional<KeptPath> path_;  // the path of the line before pathFrom_
  std::size_t pathFrom_ = 0;
};

bool PieceScan::Run(std::uint64_t begin, std::uint64_t end, std::string startPath) {
  path_.emplace(std::move(startPath));
  std::uint64_t window = ReadBytes;
  // One buffer for all the pieces a thread reads: buffers of this size are
  // given back to the system when freed, which stops every thread.
  thread_local std::vector<char> buffer;
  std::uint64_t at = begin;  // the next line to read
  while (at < end) {
    if (stop_ && stop_->load(std::memory_order_relaxed)) return false;
    const std::uint64_t to = std::min(end, at + window);
    if (buffer.size() < window) buffer.resize(window);
    const std::size_t want = static_cast<std::size_t>(to - at);
    if (file_.ReadAt(buffer.data(), want, at) != want) throw FileError("read", file_.path());
    kept_ = file_.StillKept();
    data_ = buffer.data();
    dataAt_ = at;
    const std::size_t size = static_cast<std::size_t>(to - at);
    // Whole lines up to the last line feed; at the end of the piece also a
    // last line without one (the end of the file).
    const void* lastLf = memrchr(data_, '\n', size);
    const std::size_t whole =
        lastLf ? static_cast<std::size_t>(static_cast<const char*>(lastLf) - data_) + 1 : 0;
    if (to < end && whole == 0) {
      // A line longer than the window.
      window *= 2;
      continue;
    }
    file_.Sum(data_, size, at, at, to == end ? end : at + whole);
    pathFrom_ = 0;
    if (whole > 0 && !Lines(0, whole)) return false;
    PathTo(whole);
    if (to == end) return whole == size || OneByOne(whole, size);
    path_->Keep();
    at += whole;
  }
  return true;
}

bool PieceScan::Lines(std::size_t at, std::size_t to) {
  const char* data = data_;
  while (at < to) {
    std::size_t runEnd = std::min(to, at + RunBytes);
    if (runEnd < to) {
      const void* lf = memrchr(data + at, '\n', runEnd - at);
      runEnd = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1
                  : static_cast<std::size_t>(
                        static_cast<const char*>(std::memchr(data + runEnd, '\n', to - runEnd)) - data) +
                        1;
    }
    // With volumes named, the KeyId of the run's first line: the run is cut
    // where another KeyId begins, so that each run is of one volume and is
    // read or passed over whole.
    hints_.keyId = {};
    if (matcher_.wanted() && data[at] == '"') {
      const void* close = std::memchr(data + at + 1, '"', std::min<std::size_t>(runEnd - at - 1, 16));
      if (close)
        hints_.keyId = std::string_view(
            data + at + 1, static_cast<std::size_t>(static_cast<const char*>(close) - data - at - 1));
    }
    if (!literal_.empty()) {
      literalAt_.clear();
      // Past about one find in 2 KB, walking back from each find to
      // its path costs more than reading the lines in bulk.
      const std::size_t limit = (runEnd - at) / 2048 + 4;
      // Lines a kept proof vouches for need no test of their form.
      const RecordLines lines =
          kept_
              ? (FindInKeptLines(data + at, runEnd - at, literal_, literalIgnoresCase_, limit, literalAt_)
                     ? RecordLines::Found
                     : RecordLines::TooMany)
              : FindInRecordLines(data + at, runEnd - at, literal_, literalIgnoresCase_, limit, literalAt_);
      if (lines == RecordLines::Unproven) {
        PathTo(at);
        if (!OneByOne(at, runEnd)) return false;
        at = pathFrom_ = runEnd;
        continue;
      }
      if (lines == RecordLines::Found) {
        if (!Literal(at, runEnd)) return false;
        at = runEnd;
        continue;
      }
    }
    // The readers below keep the path themselves.
    PathTo(at);
    if (classify_ && literal_.empty() && hints_.keyId.size() == 4) {
      // A run of one volume not looked in is passed over once it is known
      // to be written; a run of one looked in is read in bulk below.
      std::size_t otherKeyIdAt = 0;
      literalAt_.clear();
      if (FindInRecordLines(data + at, runEnd - at, {}, false, 0, literalAt_, hints_.keyId, &otherKeyIdAt) ==
          RecordLines::Unproven) {
        if (!OneByOne(at, runEnd)) return false;
        at = runEnd;
        continue;
      }
      if (otherKeyIdAt > 0) runEnd = at + otherKeyIdAt;
      if (!matcher_.wanted()->contains(std::string(hints_.keyId))) {
        PathAfter(at, runEnd);
        at = pathFrom_ = runEnd;
        continue;
      }
    }
    const bool written = classify_ && ClassifyWrittenLines(data + at, runEnd - at, hints_, events_);
    if (!written) {
      if (!OneByOne(at, runEnd)) return false;
    } else {
      int volume = -1;  // -1 either, else whether the run's volume is looked in
      if (hints_.keyId.size() == 4 && events_.otherKeyIdAt > 0) {
        runEnd = at + events_.otherKeyIdAt;
        volume = matcher_.wanted()->contains(std::string(hints_.keyId)) ? 1 : 0;
      }
      if (!Written(at, runEnd, volume)) return false;
    }
    at = pathFrom_ = runEnd;
  }
  return true;
}

// A run whose lines are all in the written form: only the lines with a full
// path and the lines that may hold a find are looked at, and a run of lines
// sharing a path that does not fit is passed over whole.
bool PieceScan::Written(std::size_t at, std::size_t to, int volume) {
  const char* data = data_;
  const char* limit = data + to;
  // The events of the bytes up to `to` (a run may end before the bytes
  // classified).
  const std::size_t words = (to - at + 63) / 64;
  const std::uint64_t lastWord =
      (to - at) % 64 ? (std::uint64_t{1} << ((to - at) % 64)) - 1 : ~std::uint64_t{0};
  WordEvents* events = events_.words.data();
  events[words - 1].fullPath &= lastWord;
  events[words - 1].candidates &= lastWord;
  events[words - 1].lineEnds &= lastWord;
  if (volume == 0) {
    // A run of a volume not looked in: only its last full path counts.
    for (std::size_t w = words; w-- > 0;) {
      if (const std::uint64_t full = events[w].fullPath) {
        const std::size_t quote = at + w * 64 + static_cast<std::size_t>(63 - __builtin_clzll(full));
        path_->SetPending(data + quote + 1, limit);
        break;
      }
    }
    return true;
  }
  bool fits = !pathQuery_ || matcher_.PathFits(path_->View());
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t full = events[w].fullPath;
    std::uint64_t candidates = events[w].candidates;
    for (;;) {
      const std::uint64_t nextFull = full & (~full + 1);
      // The candidates before the next full path share the path now kept.
      const std::uint64_t before = nextFull ? nextFull - 1 : ~std::uint64_t{0};
      if (fits) {
        for (std::uint64_t seg = candidates & before; seg; seg &= seg - 1) {
          const std::size_t pos = w * 64 + static_cast<std::size_t>(__builtin_ctzll(seg));
          if (!OfferWritten(at + LineStartOf(events, pos), at + LineEndOf(events, pos) + 1)) return false;
        }
      }
      candidates &= ~before;
      if (!nextFull) break;
      const std::size_t quote = at + w * 64 + static_cast<std::size_t>(__builtin_ctzll(nextFull));
      path_->SetPending(data + quote + 1, limit);
      if (pathQuery_) fits = matcher_.PathFits(path_->View());
      full ^= nextFull;
    }
  }
  return true;
}

// A run whose lines all have three fields: only the lines that hold the
// literal are read, by the list-form rules. For a literal of the name, the
// path of each line that fits is read back from it. For a literal that is
// the query's path, a line whose path fits begins a run of records under
// it, read on to the next line with a path of its own; a path field read by
// the list-form rules begins after a quote, a comma, a blank or a tab (and
// a whole one ends before a quote or a comma), so MayBeField never passes
// over such a line, and the lines passed over have their three fields.
bool PieceScan::Literal(std::size_t at, std::size_t to) {
  std::size_t next = at;  // the lines before it have been read
  if (pathLiteral_) {
    // The lines at the run's start share the path kept.
    PathTo(at);
    if (matcher_.PathFits(path_->View()) && !SamePathLines(next, to)) return false;
  }
  Fields f;
  for (const std::size_t place : literalAt_) {
    const std::size_t hit = at + place;
    if (hit < next || !MayBeField(hit, to)) continue;
    const std::size_t lineStart = ReadLineAt(hit, next, to, f);
    const std::size_t lineEnd = next;
    if (pathLiteral_) {
      if (f.pathField == SamePathMark || !matcher_.PathFits(f.pathField)) continue;
      // The path kept is now this line's, whatever the lines before held.
      path_->Set(f.pathField);
      pathFrom_ = lineEnd;
      if (!Offer(lineStart, lineEnd, f) || !SamePathLines(next, to)) return false;
    } else {
      if (!matcher_.NameFits(f.name)) continue;
      PathTo(lineEnd);
      if (!Offer(lineStart, lineEnd, f)) return false;
    }
  }
  return true;
}

std::size_t PieceScan::ReadLineAt(std::size_t hit, std::size_t& next, std::size_t to, Fields& f) const {
  const char* data = data_;
  const void* previousLf = memrchr(data + next, '\n', hit - next);
  const std::size_t lineStart =
      previousLf ? static_cast<std::size_t>(static_cast<const char*>(previousLf) - data) + 1 : next;
  next =
      static_cast<std::size_t>(static_cast<const char*>(std::memchr(data + hit, '\n', to - hit)) - data) + 1;
  ReadFields(std::string_view(data + lineStart, next - 1 - lineStart), f);
  return lineStart;
}

bool PieceScan::SamePathLines(std::size_t& at, std::size_t to) {
  const char* data = data_;
  const std::string_view path = path_->View();
  Fields f;
  while (at < to) {
    const std::size_t lineEnd =
        static_cast<std::size_t>(static_cast<const char*>(std::memchr(data + at, '\n', to - at)) - data) + 1;
    ReadFields(std::string_view(data + at, lineEnd - 1 - at), f);
    if (f.pathField != SamePathMark) break;
    if (matcher_.FitsBesidesPath(path, f.name) && !Hand(at, lineEnd, f, path)) return false;
    at = lineEnd;
  }
  // The lines read share the path kept.
  pathFrom_ = at;
  return true;
}

void PieceScan::PathTo(std::size_t to) {
  if (pathFrom_ < to) PathAfter(pathFrom_, to);
  pathFrom_ = to;
}

// A field's text begins after a quote, a comma, a blank, a tab or the line's
// start, and ends before a quote, a comma, a CR or the line's end.
bool PieceScan::MayBeField(std::size_t hit, std::size_t to) const {
  auto begins = [&] {
    if (hit == 0) return true;
    const char c = data_[hit - 1];
    return c == '"' || c == ',' || c == ' ' || c == '\t' || c == '\n';
  };
  auto ends = [&] {
    const std::size_t after = hit + literal_.size();
    if (after >= to) return true;
    const char c = data_[after];
    return c == '"' || c == ',' || c == '\r' || c == '\n';
  };
  switch (literalIs_) {
    case LiteralIs::Whole:
      return begins() && ends();
    case LiteralIs::Start:
      return begins();
    case LiteralIs::End:
      return ends();
    case LiteralIs::Inside:
      break;
  }
  return true;
}

// Every line from `from` to `to` has three fields.
void PieceScan::PathAfter(std::size_t from, std::size_t to) {
  const char* data = data_;
  std::size_t lineEnd = to;
  Fields f;
  while (lineEnd > from) {
    const void* previousLf = lineEnd - 1 > from ? memrchr(data + from, '\n', lineEnd - 1 - from) : nullptr;
    const std::size_t lineStart =
        previousLf ? static_cast<std::size_t>(static_cast<const char*>(previousLf) - data) + 1 : from;
    ReadFields(std::string_view(data + lineStart, lineEnd - 1 - lineStart), f);
    if (f.pathField != SamePathMark) {
      path_->Set(f.pathField);
      return;
    }
    lineEnd = lineStart;
  }
}

// Lines of any form, each taken apart by the list-form rules.
bool PieceScan::OneByOne(std::size_t at, std::size_t to) {
  const char* data = data_;
  Fields f;
  while (at < to) {
    const void* lf = std::memchr(data + at, '\n', to - at);
    const std::size_t lineEnd = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1 : to;
    std::string_view line(data + at, lineEnd - at);
    if (line.back() == '\n') line.remove_suffix(1);
    ReadFields(line, f);
    if (f.pathField != SamePathMark) path_->Set(f.pathField);
    if (!Offer(at, lineEnd, f)) return false;
    at = lineEnd;
  }
  return true;
}

bool PieceScan::Offer(std::size_t lineStart, std::size_t lineEnd, const Fields& f) {
  const std::string_view path = path_->View();
  if (!matcher_.Fits(path, f.name)) return true;
  return Hand(lineStart, lineEnd, f, path);
}

bool PieceScan::OfferWritten(std::size_t lineStart, std::size_t lineEnd) {
  Fields f;
  ReadKnownWritten(data_ + lineStart, data_ + lineEnd - 1, f);
  const std::string_view path = path_->View();
  if (!matcher_.FitsBesidesPath(path, f.name)) return true;
  return Hand(lineStart, lineEnd, f, path);
}

bool PieceScan::Hand(std::size_t lineStart, std::size_t lineEnd, const Fields& f, std::string_view path) {
  ScanHit hit;
  hit.keyId = f.keyId;
  hit.path = path;
  hit.name = f.name;
  hit.offset = dataAt_ + lineStart;
  hit.end = dataAt_ + lineEnd;
  return sink_.Hit(hit);
}

// Scans the lines from `begin` to `end`; false when it stopped before `end`.
bool ScanPiece(const File& file, std::uint64_t begin, std::uint64_t end, std::string path,
               const Matcher& matcher, const ScanQuery& query, HitSink& sink, const std::atomic<bool>* stop) {
  return PieceScan(file, matcher, query, sink, stop).Run(begin, end, std::move(path));
}

// Delivers each record that fits and belongs to a volume at once.
class DirectSink : public HitSink {
 public:
  DirectSink(KeyFilter& keys, const ScanCallback& onHit) : keys_(keys), onHit_(onHit) {}
  bool Hit(ScanHit& found) override {
    found.key = keys_.Key(found.keyId);
    if (!found.key) return true;
    found.keyId = found.key->keyId;
    ++count;
    return onHit_(found);
  }
  std::uint64_t count = 0;

 private:
  KeyFilter& keys_;
  const ScanCallback& onHit_;
};

// The hits of one piece, kept until the pieces before it have been handed
// over. A result is used again for a later piece once handed over, so that
// its memory is neither given back to the system nor asked for anew.
struct PieceResult {
  // A text in `texts`.
  struct Span {
    std::uint32_t at, size;
  };
  struct Stored {
    std::uint64_t offset;
    std::uint32_t length;       // of the line
    std::uint32_t keyId, path;  // indexes in spans: they change seldom from one hit to the next
    Span name;
  };
  std::vector<Stored> hits;
  std::vector<Span> spans;
  std::string texts;  // the KeyIds, paths and names
  // What took the hits in place of the vectors above, when the scan was
  // given a maker of sinks.
  std::unique_ptr<HitSink> sink;
  std::exception_ptr error;
  bool done = false;
  bool whole = false;  // every line of the piece was read

  std::string_view Text(Span span) const { return std::string_view(texts.data() + span.at, span.size); }
  void Clear() {
    hits.clear();
    spans.clear();
    texts.clear();
    sink.reset();
    error = nullptr;
    done = false;
    whole = false;
  }
};

class StoringSink : public HitSink {
 public:
  explicit StoringSink(PieceResult& result) : result_(result) {
    result_.hits.reserve(1024);
    result_.texts.reserve(16 << 10);
  }
  bool Hit(ScanHit& hit) override {
    if (!any_ || !SameKeyId(result_.Text(result_.spans[keyId_]), hit.keyId)) keyId_ = Add(hit.keyId);
    if (!any_ || result_.Text(result_.spans[path_]) != hit.path) path_ = Add(hit.path);
    any_ = true;
    const PieceResult::Span name = Append(hit.name);
    result_.hits.push_back(
        {hit.offset, static_cast<std::uint32_t>(hit.end - hit.offset), keyId_, path_, name});
    return true;
  }

 private:
  PieceResult::Span Append(std::string_view text) {
    const PieceResult::Span span{static_cast<std::uint32_t>(result_.texts.size()),
                                 static_cast<std::uint32_t>(text.size())};
    result_.texts.append(text);
    return span;
  }
  std::uint32_t Add(std::string_view text) {
    result_.spans.push_back(Append(text));
    return static_cast<std::uint32_t>(result_.spans.size() - 1);
  }

  PieceResult& result_;
  bool any_ = false;
  std::uint32_t keyId_ = 0, path_ = 0;
};

// Hands the hits kept in `r` that belong to a volume looked in to `onHit`,
// with their key records, in file order; false when `onHit` returned false.
template <class OnHit>
bool HandKept(const PieceResult& r, KeyFilter& keys, OnHit&& onHit) {
  ScanHit hit;
  std::uint32_t keyId = 0;
  const KeyRecord* key = nullptr;
  for (std::size_t i = 0; i < r.hits.size(); ++i) {
    const PieceResult::Stored& s = r.hits[i];
    // The key filter gives the same answer for the same KeyId.
    if (i == 0 || s.keyId != keyId) {
      keyId = s.keyId;
      key = keys.Key(r.Text(r.spans[keyId]));
    }
    if (!key) continue;
    hit.key = key;
    hit.keyId = key->keyId;
    hit.path = r.Text(r.spans[s.path]);
    hit.name = r.Text(s.name);
    hit.offset = s.offset;
    hit.end = s.offset + s.length;
    if (!onHit(hit)) return false;
  }
  return true;
}

// Pieces scanned by worker threads, handed to the caller in file order.
class SharedScan {
 public:
  // Pieces scanned by `threads` workers; with none, each piece is scanned
  // by the caller when it asks for it. `makeSink`, when set, makes the sink
  // of each piece (on the thread that scans it). At most `piecesAhead`
  // pieces (by default two more than the threads) are scanned or waiting
  // to be handed over at a time.
  using MakeSink = std::function<std::unique_ptr<HitSink>()>;
  SharedScan(const File& file, const ScanQuery& query, const std::unordered_set<std::string>* wanted,
             std::uint64_t dataStart, int threads, MakeSink makeSink = {}, std::size_t piecesAhead = 0)
      : file_(file), query_(query), wanted_(wanted), dataStart_(dataStart), makeSink_(std::move(makeSink)) {
    const std::uint64_t bytes = file.size() - dataStart;
    pieceBytes_ = PieceBytesOf(query);
    pieces_ = static_cast<std::size_t>((bytes + pieceBytes_ - 1) / pieceBytes_);
    window_ = piecesAhead ? piecesAhead : static_cast<std::size_t>(threads) + 2;
    wakeRoom_ = std::max<std::size_t>(1, window_ / 4);
    results_.resize(window_);
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  }
  ~SharedScan() {
    stopFlag_ = true;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    room_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  // The next piece in file order once it is scanned; nullptr after the
  // last. `done`, the piece handed over before (when not null), is kept to
  // be used again.
  std::unique_ptr<PieceResult> NextPiece(std::unique_ptr<PieceResult> done = {}) {
    if (delivered_ >= pieces_) return nullptr;
    if (workers_.empty()) return ScanOne(delivered_++, std::move(done));
    std::unique_ptr<PieceResult> result;
    bool wake = false;
    {
      std::unique_lock lock(mutex_);
      if (done) spare_.push_back(std::move(done));
      scanned_.wait(lock, [&] { return results_.front() && results_.front()->done; });
      result = std::move(results_.front());
      results_.pop_front();
      results_.emplace_back();
      ++delivered_;
      // A thread that waits for room is woken once there is room for a few
      // pieces, which it then scans one after another: waking a thread costs
      // the caller more than handing a piece over, and when the caller is
      // what holds the scan back the threads would otherwise be woken for
      // every piece. Every piece taken so far is being scanned by a thread
      // that does not wait, so the caller never waits for a piece no thread
      // will take.
      wake = delivered_ + window_ - next_ >= wakeRoom_;
    }
    if (wake) room_.notify_one();
    return result;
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

 private:
  std::uint64_t PieceStart(std::size_t piece) const {
    if (piece == 0) return dataStart_;
    if (piece >= pieces_) return file_.size();
    return file_.NextLineStart(dataStart_ + piece * pieceBytes_ - 1);
  }

  // Scans a piece into `result` (one used before, or a new one when null).
  std::unique_ptr<PieceResult> ScanOne(std::size_t piece, std::unique_ptr<PieceResult> result) {
    if (result)
      result->Clear();
    else
      result = std::make_unique<PieceResult>();
    try {
      std::uint64_t begin = PieceStart(piece);
      std::uint64_t end = PieceStart(piece + 1);
      std::optional<StoringSink> stored;
      if (makeSink_)
        result->sink = makeSink_();
      else
        stored.emplace(*result);
      result->whole = true;
      if (begin < end) {
        const Matcher matcher(query_, wanted_);
        std::string path = piece == 0 ? std::string() : PathBefore(file_, dataStart_, begin);
        result->whole = ScanPiece(file_, begin, end, std::move(path), matcher, query_,
                                  makeSink_ ? *result->sink : *stored, &stopFlag_);
      }
    } catch (...) {
      result->error = std::current_exception();
    }
    result->done = true;
    return result;
  }

  void Work() {
    for (;;) {
      std::size_t piece;
      std::unique_ptr<PieceResult> result;
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return stop_ || (next_ < pieces_ && next_ < delivered_ + window_); });
        if (stop_ || next_ >= pieces_) return;
        piece = next_++;
        if (!spare_.empty()) {
          result = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      result = ScanOne(piece, std::move(result));
      {
        std::lock_guard lock(mutex_);
        results_[piece - delivered_] = std::move(result);
      }
      scanned_.notify_one();  // only the caller waits for a piece
    }
  }

 public:
  std::atomic<bool> stopFlag_{false};

 private:
  const File& file_;
  const ScanQuery& query_;
  const std::unordered_set<std::string>* wanted_;
  std::uint64_t dataStart_;
  MakeSink makeSink_;
  std::size_t pieceBytes_ = DefaultPieceBytes;
  std::size_t pieces_ = 0;
  std::size_t window_ = 2;
  std::size_t wakeRoom_ = 1;  // the room for pieces that wakes a waiting thread
  std::mutex mutex_;
  // Waited on by the caller for the next piece, and by the threads for room
  // in the window: apart, so that handing a piece over wakes one thread, not
  // every one of them.
  std::condition_variable scanned_, room_;
  std::deque<std::unique_ptr<PieceResult>> results_;  // pieces delivered_ .. delivered_ + window_ - 1
  std::vector<std::unique_ptr<PieceResult>> spare_;   // handed over, to be used again
  std::size_t next_ = 0;
  std::size_t delivered_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

// Gives the hits of one piece that belong to a volume looked in to the
// caller's PieceHits, with their key records, on the thread that scans the
// piece once the key file has been read. Until then the hits are kept, to be
// looked up and given on the calling thread when the piece is handed over:
// it reads the key file at the first hit in file order, as Scan does.
class PieceHitsSink : public HitSink {
 public:
  PieceHitsSink(const KeyIndex& keys, const std::unordered_set<std::string>* wanted,
                std::unique_ptr<PieceHits> hits)
      : keys_(keys, wanted), hits_(std::move(hits)) {}
  bool Hit(ScanHit& hit) override {
    // Once a hit is kept, the rest of the piece is kept too, to stay in order.
    if (kept_ || !keys_.Loaded()) {
      if (!kept_) kept_.emplace(keptHits_);
      return kept_->Hit(hit);
    }
    const KeyRecord* key = keys_.Key(hit.keyId);
    if (!key) return true;
    hit.key = key;
    hit.keyId = key->keyId;
    return hits_->Hit(hit);
  }
  // On the calling thread: the PieceHits with every hit of the piece given.
  PieceHits& hits() {
    if (kept_) {
      kept_.reset();
      HandKept(keptHits_, keys_, [&](const ScanHit& hit) { return hits_->Hit(hit); });
      keptHits_.Clear();
    }
    return *hits_;
  }

 private:
  KeyFilter keys_;
  std::unique_ptr<PieceHits> hits_;
  PieceResult keptHits_;
  std::optional<StoringSink> kept_;
};

// The KeyIds of the volumes a query looks in, when it names volumes.
std::optional<std::unordered_set<std::string>> WantedKeys(const KeyIndex& keys, const ScanQuery& query) {
  if (!query.volume) return std::nullopt;
  std::unordered_set<std::string> wanted;
  for (const auto& record : keys.records())
    if (query.volume(*record)) wanted.insert(record->keyId);
  return wanted;
}

}  // namespace

int ScanThreads(const ScanQuery& query) {
  if (query.threads > 0) return query.threads;
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, MaxThreads));
}

void ScanPieces(const std::string& dataPath, const KeyIndex& keys, const ScanQuery& query,
                const std::function<std::unique_ptr<PieceHits>()>& makePiece,
                const std::function<bool(PieceHits& piece)>& onPiece) {
  File file(dataPath, keys);
  const std::uint64_t dataStart = file.NextLineStart(0);
  if (file.size() == 0) throw EndOfFile(dataPath);
  file.Sum(nullptr, 0, 0, 0, dataStart);
  const std::optional<std::unordered_set<std::string>> wanted = WantedKeys(keys, query);
  const std::unordered_set<std::string>* wantedKeys = wanted ? &*wanted : nullptr;
  const std::uint64_t bytes = file.size() - dataStart;
  const int threads = ScanThreads(query);
  const bool alone = ScansAlone(query, threads, bytes);
  // The caller's work on a piece makes some pieces take longer than others;
  // with more pieces ahead, the other threads go on while one is behind.
  SharedScan shared(
      file, query, wantedKeys, dataStart, alone ? 0 : threads,
      [&] { return std::make_unique<PieceHitsSink>(keys, wantedKeys, makePiece()); },
      static_cast<std::size_t>(threads) * 4);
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

std::uint64_t Scan(const std::string& dataPath, const KeyIndex& keys, const ScanQuery& query,
                   const ScanCallback& onHit) {
  File file(dataPath, keys);
  const std::uint64_t dataStart = file.NextLineStart(0);
  if (file.size() == 0) throw EndOfFile(dataPath);
  file.Sum(nullptr, 0, 0, 0, dataStart);
  const int threads = ScanThreads(query);
  const std::uint64_t bytes = file.size() - dataStart;
  // A query of some volumes knows their KeyIds before it starts, so that
  // whole runs of other volumes are passed over.
  const std::optional<std::unordered_set<std::string>> wanted = WantedKeys(keys, query);
  const std::unordered_set<std::string>* wantedKeys = wanted ? &*wanted : nullptr;
  if (ScansAlone(query, threads, bytes)) {
    const Matcher matcher(query, wantedKeys);
    KeyFilter filter(keys, wantedKeys);
    DirectSink sink(filter, onHit);
    if (ScanPiece(file, dataStart, file.size(), std::string(), matcher, query, sink, nullptr))
      file.Finish();
    return sink.count;
  }
  std::optional<SharedScan> shared;
  shared.emplace(file, query, wantedKeys, dataStart, threads);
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
