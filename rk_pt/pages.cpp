#include "rk_pt/pages.h"

#include <string>

namespace rk_pt {

namespace {

constexpr int BodyLinesPerPage = 51;
// A new volume or directory read after more body lines than this starts the
// next page instead of being printed at the foot of this one.
constexpr int NearlyFull = 48;
constexpr int ForcedCount = 99;

const std::string VolumeStart = "        Volume #";
const std::string DirectoryStart = "        \\";

// Both starts differ from a row of names at their ninth character, just
// after the indent, so that character is compared first.
bool StartsWith(std::string_view line, std::string_view start) {
  return line.size() >= start.size() && line[8] == start[8] && line.substr(0, start.size()) == start;
}
bool IsHeading(std::string_view line) { return StartsWith(line, VolumeStart); }
bool IsDirectory(std::string_view line) { return StartsWith(line, DirectoryStart); }

class Pager {
 public:
  Pager(catalogue::LineReader& file, bool namesMode, PageOutput& out)
      : file_(file), names_(namesMode), out_(out) {}

  bool Run();

 private:
  std::string Read() { return std::string(file_.Line()); }
  std::string PageMark() const { return " " + std::to_string(page_) + " "; }
  void Header();
  void NewPage(std::string inHand, bool forced);

  // The suffixes before the page number on a page's heading line.
  const std::string FirstSuffix = "      page ";
  std::string NewVolumeSuffix() const { return names_ ? "            page " : "      page "; }
  std::string ContinuedSuffix() const { return names_ ? " (cont.)    page " : "      page "; }

  catalogue::LineReader& file_;
  bool names_;
  PageOutput& out_;
  std::string head_[4];
  std::string extra_, dashes_, heading_, directory_;
  int page_ = 1;
  int body_ = 0;
};

void Pager::Header() {
  for (const std::string& line : head_) out_.Frame(line);
  if (names_) out_.Frame(extra_);
}

bool Pager::Run() {
  for (std::string& line : head_) {
    line = Read();
    out_.Frame(line);
  }
  if (names_) {
    extra_ = Read();
    out_.Frame(extra_);
  }
  heading_ = Read();
  out_.Frame(heading_ + FirstSuffix + PageMark());
  dashes_ = Read();
  out_.Frame(dashes_);

  body_ = 0;
  std::string_view line;
  while (file_.Next(line)) {
    // Near the foot of a page a new volume, or in names mode a directory of
    // a short path, goes to the next page.
    const bool forced =
        body_ > NearlyFull && ((line.size() > 15 && IsHeading(line)) ||
                               (names_ && line.size() >= 9 && line.size() <= 15 && IsDirectory(line)));
    if (forced) {
      body_ = ForcedCount;
    } else {
      if (line.size() > 16 && IsHeading(line)) heading_ = line;
      if (names_ && line.size() > 8 && IsDirectory(line)) directory_ = line;
      if (!out_.Body(line)) return false;
    }
    ++body_;
    // A forced line is always carried to the next page, even when it is
    // the last line of the file.
    if (forced || (body_ >= BodyLinesPerPage && !file_.AtEnd())) NewPage(std::string(line), forced);
  }
  return true;
}

void Pager::NewPage(std::string inHand, bool forced) {
  // Empty lines at a page break are dropped.
  if (!forced) {
    do inHand = Read();
    while (inHand.empty());
  }
  out_.Frame("\f");
  ++page_;
  Header();
  if (IsDirectory(inHand)) {
    out_.Frame(heading_ + ContinuedSuffix() + PageMark());
    out_.Frame(dashes_);
    out_.Frame(inHand);
    if (names_) directory_ = inHand;
    body_ = 1;
  } else if (IsHeading(inHand)) {
    heading_ = inHand;
    out_.Frame(heading_ + NewVolumeSuffix() + PageMark());
    out_.Frame(dashes_);
    Read();  // the heading's own dashes line
    body_ = 0;
  } else {
    out_.Frame(heading_ + ContinuedSuffix() + PageMark());
    out_.Frame(dashes_);
    out_.Frame(directory_ + " (cont.)");
    out_.Frame(inHand);
    body_ = 2;
  }
}

}  // namespace

bool PrintPages(catalogue::LineReader& file, bool namesMode, PageOutput& out) {
  return Pager(file, namesMode, out).Run();
}

}  // namespace rk_pt
