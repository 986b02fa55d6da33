/*
 * Turns the command line into an Options value in one pass and then tests the combinations. Parse
 * finds each option's row in OptionForms and hands it to Apply, which records the option and calls
 * Value when it needs a value. Value may use up the next argument, so it shares the index at_ with
 * Parse. Rules about two options wait until the loop has ended, because options may come in any
 * order. Bad input leaves as an OptionError, so a caller gets complete Options or none.
 */
#include "rk_find/options.h"

#include <cerrno>
#include <cstdlib>

namespace rk_find {

// The list at the end holds the same long names as OptionForms, so a long option added to one
// belongs in the other too.
const platform::ProgramUsage Usage{
    "rk_find",
    "rk_find [OPTIONS] [PATTERN...]",
    "Lists the files of the tape catalogue that match: one line per file, in\n"
    "catalogue order, with the Tape ID, volume, date, time and path with name\n"
    "separated by tabs. When the catalogue keeps real names every path is\n"
    "written with /, the real one where it is known; else (and with --short)\n"
    "every path is the 8.3 one with \\. A PATTERN is a glob (*, ?, [...])\n"
    "matched against the whole file name, the 8.3 name or the real one, by\n"
    "characters of UTF-8 and without regard to case; a file is listed when\n"
    "any pattern matches, and every file is listed when there is none. To a\n"
    "terminal, control characters in names are shown as \\ooo.\n"
    "\n"
    "  -s, --case-sensitive  patterns match with regard to case\n"
    "  -p, --path PATH       only files in PATH (\\DOCS\\ or /DOCS/, any case,\n"
    "                        8.3 or real names) and in the directories below it\n"
    "      --no-subdirs      with --path: only the files directly in PATH\n"
    "  -t, --tape ID         only the tape with this Tape ID (exactly)\n"
    "  -v, --volume N        only volume N\n"
    "  -C, --catalogue DIR   the catalogue folder (default: RK_CATALOGUE, or\n"
    "                        the current folder)\n"
    "      --json            JSON Lines: one object per file with the fields\n"
    "                        tape, volume, date, time, path, name (8.3) and\n"
    "                        long_path (the real path and name, or null)\n"
    "      --short           the 8.3 path and name even where real ones are known\n"
    "      --paths-only      only the path and name of each file\n"
    "  -0                    end each record with NUL instead of a line end\n"
    "                        (with --paths-only: for xargs -0)\n"
    "      --reindex         rebuild the catalogue's name index, which name\n"
    "                        searches use, and search nothing\n"
    "  -h, --help            this text;  --version  the version\n"
    "\n"
    "Exit status: 0 when a file was found (or the index rebuilt), 1 when none\n"
    "was, 2 on an error.\n",
    {"--case-sensitive", "--path", "--no-subdirs", "--tape", "--volume", "--catalogue", "--json", "--short",
     "--paths-only", "--reindex"}};

namespace {

enum class Id { CaseSensitive, Path, NoSubdirs, Tape, Volume, Catalogue, Json, Short, PathsOnly, Nul, Reindex };
enum class Takes { Nothing, Value };

// Each option by its letter and its long name.
struct OptionForm {
  Id id;
  char letter;       // 0: long only
  const char* name;  // nullptr: letter only
  Takes takes;
};

// ByName and ByLetter return pointers into this table. A new option needs a row here and a case in
// Apply.
constexpr OptionForm OptionForms[] = {
    {Id::CaseSensitive, 's', "case-sensitive", Takes::Nothing},
    {Id::Path, 'p', "path", Takes::Value},
    {Id::NoSubdirs, 0, "no-subdirs", Takes::Nothing},
    {Id::Tape, 't', "tape", Takes::Value},
    {Id::Volume, 'v', "volume", Takes::Value},
    {Id::Catalogue, 'C', "catalogue", Takes::Value},
    {Id::Json, 0, "json", Takes::Nothing},
    {Id::Short, 0, "short", Takes::Nothing},
    {Id::PathsOnly, 0, "paths-only", Takes::Nothing},
    {Id::Nul, '0', nullptr, Takes::Nothing},
    {Id::Reindex, 0, "reindex", Takes::Nothing},
};

// The volume as a key record holds it: a whole number from 1 up, without
// leading zeros. Tapes hold volumes 1 to 256, but the automatic catalogue
// program takes any number it is given, so no upper bound is set here.
// Empty when the text is none.
std::string VolumeText(const std::string& typed) {
  char* end = nullptr;
  errno = 0;
  // Leading zeros go by way of the number: "007" is read as 7 and written back as "7", so it can
  // equal the key record's text.
  const long n = std::strtol(typed.c_str(), &end, 10);
  // Text after the digits ("2x") leaves end short of the NUL, and a number too large for long sets
  // ERANGE, which is why errno is cleared first.
  if (typed.empty() || *end != '\0' || typed[0] == '-' || typed[0] == '+' || n < 1 || errno == ERANGE)
    return "";
  return std::to_string(n);
}

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  Options Parse() {
    // Kept apart from o_.form until the end: a single field would hold only the later of the two,
    // and the clash could not be seen.
    bool json = false, nul = false;
    for (at_ = 0; at_ < args_.size(); ++at_) {
      const std::string& arg = args_[at_];
      if (arg == "--") {
        // Moves at_ itself to the end, so that arguments beginning with "-" become patterns here.
        for (++at_; at_ < args_.size(); ++at_) o_.patterns.push_back(args_[at_]);
        break;
      }
      if (arg.starts_with("--")) {
        const std::size_t eq = arg.find('=');
        // For "--path=/docs" eq is 6, so four characters from position 2 give "path".
        const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const OptionForm* form = ByName(name);
        if (!form) throw OptionError{"rk_find: unknown option " + arg};
        std::optional<std::string> value;
        if (eq != std::string::npos) {
          if (form->takes == Takes::Nothing) throw OptionError{"rk_find: --" + name + " takes no value"};
          // "--tape=" gives an empty value, which still counts as given, so the next argument is
          // not taken.
          value = arg.substr(eq + 1);
        }
        Apply(*form, value, json, nul);
      } else if (arg.size() > 1 && arg[0] == '-') {
        // "-s0" applies s and then 0; "-tT1" applies t with the value "T1".
        for (std::size_t i = 1; i < arg.size(); ++i) {
          const OptionForm* form = ByLetter(arg[i]);
          if (!form) throw OptionError{std::string("rk_find: unknown option -") + arg[i]};
          std::optional<std::string> value;
          // With the letter last in its argument the value stays unset, and Value takes the next
          // argument.
          if (form->takes == Takes::Value && i + 1 < arg.size()) value = arg.substr(i + 1);
          Apply(*form, value, json, nul);
          // The rest of the argument was the value; going on would read its characters as option
          // letters.
          if (form->takes == Takes::Value) break;
        }
      } else {
        // A lone "-" and an empty argument also end up here as patterns.
        o_.patterns.push_back(arg);
      }
    }
    // others_ is set by Apply for every option but these two, so --reindex is refused beside them
    // wherever it stands.
    if (o_.reindex && (others_ || !o_.patterns.empty()))
      throw OptionError{"rk_find: --reindex takes no pattern and no option but -C"};
    if (json && nul) throw OptionError{"rk_find: --json and -0 do not go together"};
    if (json && o_.pathsOnly) throw OptionError{"rk_find: --json and --paths-only do not go together"};
    // At most one of json and nul is set by now, so the order of these two lines does not matter.
    if (json) o_.form = OutputForm::JsonLines;
    if (nul) o_.form = OutputForm::NulEnded;
    if (!o_.subdirectories && !o_.path) throw OptionError{"rk_find: --no-subdirs needs --path"};
    return o_;
  }

 private:
  static const OptionForm* ByName(const std::string& name) {
    // The row for -0 has no name, and comparing a string with a null pointer is undefined, hence
    // the test of s.name first.
    for (const OptionForm& s : OptionForms)
      if (s.name && name == s.name) return &s;
    return nullptr;
  }
  static const OptionForm* ByLetter(char letter) {
    for (const OptionForm& s : OptionForms)
      if (s.letter == letter) return &s;
    return nullptr;
  }
  static std::string Shown(const OptionForm& s) {
    return s.name ? std::string("--") + s.name : std::string("-") + s.letter;
  }

  // The value given with the option, or the next argument.
  std::string Value(const OptionForm& form, const std::optional<std::string>& given) {
    if (given) return *given;
    if (at_ + 1 >= args_.size()) throw OptionError{"rk_find: " + Shown(form) + " needs a value"};
    // Steps at_ onto the value so that Parse does not read it again as a pattern. It is taken even
    // when it begins with "-".
    return args_[++at_];
  }

  void Apply(const OptionForm& form, const std::optional<std::string>& given, bool& json, bool& nul) {
    // Runs before the switch, so it covers a newly added option as well. An option given twice
    // keeps its last value.
    if (form.id != Id::Catalogue && form.id != Id::Reindex) others_ = true;
    switch (form.id) {
      case Id::CaseSensitive:
        o_.caseSensitive = true;
        break;
      case Id::Path:
        o_.path = CataloguePath(Value(form, given));
        break;
      case Id::NoSubdirs:
        o_.subdirectories = false;
        break;
      case Id::Tape:
        o_.tapeId = Value(form, given);
        break;
      case Id::Volume: {
        const std::string typed = Value(form, given);
        o_.volume = VolumeText(typed);
        // Empty is VolumeText's sign for refused text, so a volume that leaves here is a number
        // from 1 up.
        if (o_.volume->empty())
          throw OptionError{"rk_find: " + Shown(form) + " takes a whole number from 1 up, not '" + typed + "'"};
        break;
      }
      case Id::Catalogue:
        o_.catalogueFolder = Value(form, given);
        break;
      case Id::Json:
        json = true;
        break;
      case Id::Short:
        o_.shortNames = true;
        break;
      case Id::PathsOnly:
        o_.pathsOnly = true;
        break;
      case Id::Nul:
        nul = true;
        break;
      case Id::Reindex:
        o_.reindex = true;
        break;
    }
  }

  // Only a reference: the caller's arguments must outlive the parser.
  const std::vector<std::string>& args_;
  // The argument being read; Value moves it on when it takes the next one.
  std::size_t at_ = 0;
  Options o_;
  bool others_ = false;  // an option other than --catalogue and --reindex
};

}  // namespace

Options ParseOptions(const std::vector<std::string>& args) { return Parser(args).Parse(); }

std::string CataloguePath(const std::string& typed) {
  std::string path = typed;
  for (char& c : path)
    if (c == '/') c = '\\';
  // An empty path becomes "\" here, which makes back() valid below and already ends it, so no
  // second "\" is added.
  if (path.empty() || path.front() != '\\') path.insert(path.begin(), '\\');
  if (path.back() != '\\') path.push_back('\\');
  return path;
}

}  // namespace rk_find
