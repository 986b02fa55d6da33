// The rules of a search that do not touch the screen: the file name pattern
// and its matching, the texts of a find, the view file lines and the restore
// command. Kept apart so that each rule can be checked on its own.
#pragma once

#include <string>
#include <string_view>

namespace rkmain::search {

// A file name split at its first ".": the name part, the extension part and
// the 1-based position of the dot (0 without one). A final dot leaves the
// extension empty.
struct NameParts {
  std::string_view name;
  std::string_view ext;
  std::size_t dot = 0;
};
NameParts SplitName(std::string_view fileName);

// "N" no wildcard, "F" a "*" in the name part only, "E" in the extension part
// only, "B" in both.
char WildcardKindOf(const NameParts& pattern);

// The entered pattern, split and classified once per search.
struct FilePatternRule {
  std::string text;  // upper case as entered
  NameParts parts;   // views into text
  char kind = 'N';
  void Set(const std::string& pattern);
  // Whether a catalogued file name is a find. No allocation.
  bool Matches(std::string_view fileName) const;
  // Texts every name that matches begins and ends with (either may be
  // empty), which let a scan pass over lines without taking them apart.
  std::string LiteralBeginning() const;
  std::string LiteralEnd() const;

  FilePatternRule() = default;
  FilePatternRule(const FilePatternRule&) = delete;
  FilePatternRule& operator=(const FilePatternRule&) = delete;
};

// A wildcard part fits a candidate part when it is exactly "*" or when the
// candidate begins with the wildcard part less its last character.
bool WildcardFits(std::string_view wildcard, std::string_view candidate);

// Blanks added on the right up to width; longer texts stay as they are.
std::string PadRight(std::string_view text, std::size_t width);
// A find number right-aligned in 4 characters (its number text cut to the
// last 4 characters when longer).
std::string FindNoText(int number);
// The path and name shown on screen, shortened in the middle when together
// they are wider than 32.
std::string FindShowText(std::string_view path, std::string_view name);

// The line head of a file name find in the view file (40 characters with the
// stored widths).
std::string ViewLineHead(const std::string& tapeId, const std::string& volume, const std::string& date,
                         const std::string& time);
// The view file lines of one find's file, each without its line end: broken
// after 38 characters of path, or after the path, when path and name are
// longer than 38 together.
void AppendFindFileLines(std::string& out, const std::string& head, std::string_view path,
                         std::string_view name);

// The report title line of a search printout.
std::string ReportTitleLine(const std::string& title, int month, int day, int year);

}  // namespace rkmain::search
