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
};

// Writes the files found in one output form. Text is written as UTF-8 (the
// catalogue holds code page 437); date and time lose their blanks.
class Writer {
 public:
  Writer(OutputForm form, std::ostream& out) : form_(form), out_(out) {}
  void Write(const FoundFile& file);

 private:
  void WriteTabs(const FoundFile& file, char end);
  void WriteJson(const FoundFile& file);
  OutputForm form_;
  std::ostream& out_;
};

// The scan query for the options: names, path, tape and volume.
catalogue::ScanQuery QueryFor(const Options& options);

// Runs the program on its arguments (without the program name).
// catalogueSetting is the RK_CATALOGUE setting. The catalogue folder becomes
// the current directory. Returns the exit status.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const std::optional<std::string>& catalogueSetting);

}  // namespace rk_find
