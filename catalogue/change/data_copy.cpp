#include "catalogue/change/data_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "catalogue/format/records.h"
#include "catalogue/format/written_lines.h"
#include "catalogue/io/file_layer.h"
#include "catalogue/io/line_pieces.h"
#include "catalogue/io/write_behind.h"

namespace catalogue {

namespace {

constexpr std::size_t ReadBytes = 1 << 20;
// The file is scanned in pieces of whole lines of about this size, by up to
// MaxScanners threads at once; a body of one piece by the calling thread.
constexpr std::uint64_t PieceBytes = 4 << 20;
constexpr unsigned MaxScanners = 8;
// The most bytes one in-kernel copy is asked for.
constexpr std::int64_t CopyStep = 4 << 20;

// Where a scanner's verdicts go, in file order: byte ranges of the file to
// copy unchanged, and texts written from the fields of odd lines, each with
// the range of the line it stands for.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Copy(std::int64_t from, std::int64_t to) = 0;
  virtual void Text(std::int64_t from, std::int64_t to, std::string_view text) = 0;
};

// Keeps the verdicts of one piece of the file until the pieces before it are
// written. Odd lines are rare; a piece with more of them than this is
// scanned again by the writer, writing as it goes, so that memory stays
// small.
class Collected : public Sink {
 public:
  static constexpr std::size_t MaxText = 1 << 20;
  struct TooMuchText {};
  struct Piece {
    std::int64_t from = 0, to = 0;
    bool isText = false;
    std::string text;
  };

  void Copy(std::int64_t from, std::int64_t to) override { pieces.push_back({from, to, false, {}}); }
  void Text(std::int64_t from, std::int64_t to, std::string_view text) override {
    textBytes_ += text.size();
    if (textBytes_ > MaxText) throw TooMuchText{};
    pieces.push_back({from, to, true, std::string(text)});
  }
  void Clear() {
    pieces.clear();
    textBytes_ = 0;
  }
  void SendTo(Sink& sink) const {
    for (const Piece& piece : pieces) {
      if (piece.isText)
        sink.Text(piece.from, piece.to, piece.text);
      else
        sink.Copy(piece.from, piece.to);
    }
  }

  std::vector<Piece> pieces;

 private:
  std::size_t textBytes_ = 0;
};

// Reads the bytes [begin, end) of the file, which start at a line start,
// and tells which lines stay and how.
class Scanner {
 public:
  // `buffer` is the scanner's to use, and grows for a line longer than it.
  Scanner(int fd, const std::string& path, const KeyIdTest& deleted, std::int64_t begin, std::int64_t end,
          Sink& sink, std::vector<char>& buffer)
      : fd_(fd), path_(path), deleted_(deleted), sink_(sink), offset_(begin), fileEnd_(end), buffer_(buffer) {
    if (buffer_.size() < ReadBytes) buffer_.resize(ReadBytes);
  }

  void Run() {
    for (;;) {
      ScanLines();
      if (!Fill()) break;
    }
    // A last line without a line end.
    if (lineStart_ < end_) SlowLine(lineStart_, end_);
    SendPending();
  }

  std::uint64_t removed = 0;

 private:
  // The sizes of the windows of lines proven at once: a window grows while
  // it holds one KeyId only, and is halved down to the smallest around a
  // line that is not in the written form.
  static constexpr std::size_t MinWindow = 256;
  static constexpr std::size_t MaxWindow = ReadBytes;

  // One past the first line feed at or after `i`, which the buffer holds.
  std::size_t LineEnd(std::size_t i) const {
    const char* b = buffer_.data();
    return static_cast<std::size_t>(static_cast<const char*>(std::memchr(b + i, '\n', end_ - i)) - b) + 1;
  }

  // The KeyId of the line at `at` when it is quoted and four characters
  // long, else empty.
  std::string_view FourCharKeyId(std::size_t at, std::size_t lineEnd) const {
    const char* b = buffer_.data();
    if (lineEnd - at < 6 || b[at] != '"' || b[at + 5] != '"') return {};
    return std::string_view(b + at + 1, 4);
  }

  // Goes through the whole lines in the buffer, a window at a time. A
  // window whose lines are all in the written form (what the record writer
  // writes for the fields the field reader takes from them) and of one
  // KeyId is kept or left out whole; where the KeyId changes, the next
  // window starts. Only a line that is not in the written form, found by
  // halving the windows around it, is read field by field.
  void ScanLines() {
    const char* b = buffer_.data();
    const void* lastLineFeed = ::memrchr(b + lineStart_, '\n', end_ - lineStart_);
    if (!lastLineFeed) return;
    const std::size_t whole = static_cast<std::size_t>(static_cast<const char*>(lastLineFeed) - b) + 1;
    while (lineStart_ < whole) {
      const std::size_t firstEnd = LineEnd(lineStart_);
      const std::size_t windowEnd = window_ >= whole - lineStart_ ? whole : LineEnd(lineStart_ + window_ - 1);
      const std::string_view keyId = FourCharKeyId(lineStart_, firstEnd);
      if (classify_ && windowEnd > firstEnd && !keyId.empty()) {
        const std::size_t size = windowEnd - lineStart_;
        std::size_t other = 0;
        const RunLines lines =
            FindInLines(LineProof::Written, b + lineStart_, size, {}, false, 0, places_, keyId, &other);
        if (lines == RunLines::Found && other > 0) {
          Lines(lineStart_, lineStart_ + other, keyId);
          window_ = other == size ? std::min(window_ * 2, MaxWindow) : std::max(MinWindow, other * 2);
          lineStart_ += other;
          continue;
        }
        if (lines == RunLines::Unproven && window_ > MinWindow) {
          window_ = std::max(MinWindow, window_ / 2);
          continue;
        }
      }
      OneLine(firstEnd);
    }
  }

  // The lines [from, to) of the buffer, all written, all of `keyId`.
  void Lines(std::size_t from, std::size_t to, std::string_view keyId) {
    const char* b = buffer_.data();
    if (Deleted(keyId))
      removed += static_cast<std::uint64_t>(std::count(b + from, b + to, '\n'));
    else
      Keep(offset_ + static_cast<std::int64_t>(from), offset_ + static_cast<std::int64_t>(to));
  }

  // The line at lineStart_, which ends at `lineEnd`, on its own.
  void OneLine(std::size_t lineEnd) {
    const char* b = buffer_.data();
    const std::size_t size = lineEnd - lineStart_;
    if (classify_ &&
        FindInLines(LineProof::Written, b + lineStart_, size, {}, false, 0, places_) == RunLines::Found) {
      const char* keyEnd = static_cast<const char*>(std::memchr(b + lineStart_ + 1, '"', size - 1));
      Lines(lineStart_, lineEnd, std::string_view(b + lineStart_ + 1, keyEnd));
    } else {
      SlowLine(lineStart_, lineEnd);
    }
    lineStart_ = lineEnd;
  }

  // The line [from, to) of the buffer, of another shape, taken field by
  // field as the record reader does.
  void SlowLine(std::size_t from, std::size_t to) {
    const std::string_view raw(buffer_.data() + from, to - from);
    std::string_view text = raw;
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    ListLine line(text);
    std::string_view keyId = line.ReadText();
    std::string_view pathField = line.ReadText();
    std::string_view name = line.ReadText();
    if (Deleted(keyId)) {
      ++removed;
      return;
    }
    const std::int64_t oldFrom = offset_ + static_cast<std::int64_t>(from);
    const std::int64_t oldTo = offset_ + static_cast<std::int64_t>(to);
    // A line the writer would write as it stands is copied with its
    // neighbours.
    if (WrittenAsIs(raw, keyId, pathField, name)) return Keep(oldFrom, oldTo);
    ListWriter written;
    WriteDataRecord(written, keyId, pathField, name);
    SendPending();
    sink_.Text(oldFrom, oldTo, written.str());
  }

  // Consecutive records mostly belong to one volume: the last answer is
  // kept, and a KeyId of four characters is compared as one number.
  bool Deleted(std::string_view keyId) {
    if (keyId.size() == 4) {
      std::uint32_t word;
      std::memcpy(&word, keyId.data(), 4);
      if (haveLast_ && word == lastWord_) return lastDeleted_;
      lastWord_ = word;
      haveLast_ = true;
      lastDeleted_ = deleted_(keyId);
      return lastDeleted_;
    }
    return deleted_(keyId);
  }

  // Bytes [from, to) of the file are copied unchanged; adjacent ranges are
  // sent as one.
  void Keep(std::int64_t from, std::int64_t to) {
    if (pendingTo_ != from) {
      SendPending();
      pendingFrom_ = from;
    }
    pendingTo_ = to;
  }

  void SendPending() {
    if (pendingTo_ > pendingFrom_) sink_.Copy(pendingFrom_, pendingTo_);
    pendingFrom_ = pendingTo_ = -1;
  }

  // Keeps the line not yet ended and reads after it; false at the end of
  // the part.
  bool Fill() {
    const std::int64_t readAt = offset_ + static_cast<std::int64_t>(end_);
    if (readAt >= fileEnd_) return false;
    const std::size_t kept = end_ - lineStart_;
    std::memmove(buffer_.data(), buffer_.data() + lineStart_, kept);
    offset_ += static_cast<std::int64_t>(lineStart_);
    lineStart_ = 0;
    end_ = kept;
    if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(buffer_.size() - end_), fileEnd_ - readAt));
    for (;;) {
      ssize_t got = file_layer::PRead(fd_, buffer_.data() + end_, want, readAt, path_);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw FileError("read", path_);
      if (got == 0) return false;  // the file is shorter than it was
      end_ += static_cast<std::size_t>(got);
      return true;
    }
  }

  int fd_;
  const std::string& path_;
  const KeyIdTest& deleted_;
  Sink& sink_;
  std::int64_t pendingFrom_ = -1, pendingTo_ = -1;
  std::int64_t offset_;  // file offset of the buffer's first byte
  std::int64_t fileEnd_;
  std::vector<char>& buffer_;
  std::size_t end_ = 0;
  std::size_t lineStart_ = 0;
  std::uint32_t lastWord_ = 0;
  bool haveLast_ = false, lastDeleted_ = false;
  const bool classify_ = CanClassifyLines();
  std::size_t window_ = 64 << 10;
  std::vector<std::size_t> places_;  // FindInLines looks for no literal here
};

class Copier : public Sink {
 public:
  Copier(const std::string& path, const KeyIdTest& deleted, ListWriter& out, OffsetMap* kept)
      : path_(path), deleted_(deleted), out_(out), kept_(kept) {
    if (kept_) kept_->clear();
    in_ = file_layer::Open(path, O_RDONLY | O_CLOEXEC);
    if (in_ < 0) throw FileError("open", path);
  }
  ~Copier() { file_layer::Close(in_, path_); }

  std::uint64_t Run() {
    struct stat info;
    if (file_layer::FStat(in_, info, path_) != 0) throw FileError("examine", path_);
    const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    if (size == 0) throw EndOfFile(path_);
    const std::uint64_t bodyStart = NextLineStart(0, size);
    if (bodyStart == size && ReadAt(static_cast<std::int64_t>(size) - 1, 1) != "\n") {
      // The header line ends the file without a line end.
      std::string header = ReadAt(0, static_cast<std::size_t>(size));
      Text(0, static_cast<std::int64_t>(size), header + "\r\n");
      return 0;
    }
    Copy(0, static_cast<std::int64_t>(bodyStart));
    const std::uint64_t removed = ScanInPieces(bodyStart, size);
    FlushPending();
    return removed;
  }

  void Copy(std::int64_t from, std::int64_t to) override {
    Kept(from, to, to - from, true);
    if (pendingEnd_ == from) {
      pendingEnd_ = to;
      return;
    }
    FlushPending();
    pendingStart_ = from;
    pendingEnd_ = to;
  }

  void Text(std::int64_t from, std::int64_t to, std::string_view text) override {
    Kept(from, to, static_cast<std::int64_t>(text.size()), false);
    FlushPending();
    out_.Raw(text);
  }

 private:
  // The body [bodyStart, size) scanned in pieces of whole lines, several at
  // once, each written as soon as it and the pieces before it are scanned,
  // while the later ones are still scanned; a body of one piece is scanned
  // and written as it goes by the calling thread. Returns how many records
  // were left out.
  std::uint64_t ScanInPieces(std::uint64_t bodyStart, std::uint64_t size) {
    std::vector<char> buffer;
    const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, MaxScanners));
    if (threads == 1 || LinePieces<Part>::Count(bodyStart, size, PieceBytes) <= 1)
      return ScanAlone(bodyStart, size, buffer);
    LinePieces<Part> pieces(
        bodyStart, size, PieceBytes, [this, size](std::uint64_t at) { return NextLineStart(at, size); },
        threads, static_cast<std::size_t>(threads) + 2,
        [this](const LinePieces<Part>::Piece& piece, std::unique_ptr<Part> part) {
          if (part)
            part->Clear();
          else
            part = std::make_unique<Part>();
          try {
            part->from = piece.From();
            part->to = piece.To();
            // One buffer for all the pieces a thread scans.
            thread_local std::vector<char> buffer;
            Scanner scanner(in_, path_, deleted_, static_cast<std::int64_t>(part->from),
                            static_cast<std::int64_t>(part->to), part->collected, buffer);
            scanner.Run();
            part->removed = scanner.removed;
          } catch (const Collected::TooMuchText&) {
            part->tooMuch = true;
          } catch (...) {
            part->error = std::current_exception();
          }
          return part;
        });
    std::uint64_t removed = 0;
    std::unique_ptr<Part> part;
    while ((part = pieces.Next(std::move(part)))) {
      if (part->tooMuch) {
        // Scanned again, written as it goes; an error there is met in file
        // order too.
        removed += ScanAlone(part->from, part->to, buffer);
        continue;
      }
      // The first error in file order is the one the field reader meets.
      if (part->error) std::rethrow_exception(part->error);
      removed += part->removed;
      part->collected.SendTo(*this);
      // Copied now, while the later pieces are still scanned.
      FlushPending();
    }
    return removed;
  }

  // The lines [from, to) scanned by the calling thread, written as it goes.
  std::uint64_t ScanAlone(std::uint64_t from, std::uint64_t to, std::vector<char>& buffer) {
    Scanner scanner(in_, path_, deleted_, static_cast<std::int64_t>(from), static_cast<std::int64_t>(to),
                    *this, buffer);
    scanner.Run();
    return scanner.removed;
  }

  // One piece of the body as its scanner left it.
  struct Part {
    void Clear() {
      collected.Clear();
      removed = 0;
      tooMuch = false;
      error = nullptr;
    }
    std::uint64_t from = 0, to = 0;
    Collected collected;
    std::uint64_t removed = 0;
    bool tooMuch = false;
    std::exception_ptr error;
  };

  // The first line start after byte `at`, or `size` when there is none.
  std::uint64_t NextLineStart(std::uint64_t at, std::uint64_t size) {
    const std::int64_t start = file_layer::NextLineStart(in_, at, size, path_);
    if (start < 0) throw FileError("read", path_);
    return static_cast<std::uint64_t>(start);
  }

  // The old bytes [from, to) stand in the new file at newAt_, `size` bytes
  // long. Byte ranges copied one after the other are one piece of the map.
  void Kept(std::int64_t from, std::int64_t to, std::int64_t size, bool asIs) {
    if (kept_) {
      const auto oldFrom = static_cast<std::uint64_t>(from), oldTo = static_cast<std::uint64_t>(to);
      if (asIs && lastAsIs_ && !kept_->empty() && kept_->back().oldTo == oldFrom)
        kept_->back().oldTo = oldTo;
      else
        kept_->push_back({oldFrom, oldTo, static_cast<std::uint64_t>(newAt_)});
    }
    newAt_ += size;
    lastAsIs_ = asIs;
  }

  std::string ReadAt(std::int64_t at, std::size_t size) {
    std::string bytes(size, '\0');
    if (file_layer::PReadFull(in_, bytes.data(), size, at, path_) != static_cast<ssize_t>(size))
      throw FileError("read", path_);
    return bytes;
  }

  void FlushPending() {
    if (pendingEnd_ <= pendingStart_) return;
    out_.Flush();
    std::int64_t outAt = ::lseek(out_.fd(), 0, SEEK_CUR);  // -1: no write-out is started
    std::int64_t at = pendingStart_;
    while (at < pendingEnd_) {
      // In steps, the write-out of each started as it is done.
      const std::size_t step = static_cast<std::size_t>(std::min<std::int64_t>(pendingEnd_ - at, CopyStep));
      ssize_t done = file_layer::CopyRange(in_, at, out_.fd(), step, path_, &pipe_);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) throw FileError("copy", path_);
      at += done;
      if (outAt >= 0) writeBehind_.WrittenTo(outAt += done);
    }
    pendingStart_ = pendingEnd_ = -1;
  }

  std::string path_;
  const KeyIdTest& deleted_;
  ListWriter& out_;
  OffsetMap* kept_;
  std::int64_t newAt_ = 0;  // bytes sent to out_ so far
  bool lastAsIs_ = false;
  int in_ = -1;
  std::int64_t pendingStart_ = -1, pendingEnd_ = -1;
  file_layer::CopyPipe pipe_;
  WriteBehind writeBehind_{out_.fd()};
};

}  // namespace

std::optional<std::uint64_t> MapOffset(const OffsetMap& map, std::uint64_t oldLineStart) {
  // The last piece that starts at or before the line.
  auto after = std::upper_bound(map.begin(), map.end(), oldLineStart,
                                [](std::uint64_t at, const KeptBytes& piece) { return at < piece.oldFrom; });
  if (after == map.begin()) return std::nullopt;
  const KeptBytes& piece = *std::prev(after);
  if (oldLineStart >= piece.oldTo) return std::nullopt;
  return piece.newFrom + (oldLineStart - piece.oldFrom);
}

std::uint64_t CopyDataRecordsWithout(const std::string& path, const KeyIdSet& deleted, ListWriter& out,
                                     OffsetMap* kept) {
  return CopyRecordsWithout(
      path, [&deleted](std::string_view keyId) { return deleted.contains(keyId); }, out, kept);
}

std::uint64_t CopyRecordsWithout(const std::string& path, const KeyIdTest& deleted, ListWriter& out,
                                 OffsetMap* kept) {
  return Copier(path, deleted, out, kept).Run();
}

}  // namespace catalogue
