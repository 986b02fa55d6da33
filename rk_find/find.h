// rk_find: searches and lists the catalogue from the command line, through
// the catalogue's scan, and writes each file found in the chosen form.
#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <streambuf>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/scan/scan_engine.h"
#include "rk_find/options.h"

namespace rk_find {

// Exit statuses, as grep has them.
constexpr int Found = 0;
constexpr int NothingFound = 1;
constexpr int Error = 2;

// One file found, with its volume's key record fields as the catalogue
// holds them.
struct FoundFile {
  std::string_view tapeId, volume, date, time;
  std::string_view path;  // the directory, "\DOCS\"
  std::string_view name;
  // The real path and name ("/Documents/Quarterly Report 1.xlsx") when the
  // catalogue has them, as the file system's bytes.
  const std::string* realPath = nullptr;
};

// How the files found are written.
struct WriterForm {
  OutputForm form = OutputForm::Tabs;
  // Every path with "/": the real path and name where the catalogue has
  // them, else the 8.3 ones with "/" in place of "\". Otherwise every path
  // is the 8.3 one, with "\".
  bool slashPaths = false;
  bool pathsOnly = false;  // the path and name alone (not in JSON)
  // Control characters (C0, DEL and C1), and bytes that are no part of a
  // UTF-8 character, written as "\ooo", for a terminal (not in JSON).
  bool escape = false;
};

// Bytes gathered to be written out, added at their end without the checks
// and the terminating NUL of a string: Extend gives room for a number of
// bytes at once.
class Gathered {
 public:
  Gathered() = default;
  // What is moved from is left empty.
  Gathered(Gathered&& other) noexcept { *this = std::move(other); }
  Gathered& operator=(Gathered&& other) noexcept {
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }
  // Room for `count` more bytes at the end, to be written by the caller.
  char* Extend(std::size_t count) {
    if (capacity_ - size_ < count) Grow(count);
    char* at = bytes_.get() + size_;
    size_ += count;
    return at;
  }
  // Takes back the last `count` bytes.
  void Shrink(std::size_t count) { size_ -= count; }
  Gathered& append(std::string_view text) {
    std::memcpy(Extend(text.size()), text.data(), text.size());
    return *this;
  }
  Gathered& append(const char* text, std::size_t count) { return append(std::string_view(text, count)); }
  void push_back(char c) { *Extend(1) = c; }
  void clear() { size_ = 0; }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  const char* data() const { return bytes_.get(); }
  std::string_view view() const { return std::string_view(bytes_.get(), size_); }

 private:
  void Grow(std::size_t count);
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0, capacity_ = 0;
};

// Writes the files found in one output form. Text is written as UTF-8 (the
// catalogue holds code page 437; real names are written as they are, and in
// JSON a byte that is no part of a UTF-8 character becomes U+FFFD); date and
// time lose their blanks. JSON always has the 8.3 path and name and adds
// long_path. The lines are gathered and written in large pieces; a write
// that fails leaves the stream failed, which `failed` tells.
class Writer {
 public:
  Writer(const WriterForm& form, std::ostream& out) : form_(form), out_(out), failed_(!out) {}
  ~Writer() { Flush(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  void Write(const FoundFile& file);
  // Writes out what is gathered.
  void Flush();
  // As of the last write out (Flush), the only step that can fail.
  bool failed() const { return failed_; }

 private:
  void WriteTabs(const FoundFile& file, char end);
  void WriteJson(const FoundFile& file);
  // Text of the catalogue (code page 437), or UTF-8 bytes, as the form has
  // them.
  void PutText(std::string_view text);
  void PutUtf8(std::string_view text);
  WriterForm form_;
  std::ostream& out_;
  bool failed_;
  Gathered buffer_;
  // The fields of the volume of the last line, as written, and the key
  // record texts they were made from.
  Gathered head_;
  const char* headTape_ = nullptr;
  const char* headDate_ = nullptr;
};

// The output of the program on a file descriptor (standard output), in
// large writes: whether it is a terminal, and the error that ended the
// writing, if one did.
class OutputBuffer : public std::streambuf {
 public:
  explicit OutputBuffer(int fd);
  ~OutputBuffer() override { sync(); }
  bool terminal() const { return terminal_; }
  // The errno of the write that failed; 0 when none did.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int sync() override;

 private:
  bool WriteAll(const char* data, std::size_t count);
  int fd_;
  bool terminal_;
  int error_ = 0;
  std::string buffer_;
};

// The scan query for the options: names, path, tape and volume.
catalogue::ScanQuery QueryFor(const Options& options);

// A glob matched against a whole name by the characters of UTF-8: "*" any
// characters, "?" one character, "[...]" one character of a set (ranges,
// classes such as [:digit:], "!" or "^" first for the characters not in it),
// "\\" takes the character after it as it is. A byte that is no part of a
// well-formed UTF-8 character counts as a character of its own, in names
// and patterns alike, so that a name of code page 437 is matched byte by
// byte. A "[" without its "]" stands for itself. Quick tests come first: a
// pattern of plain characters and "?" only is compared from its end, where
// names that begin alike differ; "*" before or after plain ASCII is the
// name's end or beginning; any other pattern's longest plain run must be
// in the name. Name and pattern are compared as they are: for a
// match without regard to case the caller folds both.
class Glob {
 public:
  explicit Glob(std::string pattern);
  bool Matches(std::string_view name) const;
  // The longest run of plain characters that every name it matches holds;
  // empty when it cannot tell (a set).
  const std::string& literal() const { return literal_; }

 private:
  std::string pattern_;
  std::string literal_;  // the longest run of plain characters; empty with a set
  bool fixed_;           // plain characters and "?" only
  bool ascii_;           // no byte above 7Fh
  bool ends_ = false;    // "*" then plain ASCII
  bool begins_ = false;  // plain ASCII then "*"
};

// The tests of the options on a real directory ("/Documents/") and name,
// without regard to case unless --case-sensitive (ASCII and the accented
// letters of Latin-1 are folded).
class RealNameTest {
 public:
  explicit RealNameTest(const Options& options);
  bool NameFits(std::string_view name) const;
  bool PathFits(std::string_view folder) const;

 private:
  void Fold(std::string_view text, std::string& folded) const;
  std::string Folded(std::string_view text) const;
  std::vector<Glob> patterns_;       // folded unless case-sensitive
  std::optional<std::string> path_;  // with "/", folded likewise
  bool caseSensitive_;
  bool subdirectories_;
};

// Runs the program on its arguments (without the program name).
// catalogueSetting is the RK_CATALOGUE setting, threads the number of
// threads the catalogue is read with (0: one per core, at most eight). The
// catalogue folder becomes the current directory. Output is escaped when
// `out` writes to an OutputBuffer on a terminal. Returns the exit status.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const std::optional<std::string>& catalogueSetting, int threads = 0);

}  // namespace rk_find
