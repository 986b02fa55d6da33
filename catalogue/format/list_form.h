// List form: the line syntax of every catalogue file and of rkfndfil.cfg.
//
// A line is a row of fields separated by commas and ended by CR LF. Texts are
// written in double quotes, numbers as plain decimal digits. A line is read
// back field by field with these rules:
//   - blanks and tabs before a field are skipped;
//   - a field that then begins with a double quote runs to the next double
//     quote (without the quotes); anything between that quote and the next
//     comma is passed over;
//   - any other field runs to the next comma or to the end of the line, blanks
//     before the comma included.
// Reading accepts CR LF and LF line ends; a last line without a line end is a
// line. Files are read and written through large buffers, so that a pass over
// a catalogue of millions of lines costs little more than the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "platform/machine.h"

namespace catalogue {

// A file that cannot be opened, read or written (missing, disk full, ...).
class FileError : public platform::RuntimeError {
 public:
  FileError(const std::string& action, const std::string& path);
};

// Reading past the last line of a file.
class EndOfFile : public platform::RuntimeError {
 public:
  explicit EndOfFile(const std::string& path);
};

// A line that holds fewer fields than the reader takes from it.
class MissingField : public platform::RuntimeError {
 public:
  explicit MissingField(std::string_view line);
};

// A number field that is not a plain decimal integer.
class BadNumber : public platform::RuntimeError {
 public:
  explicit BadNumber(std::string_view field);
};

// A text that cannot be written as a list-form field: a double quote would end
// the field early and a line feed would end the line, so every later read of
// the file would go wrong. Such a text is refused before anything is written.
class QuoteInField : public platform::RuntimeError {
 public:
  explicit QuoteInField(std::string_view text);
};

// True when `text` can be written as a text field (no double quote, no line
// feed).
bool IsWritableText(std::string_view text);
// Raises QuoteInField when `text` cannot be written as a text field.
void CheckWritableText(std::string_view text);

// The fields of one line, taken one after another. An empty line holds one
// empty field; every comma outside quotes starts one more field.
class ListLine {
 public:
  explicit ListLine(std::string_view line) : line_(line) {}
  // The next field as text; MissingField when the line has no field left.
  std::string_view ReadText();
  // The next field as a number (blanks around it allowed, an optional sign,
  // then decimal digits); MissingField or BadNumber.
  std::int64_t ReadNumber();
  // True when every field of the line has been taken.
  bool AtEnd() const { return done_; }
  std::string_view whole() const { return line_; }

 private:
  std::string_view line_;
  std::size_t pos_ = 0;
  bool done_ = false;
};

// Reads a file line by line through a large buffer. The views it returns stay
// valid until the next Next or Line call (AtEnd leaves them valid).
class LineReader {
 public:
  explicit LineReader(const std::string& path, std::size_t bufferBytes = 1 << 20);
  // The first `length` bytes of the file open on `fd` (a descriptor of its
  // own is taken), named `path` in messages.
  LineReader(int fd, std::uint64_t length, const std::string& path, std::size_t bufferBytes = 1 << 20);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its line end; false at the end of the file.
  bool Next(std::string_view& line);
  // The next line; EndOfFile when there is none.
  std::string_view Line();
  // The last line read as it stood in the file, line end included.
  std::string_view raw() const { return raw_; }
  // True when no line is left.
  bool AtEnd();
  const std::string& path() const { return path_; }

 private:
  bool Fill();
  // One read after the bytes in the buffer; false at the end of the file.
  bool ReadMore();

  std::string path_;
  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  std::unique_ptr<char[]> retired_;  // holds the last line after AtEnd changed buffers
  std::size_t capacity_;
  std::size_t begin_ = 0;    // first unread byte
  std::size_t end_ = 0;      // one past the last byte in the buffer
  std::size_t scanned_ = 0;  // bytes from begin_ already known to hold no line feed
  bool eof_ = false;
  std::string_view raw_;
  std::uint64_t offset_ = 0;                   // where the next read starts
  std::uint64_t limit_ = UINT64_MAX;           // no byte at or past it is read
};

// A list-form file read line by line.
class ListReader {
 public:
  explicit ListReader(const std::string& path) : lines_(path) {}
  // True when no line is left.
  bool AtEnd() { return lines_.AtEnd(); }
  // The next line whole, without its line end; EndOfFile at the end.
  std::string_view ReadWholeLine() { return lines_.Line(); }
  // The next line, to be taken field by field; EndOfFile at the end.
  ListLine ReadLine() { return ListLine(lines_.Line()); }
  // The last line read as it stood in the file, line end included.
  std::string_view raw() const { return lines_.raw(); }

 private:
  LineReader lines_;
};

class WriteBehind;

// Writes list-form lines, to a file or (default constructed) into memory.
// Nothing reaches the file before Flush or Close; the destructor drops what is
// still buffered and closes the file, so a writer abandoned by an exception
// adds no half line.
class ListWriter {
 public:
  // Create: the file made empty, then written. New: a work file made new
  // (whatever has its name is removed first, and the file is then created
  // exclusively, so that nobody else's file or link is written through).
  // Append: written on after its end. None of them follows a link.
  enum class Mode { Create, New, Append };

  ListWriter();
  ListWriter(const std::string& path, Mode mode);
  ~ListWriter();
  ListWriter(const ListWriter&) = delete;
  ListWriter& operator=(const ListWriter&) = delete;

  // A text field in double quotes; QuoteInField for a text that cannot be
  // written, before anything of it is buffered.
  ListWriter& Text(std::string_view text);
  ListWriter& Number(std::int64_t number);
  // Ends the line with CR LF.
  ListWriter& EndLine();
  // A whole line of text fields, each already let through by
  // CheckWritableText: put together in the buffer at once, without checking
  // them again.
  ListWriter& CheckedTextLine(std::initializer_list<std::string_view> texts);
  // Bytes copied unchanged (a header line copied whole).
  ListWriter& Raw(std::string_view bytes);
  // Whether Raw of `bytes` more writes the buffer out, the only part of it
  // that can fail.
  bool WritesOut(std::size_t bytes) const;
  // Lets `fill` append up to `most` bytes to the buffer itself, when that
  // many more cannot write it out (WritesOut(most) is false): the bytes are
  // then not put together elsewhere first. False, with nothing appended,
  // when they could.
  template <class Fill>
  bool AppendInPlace(std::size_t most, Fill&& fill) {
    if (WritesOut(most)) return false;
    fill(buffer_);
    return true;
  }

  // From here on, the write-out of what is written starts as it goes, on a
  // thread of its own (WriteBehind): for a large file that Close makes
  // durable, so that its sync has little left to wait for.
  void WriteBehindAsWritten();

  // Writes the buffer out.
  void Flush();
  // Flushes, makes the file durable (fsync) and closes it.
  void Close();
  // Flushes and closes, leaving the writing to disk to the system: for a
  // file that is made anew each time and is worth nothing after a crash.
  void CloseUnsynced();
  // The file descriptor while open (for truncation by the caller), else -1.
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // What a memory writer holds.
  const std::string& str() const { return buffer_; }

 private:
  void Separator();
  void MaybeFlush();
  void WriteOut(const char* data, std::size_t size);

  std::string path_;
  int fd_ = -1;
  std::string buffer_;
  bool lineStarted_ = false;
  std::unique_ptr<WriteBehind> writeBehind_;
};

}  // namespace catalogue
