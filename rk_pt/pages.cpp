#include "rk_pt/pages.h"

#include <algorithm>
#include <string>
#include <vector>

namespace rk_pt {

namespace {

constexpr int BodyLinesPerPage = 51;
// A new volume or directory read after more body lines than this starts the
// next page instead of being printed at the foot of this one.
constexpr int NearlyFull = 48;
constexpr int ForcedCount = 99;

const std::string VolumeStart = "        Volume #";
const std::string DirectoryStart = "        \\";
const std::string RealDirectoryStart = "        /";
// The start of the further lines of a directory of real names.
const std::string FurtherLineStart = "          ";

// The starts differ from a row of names at their ninth character, just
// after the indent, so that character is compared first.
bool StartsWith(std::string_view line, std::string_view start) {
  return line.size() >= start.size() && line[8] == start[8] && line.substr(0, start.size()) == start;
}
bool IsHeading(std::string_view line) { return StartsWith(line, VolumeStart); }

class Pager {
 public:
  Pager(catalogue::LineReader& file, bool namesMode, PageOutput& out, bool realNames)
      : file_(file), names_(namesMode), real_(realNames), out_(out) {}

  bool Run();

 private:
  std::string Read() { return std::string(file_.Line()); }
  bool IsDirectory(std::string_view line) const {
    return StartsWith(line, real_ ? RealDirectoryStart : DirectoryStart);
  }
  // Whether the directory of each line is kept for the pages that go on
  // with it: in names mode, and for real names in either mode.
  bool KeepsDirectory() const { return names_ || real_; }
  // Keeps the line when it is a directory's, or one of its further lines.
  void Note(std::string_view line);
  std::string PageMark() const { return " " + std::to_string(page_) + " "; }
  void Header();
  void NewPage(std::string inHand, bool forced);

  // The suffixes before the page number on a page's heading line.
  const std::string FirstSuffix = "      page ";
  std::string NewVolumeSuffix() const { return names_ ? "            page " : "      page "; }
  std::string ContinuedSuffix() const { return names_ ? " (cont.)    page " : "      page "; }

  catalogue::LineReader& file_;
  bool names_;
  bool real_;
  PageOutput& out_;
  std::string head_[4];
  std::string extra_, dashes_, heading_;
  std::vector<std::string> directory_;  // the lines of the current directory
  bool inDirectory_ = false;            // the line before was one of them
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
      Note(line);
      if (!out_.Body(line)) return false;
    }
    ++body_;
    // A forced line is always carried to the next page, even when it is
    // the last line of the file.
    if (forced || (body_ >= BodyLinesPerPage && !file_.AtEnd())) NewPage(std::string(line), forced);
  }
  return true;
}

void Pager::Note(std::string_view line) {
  if (KeepsDirectory() && line.size() > 8 && IsDirectory(line)) {
    directory_.assign(1, std::string(line));
    inDirectory_ = true;
  } else if (real_ && inDirectory_ && line.starts_with(FurtherLineStart)) {
    directory_.emplace_back(line);
  } else {
    inDirectory_ = false;
  }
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
    Note(inHand);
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
    for (std::size_t i = 0; i + 1 < directory_.size(); ++i) out_.Frame(directory_[i]);
    if (real_ && inDirectory_ && inHand.starts_with(FurtherLineStart)) {
      // The page broke inside the lines of a directory: they are all
      // printed again, and the rest follows.
      out_.Frame(directory_.back());
      out_.Frame(inHand);
      directory_.push_back(inHand);
      body_ = static_cast<int>(directory_.size());
    } else {
      // Without names the current directory is empty: " (cont.)" alone.
      out_.Frame((directory_.empty() ? std::string() : directory_.back()) + " (cont.)");
      out_.Frame(inHand);
      body_ = 1 + static_cast<int>(std::max<std::size_t>(directory_.size(), 1));
      inDirectory_ = false;
    }
  }
}

}  // namespace

bool PrintPages(catalogue::LineReader& file, bool namesMode, PageOutput& out, bool realNames) {
  return Pager(file, namesMode, out, realNames).Run();
}

}  // namespace rk_pt
