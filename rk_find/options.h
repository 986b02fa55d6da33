// The command line of rk_find: which files of the catalogue to list and how
// to write them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/standard_options.h"

namespace rk_find {

enum class OutputForm {
  Tabs,       // one line per file, fields separated by tabs
  JsonLines,  // one JSON object per line
  NulEnded,   // the tab-separated record ended by NUL instead of a line end
};

struct Options {
  std::vector<std::string> patterns;  // globs; none: every file
  bool caseSensitive = false;
  std::optional<std::string> path;  // in the catalogue's form, "\DOCS\"
  bool subdirectories = true;
  std::optional<std::string> tapeId;
  std::optional<std::string> volume;  // the volume as the key record writes it ("2")
  std::optional<std::string> catalogueFolder;
  OutputForm form = OutputForm::Tabs;
  bool shortNames = false;  // the 8.3 path and name even where the real ones are known
  bool pathsOnly = false;   // each file's path and name alone, without the volume's fields
  // Rebuild the catalogue's name index in place of searching (with
  // --catalogue alone).
  bool reindex = false;
};

extern const platform::ProgramUsage Usage;

// A command line that cannot be used; the message is for standard error,
// where it is followed by a pointer to --help.
struct OptionError {
  std::string message;
};

// Takes the arguments apart (after --help, --version and unknown long
// options have been answered). Options and patterns may come in any order;
// after "--" everything is a pattern. Short options may be run together
// ("-s0") and a value may follow its letter directly ("-tT1") or as the next
// argument; a long option's value follows "=" or comes as the next argument.
// Throws OptionError.
Options ParseOptions(const std::vector<std::string>& args);

// A directory as the catalogue writes it: "\" for "/", a "\" at the front
// and at the end ("/docs" gives "\docs\"). Case is kept.
std::string CataloguePath(const std::string& typed);

}  // namespace rk_find
