// rk_find: searches and lists the catalogue from the command line, through
// the catalogue's scan, and writes each file found in the chosen form.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/scan_engine.h"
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

// Writes the files found in one output form. Text is written as UTF-8 (the
// catalogue holds code page 437; real names are written as they are, and in
// JSON a byte that is no part of a UTF-8 character becomes U+FFFD); date and
// time lose their blanks. The lines show the real path and name where there
// is one, unless `shortNames`; JSON always has the 8.3 path and name and adds
// long_path.
class Writer {
 public:
  Writer(OutputForm form, std::ostream& out, bool shortNames = false)
      : form_(form), out_(out), shortNames_(shortNames) {}
  void Write(const FoundFile& file);

 private:
  void WriteTabs(const FoundFile& file, char end);
  void WriteJson(const FoundFile& file);
  OutputForm form_;
  std::ostream& out_;
  bool shortNames_;
};

// The scan query for the options: names, path, tape and volume.
catalogue::ScanQuery QueryFor(const Options& options);

// A glob as fnmatch matches it, with quick tests first: a pattern of plain
// characters and "?" only is compared from its end, where names that begin
// alike differ; any other pattern's longest plain run must be in the name.
// Name and pattern are compared as they are: for a match without regard to
// case the caller folds both.
class Glob {
 public:
  explicit Glob(std::string pattern);
  bool Matches(const std::string& name) const;
  // The longest run of plain characters that every name it matches holds;
  // empty when it cannot tell (a set).
  const std::string& literal() const { return literal_; }

 private:
  std::string pattern_;
  std::string literal_;  // the longest run of plain characters; empty with a set
  bool fixed_;           // plain characters and "?" only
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
// catalogueSetting is the RK_CATALOGUE setting. The catalogue folder becomes
// the current directory. Returns the exit status.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const std::optional<std::string>& catalogueSetting);

}  // namespace rk_find
