/*
 * Decides whether file names fit a search pattern and lays out the text of the results.
 * FilePatternRule::Set must come first: it splits the pattern at its first dot and notes which
 * parts hold a star, and Matches and the two Literal methods work from that. The literal texts are
 * what a matching name must begin and end with. The remaining functions build fixed-width texts
 * and report lines and keep no state of their own.
 */
#include "rkmain/search/find_rules.h"

#include <cstdio>

#include "screen/numbers.h"

namespace rkmain::search {

namespace {

// Names are a few characters long, and a wildcard search tests every name
// that ends or begins as its pattern does: plain loops in place of the
// library's calls.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

NameParts SplitName(std::string_view fileName) {
  NameParts parts;
  for (std::size_t i = 0; i < fileName.size(); ++i) {
    if (fileName[i] == '.') {
      // Counted from 1, so that 0 can mean no dot. "A.B.C" splits at the first dot into "A" and
      // "B.C" with dot 2.
      parts.dot = i + 1;
      parts.name = fileName.substr(0, i);
      parts.ext = fileName.substr(i + 1);
      return parts;
    }
  }
  parts.name = fileName;
  return parts;
}

char WildcardKindOf(const NameParts& pattern) {
  bool name = pattern.name.find('*') != std::string_view::npos;
  bool ext = pattern.ext.find('*') != std::string_view::npos;
  if (name && ext) return 'B';
  if (name) return 'F';
  if (ext) return 'E';
  return 'N';
}

void FilePatternRule::Set(const std::string& pattern) {
  text = pattern;
  // Splits the stored copy and not the argument, so the parts do not depend on the caller's string
  // once Set has returned.
  parts = SplitName(text);
  kind = WildcardKindOf(parts);
}

bool WildcardFits(std::string_view wildcard, std::string_view candidate) {
  if (wildcard.size() == 1 && wildcard[0] == '*') return true;
  // Drops the last character and compares the rest with the start of the candidate: "AB*" fits
  // "ABC" but not "A", whose shorter start differs in length. The test for empty keeps size() - 1
  // from wrapping.
  std::string_view stem = wildcard.substr(0, wildcard.empty() ? 0 : wildcard.size() - 1);
  return SameText(candidate.substr(0, stem.size()), stem);
}

bool FilePatternRule::Matches(std::string_view fileName) const {
  if (kind == 'N') return fileName == text;
  NameParts candidate = SplitName(fileName);
  // Both names must have a dot or both must lack one. Without this "A*" would fit "ABC.", as both
  // extensions are empty.
  bool dotRule = (parts.dot != 0) == (candidate.dot != 0);
  switch (kind) {
    case 'F':
      return dotRule && SameText(candidate.ext, parts.ext) && WildcardFits(parts.name, candidate.name);
    case 'E':
      return dotRule && SameText(candidate.name, parts.name) && WildcardFits(parts.ext, candidate.ext);
    default:
      // The dot is not compared when both parts hold a star, so "*.*" also fits a name without an
      // extension.
      return WildcardFits(parts.name, candidate.name) && WildcardFits(parts.ext, candidate.ext);
  }
}

namespace {

// What a wildcard part fixes at the start of the candidate part.
std::string_view Stem(std::string_view wildcard) {
  if (wildcard == "*" || wildcard.empty()) return {};
  return wildcard.substr(0, wildcard.size() - 1);
}

}  // namespace

// Gives the text that a matching name must start with: "READ.T*" gives "READ.T", "AB*.TXT" gives
// "AB", and "*.TXT" gives an empty text, which rules nothing out.
std::string FilePatternRule::LiteralBeginning() const {
  switch (kind) {
    case 'N':
      return text;
    case 'E':
      // The name part is equal and the candidate has a dot after it.
      return std::string(parts.name) + "." + std::string(Stem(parts.ext));
    default:
      return std::string(Stem(parts.name));
  }
}

std::string FilePatternRule::LiteralEnd() const {
  if (kind == 'N') return text;
  // An equal extension after the first dot ends the name.
  if (kind == 'F' && parts.dot != 0) return "." + std::string(parts.ext);
  return {};
}

std::string PadRight(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::string FindNoText(int number) {
  std::string text = screen::NumberText(number);
  if (text.size() < 4) return std::string(4 - text.size(), ' ') + text;
  // A longer number keeps its last four characters, so 12345 shows as 2345 and the column stays
  // four wide.
  return text.substr(text.size() - 4);
}

std::string FindShowText(std::string_view path, std::string_view name) {
  long length = static_cast<long>(name.size());
  long pathLength = static_cast<long>(path.size());
  if (pathLength <= 32 - length) return std::string(path) + std::string(name);
  // floor(L/2 - 1) and floor(L/2) for a length of at least 1.
  long half = length / 2;
  // The longer the name, the less of the path is kept. For a name of 12 characters half is 6, so
  // 10 characters from the front, the three dots, 8 from the back and the name make 33.
  long front = 15 - (half - 1);
  long back = 14 - half;
  if (front < 0) front = 0;
  if (back < 0) back = 0;
  if (front > pathLength) front = pathLength;
  if (back > pathLength) back = pathLength;
  std::string out(path.substr(0, static_cast<std::size_t>(front)));
  out += "...";
  out += path.substr(static_cast<std::size_t>(pathLength - back));
  out += name;
  return out;
}

std::string ViewLineHead(const std::string& tapeId, const std::string& volume, const std::string& date,
                         const std::string& time) {
  return tapeId + "   " + volume + "    " + date + " " + time + "  ";
}

// Breaks the entry without ever splitting the name. A path of 40 and a name of 12 take three
// lines: 38 characters, the other 2, then the name. A path of 30 with that name takes two, and a
// path of 20 takes one.
void AppendFindFileLines(std::string& out, const std::string& head, std::string_view path,
                         std::string_view name) {
  static const std::string indent(40, ' ');
  if (path.size() + name.size() > 38 && path.size() > 38) {
    out.append(head).append(path.substr(0, 38)).append("\r\n");
    out.append(indent).append(path.substr(38)).append("\r\n");
    out.append(indent).append(name).append("\r\n");
  } else if (path.size() + name.size() > 38) {
    out.append(head).append(path).append("\r\n");
    out.append(indent).append(name).append("\r\n");
  } else {
    out.append(head).append(path).append(name).append("\r\n");
  }
}

std::string ReportTitleLine(const std::string& title, int month, int day, int year) {
  std::string line = "REELKEEP - " + title;
  // Puts the run date at the same column for titles of up to 36 characters, since "REELKEEP - "
  // takes 11 of the 47. A longer title is not cut but pushes the date to the right.
  if (line.size() < 47) line.append(47 - line.size(), ' ');
  char date[16];
  std::snprintf(date, sizeof date, "%02d-%02d-%04d", month % 100, day % 100, year % 10000);
  return line + "RUN DATE: " + date;
}

}  // namespace rkmain::search
