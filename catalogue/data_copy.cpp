#include "catalogue/data_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

#include "catalogue/file_layer.h"
#include "catalogue/records.h"

namespace catalogue {

namespace {

static_assert(std::endian::native == std::endian::little, "the line scan reads bytes in little-endian words");

constexpr std::size_t ChunkBytes = 4 << 20;
constexpr std::uint64_t Ones = 0x0101010101010101ull;
constexpr std::uint64_t Low7 = 0x7F7F7F7F7F7F7F7Full;

// The high bit of every byte of `w` that equals `c`, and no other bit.
inline std::uint64_t BytesEqual(std::uint64_t w, unsigned char c) {
  std::uint64_t t = w ^ (Ones * c);
  return ~(((t & Low7) + Low7) | t | Low7);
}

class Copier {
 public:
  Copier(const std::string& path, const KeyIdTest& deleted, ListWriter& out)
      : path_(path), deleted_(deleted), out_(out), buffer_(new char[ChunkBytes]), capacity_(ChunkBytes) {
    in_ = file_layer::Open(path, O_RDONLY | O_CLOEXEC);
    if (in_ < 0) throw FileError("open", path);
  }
  ~Copier() { file_layer::Close(in_, path_); }

  std::uint64_t Run() {
    if (!Header()) return removed_;
    for (;;) {
      ScanLines();
      if (!Fill()) break;
    }
    // A last line without a line end.
    if (lineStart_ < end_) {
      FlushPending();
      SlowLine(std::string_view(buffer_.get() + lineStart_, end_ - lineStart_));
    }
    FlushPending();
    return removed_;
  }

 private:
  // The header line: copied whole. False when it ends the file.
  bool Header() {
    for (;;) {
      const void* lf = std::memchr(buffer_.get(), '\n', end_);
      if (lf) {
        std::size_t length = static_cast<const char*>(lf) - buffer_.get() + 1;
        Keep(0, static_cast<std::int64_t>(length));
        lineStart_ = scan_ = length;
        return true;
      }
      if (!Fill()) break;
    }
    if (end_ == 0) throw EndOfFile(path_);
    out_.Raw(std::string_view(buffer_.get(), end_)).Raw("\r\n");
    lineStart_ = end_;
    return false;
  }

  // Goes through the whole lines in the buffer after scan_, looking only at
  // quotes and line feeds, eight bytes at a time.
  void ScanLines() {
    const char* b = buffer_.get();
    std::size_t i = scan_;
    for (; i + 8 <= end_; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, b + i, 8);
      std::uint64_t events = BytesEqual(w, '"') | BytesEqual(w, '\n');
      while (events) {
        Event(i + (static_cast<std::size_t>(std::countr_zero(events)) >> 3));
        events &= events - 1;
      }
    }
    for (; i < end_; ++i)
      if (b[i] == '"' || b[i] == '\n') Event(i);
    scan_ = end_;
  }

  void Event(std::size_t at) {
    const char* b = buffer_.get();
    if (b[at] == '"') {
      switch (quotes_++) {
        case 0:
          shaped_ = at == lineStart_;
          break;
        case 1:
          second_ = at;
          break;
        case 2:
          shaped_ = shaped_ && at == second_ + 2 && b[second_ + 1] == ',';
          break;
        case 3:
          fourth_ = at;
          break;
        case 4:
          shaped_ = shaped_ && at == fourth_ + 2 && b[fourth_ + 1] == ',';
          break;
        case 5:
          sixth_ = at;
          break;
        default:
          shaped_ = false;
      }
      return;
    }
    const std::size_t lineEnd = at + 1;
    const bool asWritten = shaped_ && quotes_ == 6 && sixth_ + 3 == lineEnd && b[at - 1] == '\r';
    if (asWritten) {
      if (Deleted(std::string_view(b + lineStart_ + 1, second_ - lineStart_ - 1)))
        ++removed_;
      else
        Keep(offset_ + static_cast<std::int64_t>(lineStart_), offset_ + static_cast<std::int64_t>(lineEnd));
    } else {
      FlushPending();
      SlowLine(std::string_view(b + lineStart_, lineEnd - lineStart_));
    }
    lineStart_ = lineEnd;
    quotes_ = 0;
    shaped_ = true;
  }

  // A line of another shape, taken field by field as the record reader does.
  void SlowLine(std::string_view raw) {
    std::string_view text = raw;
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    ListLine line(text);
    std::string_view keyId = line.ReadText();
    std::string_view pathField = line.ReadText();
    std::string_view name = line.ReadText();
    if (Deleted(keyId)) {
      ++removed_;
    } else if (WrittenAsIs(raw, keyId, pathField, name)) {
      out_.Raw(raw);
    } else {
      WriteDataRecord(out_, keyId, pathField, name);
    }
  }

  // Consecutive records mostly belong to one volume: the last answer is kept.
  bool Deleted(std::string_view keyId) {
    if (haveLast_ && keyId == lastKeyId_) return lastDeleted_;
    lastKeyId_.assign(keyId);
    haveLast_ = true;
    lastDeleted_ = deleted_(keyId);
    return lastDeleted_;
  }

  // Bytes [from, to) of the file are copied unchanged.
  void Keep(std::int64_t from, std::int64_t to) {
    if (pendingEnd_ == from) {
      pendingEnd_ = to;
      return;
    }
    FlushPending();
    pendingStart_ = from;
    pendingEnd_ = to;
  }

  void FlushPending() {
    if (pendingEnd_ <= pendingStart_) return;
    out_.Flush();
    std::int64_t at = pendingStart_;
    while (at < pendingEnd_) {
      ssize_t done =
          file_layer::CopyRange(in_, at, out_.fd(), static_cast<std::size_t>(pendingEnd_ - at), path_);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) throw FileError("copy", path_);
      at += done;
    }
    pendingStart_ = pendingEnd_ = -1;
  }

  // Keeps the line not yet ended and reads after it; false at the end of
  // the file.
  bool Fill() {
    if (eof_) return false;
    const std::size_t kept = end_ - lineStart_;
    std::memmove(buffer_.get(), buffer_.get() + lineStart_, kept);
    offset_ += static_cast<std::int64_t>(lineStart_);
    scan_ -= lineStart_;
    // The quote positions of the unfinished line move with it.
    second_ -= lineStart_;
    fourth_ -= lineStart_;
    sixth_ -= lineStart_;
    lineStart_ = 0;
    end_ = kept;
    if (end_ == capacity_) {
      std::unique_ptr<char[]> bigger(new char[capacity_ * 2]);
      std::memcpy(bigger.get(), buffer_.get(), end_);
      buffer_ = std::move(bigger);
      capacity_ *= 2;
    }
    for (;;) {
      ssize_t got = file_layer::Read(in_, buffer_.get() + end_, capacity_ - end_, path_);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw FileError("read", path_);
      if (got == 0) {
        eof_ = true;
        return false;
      }
      end_ += static_cast<std::size_t>(got);
      return true;
    }
  }

  std::string path_;
  const KeyIdTest& deleted_;
  ListWriter& out_;
  int in_ = -1;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t end_ = 0;
  std::int64_t offset_ = 0;  // file offset of the buffer's first byte
  bool eof_ = false;
  std::size_t scan_ = 0;       // first byte not yet looked at
  std::size_t lineStart_ = 0;  // first byte of the line being scanned
  // The quotes of the line being scanned, and whether it still has the shape
  // the record writer gives.
  int quotes_ = 0;
  bool shaped_ = true;
  std::size_t second_ = 0, fourth_ = 0, sixth_ = 0;
  std::int64_t pendingStart_ = -1, pendingEnd_ = -1;
  std::uint64_t removed_ = 0;
  std::string lastKeyId_;
  bool haveLast_ = false, lastDeleted_ = false;
};

}  // namespace

std::uint64_t CopyDataRecordsWithout(const std::string& path, const KeyIdSet& deleted, ListWriter& out) {
  return CopyRecordsWithout(
      path, [&deleted](std::string_view keyId) { return deleted.contains(keyId); }, out);
}

std::uint64_t CopyRecordsWithout(const std::string& path, const KeyIdTest& deleted, ListWriter& out) {
  return Copier(path, deleted, out).Run();
}

}  // namespace catalogue
