#include "catalogue/scan_engine.h"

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

namespace catalogue {

// ---------------------------------------------------------------- KeyIndex

KeyIndex::KeyIndex(std::string path, std::function<void()> beforeReading)
    : path_(std::move(path)), beforeReading_(std::move(beforeReading)), loaded_(new std::once_flag) {}

KeyIndex KeyIndex::Read(const std::string& path) {
  KeyIndex index(path);
  index.Load();
  return index;
}

void KeyIndex::Load() const {
  if (!loaded_) return;
  std::call_once(*loaded_, [this] {
    if (beforeReading_) beforeReading_();
    KeyReader reader(path_);
    KeyRecord record;
    while (reader.Next(record)) const_cast<KeyIndex*>(this)->Add(record);
  });
}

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

constexpr std::size_t BlockBytes = 1 << 20;
constexpr std::size_t DefaultPieceBytes = 4 << 20;
constexpr std::size_t BackBlockBytes = 64 << 10;
// Beyond this many threads the disk, not the parsing, sets the pace.
constexpr unsigned MaxThreads = 8;

class File {
 public:
  explicit File(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw FileError("open", path);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw FileError("read", path);
    size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~File() { ::close(fd_); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  std::uint64_t size() const { return size_; }
  // Reads up to `count` bytes at `offset`; fewer only at the end of the file.
  std::size_t ReadAt(char* into, std::size_t count, std::uint64_t offset) const {
    std::size_t done = 0;
    while (done < count) {
      ssize_t got = ::pread(fd_, into + done, count - done, static_cast<off_t>(offset + done));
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

 private:
  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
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
  if (n < 10 || p[0] != '"' || p[n - 1] != '\r' || p[n - 2] != '"') return false;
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

// The tests of a query on a record's path and name.
class Matcher {
 public:
  explicit Matcher(const ScanQuery& query) : query_(query) {}

  bool PathFits(std::string_view path) const {
    switch (query_.pathRule) {
      case ScanQuery::PathRule::Any:
        return true;
      case ScanQuery::PathRule::Equals:
        return path == query_.path;
      case ScanQuery::PathRule::Below:
        return path.starts_with(query_.path);
    }
    return false;
  }
  bool NameFits(std::string_view name) const {
    if (!query_.exactName.empty() && name != query_.exactName) return false;
    return !query_.name || query_.name(name);
  }
  bool Fits(std::string_view path, std::string_view name) const {
    return PathFits(path) && NameFits(name) && (!query_.match || query_.match(path, name));
  }

 private:
  const ScanQuery& query_;
};

// The volumes a query looks in. Used only by the thread that delivers the
// hits, so that the key file is read where the caller expects it.
class KeyFilter {
 public:
  KeyFilter(const KeyIndex& keys, const ScanQuery& query) : keys_(keys), query_(query) {}
  // The key record of a record that fits, or nullptr when it is not to be
  // delivered.
  const KeyRecord* Key(std::string_view keyId) {
    if (lastKey_ && keyId == lastKeyId_) return lastKey_;
    const KeyRecord* key = nullptr;
    if (query_.volume) {
      if (!allowedBuilt_) {
        for (const auto& record : keys_.records())
          if (query_.volume(*record)) allowed_.emplace(record->keyId, record.get());
        allowedBuilt_ = true;
      }
      auto it = allowed_.find(keyId);
      key = it == allowed_.end() ? nullptr : it->second;
    } else {
      key = keys_.Find(keyId);
    }
    if (key) {
      lastKey_ = key;
      lastKeyId_ = key->keyId;
    }
    return key;
  }

 private:
  const KeyIndex& keys_;
  const ScanQuery& query_;
  bool allowedBuilt_ = false;
  std::unordered_map<std::string_view, const KeyRecord*> allowed_;
  const KeyRecord* lastKey_ = nullptr;
  std::string_view lastKeyId_;
};

// Receives the hits of one piece of the file.
class HitSink {
 public:
  virtual ~HitSink() = default;
  // False to stop the scan.
  virtual bool Hit(const ScanHit& hit) = 0;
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

// Scans the lines from `begin` to `end` (both line starts, or `end` the size
// of the file), starting with the kept path `path`.
void ScanPiece(const File& file, std::uint64_t begin, std::uint64_t end, std::string path,
               const Matcher& matcher, HitSink& sink, const std::atomic<bool>* stop) {
  std::unique_ptr<char[]> buffer(new char[BlockBytes * 2]);
  std::size_t capacity = BlockBytes * 2;
  std::size_t held = 0;  // bytes of an unfinished line carried to the next block
  std::uint64_t heldAt = begin;
  std::uint64_t next = begin;
  Fields f;
  ScanHit hit;
  while (next < end || held > 0) {
    if (stop && stop->load(std::memory_order_relaxed)) return;
    if (held + BlockBytes > capacity) {
      std::unique_ptr<char[]> bigger(new char[capacity * 2]);
      std::memcpy(bigger.get(), buffer.get(), held);
      buffer = std::move(bigger);
      capacity *= 2;
    }
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(BlockBytes, end - next));
    std::size_t got = want ? file.ReadAt(buffer.get() + held, want, next) : 0;
    next += got;
    const bool last = next >= end || got < want;
    const char* data = buffer.get();
    const std::size_t size = held + got;
    std::size_t at = 0;
    for (;;) {
      const char* lf = static_cast<const char*>(std::memchr(data + at, '\n', size - at));
      std::size_t lineEnd;  // one past the line's last byte, line feed included
      if (lf) {
        lineEnd = static_cast<std::size_t>(lf - data) + 1;
      } else if (last && at < size) {
        lineEnd = size;  // the last line of the file has no line feed
      } else {
        break;
      }
      std::string_view line(data + at, lineEnd - at);
      if (line.back() == '\n') line.remove_suffix(1);
      ReadFields(line, f);
      if (f.pathField != SamePathMark) path.assign(f.pathField);
      if (matcher.Fits(path, f.name)) {
        hit.keyId = f.keyId;
        hit.path = path;
        hit.name = f.name;
        hit.offset = heldAt + at;
        hit.end = heldAt + lineEnd;
        if (!sink.Hit(hit)) return;
      }
      at = lineEnd;
    }
    if (last) return;
    held = size - at;
    std::memmove(buffer.get(), data + at, held);
    heldAt += at;
  }
}

// Delivers each record that fits and belongs to a volume at once.
class DirectSink : public HitSink {
 public:
  DirectSink(KeyFilter& keys, const ScanCallback& onHit) : keys_(keys), onHit_(onHit) {}
  bool Hit(const ScanHit& hit) override {
    ScanHit found = hit;
    found.key = keys_.Key(hit.keyId);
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
// over.
struct PieceResult {
  struct Stored {
    std::uint32_t path;  // index in paths
    std::uint32_t keyAt, keySize, nameAt, nameSize;
    std::uint64_t offset, end;
  };
  std::vector<Stored> hits;
  std::vector<std::string> paths;
  std::string texts;  // the KeyIds and names
  std::exception_ptr error;
  bool done = false;
};

class StoringSink : public HitSink {
 public:
  explicit StoringSink(PieceResult& result) : result_(result) {}
  bool Hit(const ScanHit& hit) override {
    if (result_.paths.empty() || result_.paths.back() != hit.path) result_.paths.emplace_back(hit.path);
    std::string& texts = result_.texts;
    result_.hits.push_back({static_cast<std::uint32_t>(result_.paths.size() - 1),
                            static_cast<std::uint32_t>(texts.size()),
                            static_cast<std::uint32_t>(hit.keyId.size()),
                            static_cast<std::uint32_t>(texts.size() + hit.keyId.size()),
                            static_cast<std::uint32_t>(hit.name.size()), hit.offset, hit.end});
    texts.append(hit.keyId).append(hit.name);
    return true;
  }

 private:
  PieceResult& result_;
};

// Pieces scanned by worker threads, handed to the caller in file order.
class SharedScan {
 public:
  SharedScan(const File& file, const ScanQuery& query, std::uint64_t dataStart, int threads)
      : file_(file), query_(query), dataStart_(dataStart) {
    const std::uint64_t bytes = file.size() - dataStart;
    pieceBytes_ = query.pieceBytes ? query.pieceBytes : DefaultPieceBytes;
    pieces_ = static_cast<std::size_t>((bytes + pieceBytes_ - 1) / pieceBytes_);
    window_ = static_cast<std::size_t>(threads) + 2;
    results_.resize(window_);
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  }
  ~SharedScan() {
    stopFlag_ = true;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  std::uint64_t Deliver(KeyFilter& keys, const ScanCallback& onHit) {
    std::uint64_t count = 0;
    ScanHit hit;
    for (std::size_t piece = 0; piece < pieces_; ++piece) {
      std::unique_ptr<PieceResult> result;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return results_.front() && results_.front()->done; });
        result = std::move(results_.front());
        results_.pop_front();
        results_.emplace_back();
        ++delivered_;
      }
      changed_.notify_all();
      const std::string_view texts = result->texts;
      for (const PieceResult::Stored& s : result->hits) {
        hit.key = keys.Key(texts.substr(s.keyAt, s.keySize));
        if (!hit.key) continue;
        hit.keyId = hit.key->keyId;
        hit.path = result->paths[s.path];
        hit.name = texts.substr(s.nameAt, s.nameSize);
        hit.offset = s.offset;
        hit.end = s.end;
        ++count;
        if (!onHit(hit)) return count;
      }
      if (result->error) std::rethrow_exception(result->error);
    }
    return count;
  }

 private:
  std::uint64_t PieceStart(std::size_t piece) const {
    if (piece == 0) return dataStart_;
    if (piece >= pieces_) return file_.size();
    return file_.NextLineStart(dataStart_ + piece * pieceBytes_ - 1);
  }

  void Work() {
    const Matcher matcher(query_);
    for (;;) {
      std::size_t piece;
      std::unique_ptr<PieceResult> result = std::make_unique<PieceResult>();
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || (next_ < pieces_ && next_ < delivered_ + window_); });
        if (stop_ || next_ >= pieces_) return;
        piece = next_++;
      }
      try {
        std::uint64_t begin = PieceStart(piece);
        std::uint64_t end = PieceStart(piece + 1);
        if (begin < end) {
          StoringSink sink(*result);
          std::string path = piece == 0 ? std::string() : PathBefore(file_, dataStart_, begin);
          ScanPiece(file_, begin, end, std::move(path), matcher, sink, &stopFlag_);
        }
      } catch (...) {
        result->error = std::current_exception();
      }
      result->done = true;
      {
        std::lock_guard lock(mutex_);
        results_[piece - delivered_] = std::move(result);
      }
      changed_.notify_all();
    }
  }

 public:
  std::atomic<bool> stopFlag_{false};

 private:
  const File& file_;
  const ScanQuery& query_;
  std::uint64_t dataStart_;
  std::size_t pieceBytes_ = DefaultPieceBytes;
  std::size_t pieces_ = 0;
  std::size_t window_ = 2;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<PieceResult>> results_;  // pieces delivered_ .. delivered_ + window_ - 1
  std::size_t next_ = 0;
  std::size_t delivered_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

std::uint64_t Scan(const std::string& dataPath, const KeyIndex& keys, const ScanQuery& query,
                   const ScanCallback& onHit) {
  File file(dataPath);
  const std::uint64_t dataStart = file.NextLineStart(0);
  if (file.size() == 0) throw EndOfFile(dataPath);
  int threads = query.threads;
  if (threads <= 0)
    threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, MaxThreads));
  const std::uint64_t bytes = file.size() - dataStart;
  if (threads == 1 || bytes <= (query.pieceBytes ? query.pieceBytes : DefaultPieceBytes)) {
    const Matcher matcher(query);
    KeyFilter filter(keys, query);
    DirectSink sink(filter, onHit);
    ScanPiece(file, dataStart, file.size(), std::string(), matcher, sink, nullptr);
    return sink.count;
  }
  std::optional<SharedScan> shared;
  shared.emplace(file, query, dataStart, threads);
  KeyFilter filter(keys, query);
  std::uint64_t count = 0;
  try {
    count = shared->Deliver(filter, onHit);
  } catch (...) {
    shared->stopFlag_ = true;
    throw;
  }
  shared->stopFlag_ = true;
  return count;
}

}  // namespace catalogue
