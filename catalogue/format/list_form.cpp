/*
 * Reads and writes lines of comma-separated fields, quoted texts and plain numbers. LineReader
 * finds the line ends in a buffer that grows with the longest line and hands out views into it;
 * ListLine cuts such a line into fields from left to right. ListWriter gathers lines in memory and
 * passes them to its descriptor when the buffer fills, or at Flush or Close; without a descriptor
 * it just gathers. Failures are thrown, and FileError takes its reason from errno, which must
 * still be intact when it is built.
 */
#include "catalogue/format/list_form.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "catalogue/io/file_layer.h"
#include "catalogue/io/write_behind.h"

namespace catalogue {

namespace {

constexpr std::size_t WriteBufferBytes = 1 << 20;
// Bytes given to Raw that go out at once, after what is buffered, without a
// copy: a sixteenth of the buffer or more.
constexpr std::size_t DirectBytes = WriteBufferBytes / 16;

// Makes text fit for an error message: at most its first 80 bytes, with control bytes in hex, so a
// tab becomes "\x09".
std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 80)) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) {
      static const char hex[] = "0123456789ABCDEF";
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Fields are short: a plain loop beats a library call per field.
std::size_t Find(std::string_view text, char c, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i)
    if (text[i] == c) return i;
  return std::string_view::npos;
}

}  // namespace

FileError::FileError(const std::string& action, const std::string& path)
    : platform::RuntimeError("cannot " + action + " " + path + ": " + std::strerror(errno)) {}

EndOfFile::EndOfFile(const std::string& path) : platform::RuntimeError("read past the end of " + path) {}

MissingField::MissingField(std::string_view line)
    : platform::RuntimeError("too few fields in line: " + Printable(line)) {}

BadNumber::BadNumber(std::string_view field)
    : platform::RuntimeError("not a number: \"" + Printable(field) + "\"") {}

QuoteInField::QuoteInField(std::string_view text)
    : platform::RuntimeError("a double quote or line feed cannot be stored in a field: " + Printable(text)) {}

// A comma or carriage return may stay, since a quoted field ends at the next quote and a line at
// its line feed. There is no escape for those two.
bool IsWritableText(std::string_view text) {
  return std::memchr(text.data(), '"', text.size()) == nullptr &&
         std::memchr(text.data(), '\n', text.size()) == nullptr;
}

void CheckWritableText(std::string_view text) {
  if (!IsWritableText(text)) throw QuoteInField(text);
}

// ---------------------------------------------------------------- ListLine

std::string_view ListLine::ReadText() {
  // The field before was the last one. A line "a," still gives "a" and then an empty field; the
  // third read throws.
  if (done_) throw MissingField(line_);
  while (pos_ < line_.size() && IsBlank(line_[pos_])) ++pos_;
  std::string_view field;
  std::size_t comma;
  if (pos_ < line_.size() && line_[pos_] == '"') {
    std::size_t close = Find(line_, '"', pos_ + 1);
    if (close == std::string_view::npos) {
      // Without a closing quote the field takes the rest of the line, commas included.
      field = line_.substr(pos_ + 1);
      comma = std::string_view::npos;
    } else {
      field = line_.substr(pos_ + 1, close - pos_ - 1);
      // Whatever stands between the closing quote and the comma is skipped: "ab"x,5 gives ab, then
      // 5.
      comma = Find(line_, ',', close + 1);
    }
  } else {
    comma = Find(line_, ',', pos_);
    // An unquoted field has lost its leading blanks but keeps those before the comma.
    field = line_.substr(pos_, comma == std::string_view::npos ? std::string_view::npos : comma - pos_);
  }
  if (comma == std::string_view::npos) {
    done_ = true;
    pos_ = line_.size();
  } else {
    pos_ = comma + 1;
  }
  return field;
}

std::int64_t ListLine::ReadNumber() {
  std::string_view field = ReadText();
  std::size_t first = 0;
  std::size_t last = field.size();
  while (first < last && IsBlank(field[first])) ++first;
  while (last > first && IsBlank(field[last - 1])) --last;
  std::string_view digits = field.substr(first, last - first);
  // from_chars accepts a minus sign but no plus sign.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The number must fill the field: "12x" stops at the x and is refused, as is a value too large
  // for 64 bits. The field is used up even then.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) throw BadNumber(field);
  return value;
}

// ---------------------------------------------------------------- LineReader

LineReader::LineReader(const std::string& path, std::size_t bufferBytes)
    : path_(path), buffer_(new char[bufferBytes]), capacity_(bufferBytes) {
  fd_ = file_layer::Open(path, O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw FileError("open", path);
}

LineReader::LineReader(int fd, std::uint64_t length, const std::string& path, std::size_t bufferBytes)
    : path_(path), buffer_(new char[bufferBytes]), capacity_(bufferBytes), limit_(length) {
  // A descriptor of its own lets the destructor close it while the caller keeps the one passed in.
  // The two share a file position, so ReadMore gives its offset with each read instead of relying
  // on it.
  fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) throw FileError("open", path);
}

LineReader::~LineReader() {
  if (fd_ >= 0) file_layer::Close(fd_, path_);
}

bool LineReader::Fill() {
  if (eof_) return false;
  if (begin_ > 0) {
    // This moves the bytes under lines handed out earlier, so a line from Next lasts only until
    // the next call.
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) {
    // One line longer than the buffer: make room for it.
    std::unique_ptr<char[]> bigger(new char[capacity_ * 2]);
    std::memcpy(bigger.get(), buffer_.get(), end_);
    buffer_ = std::move(bigger);
    capacity_ *= 2;
  }
  return ReadMore();
}

bool LineReader::ReadMore() {
  for (;;) {
    // Stops at limit_, so bytes beyond the length given are not read. No room counts as the end of
    // the file, so callers must first see to it that the buffer has free space.
    const std::size_t room =
        static_cast<std::size_t>(std::min<std::uint64_t>(capacity_ - end_, limit_ - offset_));
    ssize_t got = room == 0 ? 0
                            : file_layer::PRead(fd_, buffer_.get() + end_, room,
                                                static_cast<std::int64_t>(offset_), path_);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileError("read", path_);
    }
    if (got == 0) {
      eof_ = true;
      return false;
    }
    end_ += static_cast<std::size_t>(got);
    offset_ += static_cast<std::uint64_t>(got);
    return true;
  }
}

bool LineReader::Next(std::string_view& line) {
  retired_.reset();
  for (;;) {
    const char* start = buffer_.get() + begin_;
    // Starts after the bytes already searched, so a line that takes several fills is not searched
    // from its start again. scanned_ counts from begin_ and so stays right when Fill moves the
    // bytes.
    const void* lf = std::memchr(start + scanned_, '\n', end_ - begin_ - scanned_);
    if (lf) {
      std::size_t length = static_cast<const char*>(lf) - start;
      raw_ = std::string_view(start, length + 1);
      begin_ += length + 1;
      scanned_ = 0;
      break;
    }
    scanned_ = end_ - begin_;
    if (!Fill()) {
      if (begin_ == end_) {
        raw_ = {};
        return false;
      }
      // The last line has no line end.
      raw_ = std::string_view(buffer_.get() + begin_, end_ - begin_);
      begin_ = end_;
      scanned_ = 0;
      break;
    }
  }
  line = raw_;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  // One carriage return goes, no more: "ab\r\r\n" gives "ab\r". raw_ keeps the line end.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

std::string_view LineReader::Line() {
  std::string_view line;
  if (!Next(line)) throw EndOfFile(path_);
  return line;
}

bool LineReader::AtEnd() {
  // Bytes not yet handed out are at least one more line, with or without a line end.
  if (begin_ < end_) return false;
  if (eof_) return true;
  // Look ahead without disturbing the last line returned: read after it, or
  // into a fresh buffer when it ends the buffer (the old one lives on until
  // the next read).
  if (end_ == capacity_) {
    retired_ = std::move(buffer_);
    buffer_.reset(new char[capacity_]);
    begin_ = end_ = 0;
  }
  // ReadMore, unlike Fill, adds after end_ and moves nothing, so the last line stays readable.
  return !ReadMore();
}

// ---------------------------------------------------------------- ListWriter

ListWriter::ListWriter() = default;

ListWriter::ListWriter(const std::string& path, Mode mode) : path_(path) {
  int flags = O_WRONLY | O_CLOEXEC;
  switch (mode) {
    case Mode::Create:
      flags |= O_CREAT | O_TRUNC | O_NOFOLLOW;
      break;
    case Mode::New:
      flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
    case Mode::Append:
      // Without O_CREAT, appending to a missing file fails instead of starting one.
      flags |= O_APPEND | O_NOFOLLOW;
      break;
  }
  if (mode == Mode::New) {
    // A name planted again between the removal and the creation makes the
    // creation fail; after a few tries the file is refused.
    for (int tries = 0; tries < 3; ++tries) {
      if (file_layer::Unlink(path) != 0 && errno != ENOENT) throw FileError("remove", path);
      fd_ = file_layer::Open(path, flags, 0644);
      if (fd_ >= 0 || errno != EEXIST) break;
    }
  } else {
    fd_ = file_layer::Open(path, flags, 0644);
  }
  if (fd_ < 0) throw FileError(mode == Mode::Append ? "open for appending" : "create", path);
  // The extra 4096 bytes let a line that crosses the flush mark be finished without the buffer
  // growing.
  buffer_.reserve(WriteBufferBytes + 4096);
}

// Lines still in the buffer are dropped, not written: a writer given up on an exception adds
// nothing more. The write-behind goes before the descriptor it was made with.
ListWriter::~ListWriter() {
  writeBehind_.reset();
  if (fd_ >= 0) {
    file_layer::Close(fd_, path_);
  }
}

void ListWriter::WriteBehindAsWritten() {
  if (fd_ >= 0 && !writeBehind_) writeBehind_ = std::make_unique<WriteBehind>(fd_);
}

void ListWriter::WriteOut(const char* data, std::size_t size) {
  if (!file_layer::WriteAll(fd_, data, size, path_)) throw FileError("write", path_);
  if (!writeBehind_) return;
  // The position after the write is where the written bytes end, also when appending. A descriptor
  // that cannot seek gives -1 and is passed over.
  const std::int64_t end = ::lseek(fd_, 0, SEEK_CUR);
  if (end >= 0) writeBehind_->WrittenTo(end);
}

void ListWriter::Separator() {
  if (lineStarted_) buffer_ += ',';
  lineStarted_ = true;
}

ListWriter& ListWriter::Text(std::string_view text) {
  // Checked before the buffer is touched, so a refused text leaves no part of a field behind.
  CheckWritableText(text);
  Separator();
  buffer_ += '"';
  buffer_ += text;
  buffer_ += '"';
  return *this;
}

ListWriter& ListWriter::Number(std::int64_t number) {
  Separator();
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room.
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  (void)error;
  buffer_.append(digits, end);
  return *this;
}

ListWriter& ListWriter::EndLine() {
  buffer_ += "\r\n";
  lineStarted_ = false;
  MaybeFlush();
  return *this;
}

ListWriter& ListWriter::CheckedTextLine(std::initializer_list<std::string_view> texts) {
  // Room for every text with its quotes and comma and the line end, filled
  // in place and cut to what was used.
  std::size_t room = 2;
  // Three bytes for two quotes and a comma: "AB", "C" and "" make 2 + 5 + 4 + 3 = 14. The line
  // takes 13, as its first field has no comma, unless fields were already put on this line.
  for (std::string_view text : texts) room += text.size() + 3;
  const std::size_t at = buffer_.size();
  buffer_.resize(at + room);
  char* out = buffer_.data() + at;
  for (std::string_view text : texts) {
    if (lineStarted_) *out++ = ',';
    lineStarted_ = true;
    *out++ = '"';
    std::memcpy(out, text.data(), text.size());
    out += text.size();
    *out++ = '"';
  }
  *out++ = '\r';
  *out++ = '\n';
  buffer_.resize(static_cast<std::size_t>(out - buffer_.data()));
  lineStarted_ = false;
  MaybeFlush();
  return *this;
}

// The bytes must bring their own line ends: the next field is written as the first of a line,
// without a comma.
ListWriter& ListWriter::Raw(std::string_view bytes) {
  if (fd_ >= 0 && bytes.size() >= DirectBytes) {
    // Large bytes go out at once, after what is buffered, without a copy.
    Flush();
    WriteOut(bytes.data(), bytes.size());
    lineStarted_ = false;
    return *this;
  }
  buffer_ += bytes;
  lineStarted_ = false;
  MaybeFlush();
  return *this;
}

// Tells whether Raw would write to the file for that many bytes. With 1,000,000 buffered, 50,000
// more do, though below DirectBytes, because the sum passes 1,048,576.
bool ListWriter::WritesOut(std::size_t bytes) const {
  return fd_ >= 0 && (bytes >= DirectBytes || buffer_.size() + bytes >= WriteBufferBytes);
}

void ListWriter::MaybeFlush() {
  if (fd_ >= 0 && buffer_.size() >= WriteBufferBytes) Flush();
}

void ListWriter::Flush() {
  if (fd_ < 0) return;
  WriteOut(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void ListWriter::Close() {
  if (fd_ < 0) return;
  Flush();
  writeBehind_.reset();
  if (file_layer::Sync(fd_, path_) != 0) {
    // Closing may change errno, and the error to report is that of the sync.
    int error = errno;
    file_layer::Close(fd_, path_);
    fd_ = -1;
    errno = error;
    throw FileError("sync", path_);
  }
  int fd = fd_;
  // Cleared before the close is tried, so that after a failure the destructor does not close the
  // same number again.
  fd_ = -1;
  if (file_layer::Close(fd, path_) != 0) throw FileError("close", path_);
}

// Like Close but without the sync: the bytes have reached the system, yet may not survive a power
// loss.
void ListWriter::CloseUnsynced() {
  if (fd_ < 0) return;
  Flush();
  writeBehind_.reset();
  int fd = fd_;
  fd_ = -1;
  if (file_layer::Close(fd, path_) != 0) throw FileError("close", path_);
}

}  // namespace catalogue
