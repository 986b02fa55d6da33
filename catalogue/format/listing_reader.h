// Reading a volume listing that the tape program wrote into tempfile.lib.
//
// The reader looks only at a few markers and columns (counted from 1):
//   - up to 12 preamble lines, ended by the line that begins with "Waiting"
//     (line W); line W+1 beginning with "Error" is the tape program's error;
//   - line W+2, the status line: empty when the volume is listed;
//   - line W+4, the volume line: the volume number from column 17;
//   - the line beginning with "Created": the date in columns 12-21, the time
//     in columns 26-33; two lines later the entries start;
//   - entry lines: "Search" in columns 35-40 ends them, "<DIR>" in columns
//     20-24 is a directory, any other line is a file with its name in the
//     first 13 columns (cut at the first blank) and its path from the first
//     "\" to the end of the line.
// After the end line the reader may go on to the real-name section, which
// the catalogue's own checks never look at: a line "Real names:", then one
// line per file whose real path differs from its DOS path, the DOS path and
// name ("\DOCUME~1\QUARTE~1.XLS"), one blank, and the real path and name
// escaped as name_escape.h says ("/Documents/Quarterly Report 1.xlsx"), up
// to the end of the file. A listing without the section names no real
// names; a line of another shape, or one cut short without its line end,
// is passed over.
// It returns what it finds; the windows and messages belong to the caller.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "catalogue/format/list_form.h"
#include "catalogue/format/name_escape.h"
#include "platform/shared_names.h"

namespace catalogue {

// A listing body that does not have the expected structure.
class BadListing : public platform::RuntimeError {
 public:
  explicit BadListing(const std::string& what) : platform::RuntimeError(what) {}
};

struct ListingHead {
  enum class Kind {
    Status,          // the head is good; `line` is the status line
    NoListingStart,  // an empty line or the end of the file came before "Waiting"
    TapeError,       // line W+1 begins with "Error"; `line` is that line
  };
  Kind kind = Kind::Status;
  std::string line;
};

enum class CatalogueMode { WholeTape, SingleVolume };  // whole tape or a range; one volume

enum class StatusKind {
  Listed,     // empty: the volume is listed
  EndOfTape,  // whole tape or range only: ends in "Volume not found."
  Chained,    // begins with "Volume": no directory of its own
  Other,      // the tape program did not list the volume; the line says why
};

StatusKind ClassifyStatusLine(std::string_view line, CatalogueMode mode);

// The first line of the listing file that begins with "Error" or "I", or
// nothing when there is none.
std::optional<std::string> ListingErrorScan(const std::string& path = platform::ListingFile);

struct VolumeLineCheck {
  bool good = false;
  std::string line;  // the volume line (line W+4)
};

struct VolumeStamp {
  std::string date;  // columns 12-21 of the "Created" line
  std::string time;  // columns 26-33
};

// Both texts hold neither a double quote nor a line feed: fit to store as
// they are (CheckWritableText).
struct RealNameLine {
  std::string_view shortPath;  // valid until the next read
  std::string_view realPath;   // escaped
};

struct ListingEntry {
  enum class Kind { File, Directory, End };
  Kind kind = Kind::End;
  std::string_view name;  // File only; valid until the next read
  std::string_view path;
};

class ListingReader {
 public:
  explicit ListingReader(const std::string& path = platform::ListingFile);

  // The search for "Waiting" and lines W+1 and W+2. Reading past the end of
  // the file (an empty file, for one) raises EndOfFile.
  ListingHead ReadListingHead();
  // Passes over line W+3 and compares line W+4 from column 17 with exactly
  // as many characters as `volumeText` has.
  VolumeLineCheck CheckVolumeLine(std::string_view volumeText);
  // From the volume line on, the first line beginning with "Created"; then
  // passes over two lines. EndOfFile when the file ends first.
  VolumeStamp ReadCreationLine();
  // The next entry line. BadListing for a file line without "\" or without a
  // blank in its first 13 columns (an empty line among them); EndOfFile when
  // the file ends before the end line.
  ListingEntry NextEntry();
  // After the end line: the next line of the real-name section; false when
  // there is none (no section, or its end).
  bool NextRealName(RealNameLine& line);

 private:
  LineReader lines_;
  std::string_view current_;  // the line last read
  std::string volumeLine_;
  bool finished_ = false;
  enum class Section { NotSeen, Reading, Done };
  Section section_ = Section::NotSeen;
};

}  // namespace catalogue
