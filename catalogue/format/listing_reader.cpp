/*
 * Parses one tape listing in a single forward pass, picking marker lines, column ranges, entries
 * and real names out of it. The calls must follow the order of the listing: head, volume line,
 * creation line, entries up to the end line, then real names, since each goes on where the one
 * before stopped reading. current_ hands the volume line on to the search for the creation line,
 * and finished_ opens the way to the real names. Two free functions stand apart: one sorts a
 * status line into its kinds, the other scans a listing for an error line through a reader of its
 * own.
 */
#include "catalogue/format/listing_reader.h"

namespace catalogue {

namespace {

bool BeginsWith(std::string_view line, std::string_view text) { return line.substr(0, text.size()) == text; }

// The characters in columns first to first+count-1, as far as the line goes.
std::string_view Columns(std::string_view line, std::size_t first, std::size_t count) {
  // The length test keeps substr from throwing on a short line. A line that ends inside the range
  // gives what is there: 37 characters asked for columns 35 to 40 give three.
  if (line.size() < first) return {};
  return line.substr(first - 1, count);
}

bool ColumnsAre(std::string_view line, std::size_t first, std::string_view text) {
  return Columns(line, first, text.size()) == text;
}

constexpr std::size_t MaxPreambleLines = 12;
constexpr std::string_view VolumeNotFound = "Volume not found.";

}  // namespace

StatusKind ClassifyStatusLine(std::string_view line, CatalogueMode mode) {
  if (line.empty()) return StatusKind::Listed;
  // Tested before the "Volume" case, because "Volume not found." begins with that word too.
  if (mode == CatalogueMode::WholeTape && line.size() >= VolumeNotFound.size() &&
      line.substr(line.size() - VolumeNotFound.size()) == VolumeNotFound)
    return StatusKind::EndOfTape;
  if (BeginsWith(line, "Volume")) return StatusKind::Chained;
  return StatusKind::Other;
}

std::optional<std::string> ListingErrorScan(const std::string& path) {
  LineReader lines(path);
  std::string_view line;
  while (lines.Next(line))
    if (BeginsWith(line, "Error") || BeginsWith(line, "I")) return std::string(line);
  return std::nullopt;
}

ListingReader::ListingReader(const std::string& path) : lines_(path) {}

ListingHead ListingReader::ReadListingHead() {
  for (std::size_t count = 0; count < MaxPreambleLines; ++count) {
    current_ = lines_.Line();
    if (BeginsWith(current_, "Waiting")) break;
    if (current_.empty() || lines_.AtEnd()) return {ListingHead::Kind::NoListingStart, {}};
  }
  current_ = lines_.Line();  // W+1
  if (BeginsWith(current_, "Error")) return {ListingHead::Kind::TapeError, std::string(current_)};
  current_ = lines_.Line();  // W+2
  return {ListingHead::Kind::Status, std::string(current_)};
}

VolumeLineCheck ListingReader::CheckVolumeLine(std::string_view volumeText) {
  lines_.Line();             // W+3
  current_ = lines_.Line();  // W+4
  volumeLine_ = current_;
  bool good =
      current_.size() >= 16 + volumeText.size() && current_.substr(16, volumeText.size()) == volumeText;
  return {good, volumeLine_};
}

VolumeStamp ListingReader::ReadCreationLine() {
  std::string_view line = current_;
  while (!BeginsWith(line, "Created")) line = lines_.Line();
  // Copied into strings before the two reads below, which end the life of the view.
  VolumeStamp stamp{std::string(Columns(line, 12, 10)), std::string(Columns(line, 26, 8))};
  lines_.Line();
  lines_.Line();
  return stamp;
}

ListingEntry ListingReader::NextEntry() {
  if (finished_) return {};
  std::string_view line = current_ = lines_.Line();
  if (ColumnsAre(line, 35, "Search")) {
    // Remembered so that a further call returns End without reading, which leaves the lines after
    // this one to NextRealName.
    finished_ = true;
    return {};
  }
  if (ColumnsAre(line, 20, "<DIR>")) return {ListingEntry::Kind::Directory, {}, {}};
  std::string_view head = line.substr(0, 13);
  std::size_t blank = head.find(' ');
  if (blank == std::string_view::npos)
    throw BadListing("listing entry without a blank in its first 13 columns: " + std::string(line));
  std::size_t slash = line.find('\\');
  if (slash == std::string_view::npos) throw BadListing("listing entry without a path: " + std::string(line));
  return {ListingEntry::Kind::File, line.substr(0, blank), line.substr(slash)};
}

bool ListingReader::NextRealName(RealNameLine& entry) {
  if (!finished_ || section_ == Section::Done) return false;
  std::string_view line;
  if (section_ == Section::NotSeen) {
    if (!lines_.Next(line) || line != RealNamesSectionLine) {
      section_ = Section::Done;
      return false;
    }
    section_ = Section::Reading;
  }
  while (lines_.Next(line)) {
    if (lines_.raw().back() != '\n') break;  // cut short
    // The first blank divides the line, since the real path may hold blanks of its own.
    std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos || !line.starts_with('\\')) continue;
    std::string_view shortPath = line.substr(0, blank);
    std::string_view realPath = line.substr(blank + 1);
    // Both parts are known to be non-empty, by their leading "\" and "/", before back() looks at
    // their last character.
    if (!realPath.starts_with('/') || shortPath.back() == '\\' || realPath.back() == '/') continue;
    if (line.find('"') != std::string_view::npos) continue;  // no list-form text
    entry = {shortPath, realPath};
    return true;
  }
  section_ = Section::Done;
  return false;
}

}  // namespace catalogue
