/*
 * Checks how the text listing of a backup tape is taken apart, by writing small listings to
 * tempfile.lib and reading them back through ListingReader. The reader works forward through the
 * file, so the tests call it in one order: ReadListingHead up to the status line, CheckVolumeLine,
 * ReadCreationLine, then NextEntry until it gives End. Two free functions are checked beside it:
 * ListingErrorScan, which looks through the same file for an error line, and ClassifyStatusLine,
 * which judges a status line by the catalogue mode. The helpers at the top build listing lines
 * whose fields stand at fixed columns.
 */
#include "catalogue/format/listing_reader.h"

#include <gtest/gtest.h>

#include "tests/support/scratch.h"

namespace {

using catalogue::CatalogueMode;
using catalogue::ListingEntry;
using catalogue::ListingHead;
using catalogue::ListingReader;
using catalogue::StatusKind;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// Only ever lengthens: a text longer than the width is returned whole, so a builder cannot cut a
// name short. "ABCDEFGHIJ" padded to 13 keeps three blanks after it.
std::string Pad(std::string text, std::size_t width) {
  text.resize(std::max(width, text.size()), ' ');
  return text;
}
std::string FileLine(const std::string& name, const std::string& path) {
  return Pad(name, 13) + "    1234  12-20-26  10:30a  " + path;
}
std::string DirLine(const std::string& name, const std::string& path) {
  return Pad(name, 19) + "<DIR>" + "     12-20-26  10:30a  " + path;
}
const std::string EndLine = Pad("", 34) + "Search complete.";
// The label has 14 characters and is padded to 16, so the volume text starts at offset 16, where
// CheckVolumeLine begins to compare.
const std::string VolumeLine7 = Pad("Volume number:", 16) + "7";
const std::string CreatedLine = "Created on 12-20-2026 at 10:30:00 by backup";

// The lines of a listing: a preamble ending in "Waiting", the three lines
// after it, the volume line, the creation line and the entries.
std::vector<std::string> Listing(std::vector<std::string> entries, std::size_t preamble = 2) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < preamble; ++i) lines.push_back("Tape program line " + std::to_string(i + 1));
  lines.insert(lines.end(), {"Waiting for tape...", "Tape in drive", "", "Searching", VolumeLine7,
                             "Description: daily", CreatedLine, "", "Name          Size"});
  lines.insert(lines.end(), entries.begin(), entries.end());
  lines.push_back(EndLine);
  return lines;
}

// The file name is fixed because ListingReader is constructed without a path. The last line gets a
// line end too, so an empty string at the end of the list counts as a line of its own.
void WriteListing(const std::vector<std::string>& lines, const std::string& lineEnd = "\r\n") {
  std::string bytes;
  for (const auto& l : lines) bytes += l + lineEnd;
  WriteFile("tempfile.lib", bytes);
}

struct Found {
  std::string name, path;
  bool operator==(const Found&) const = default;
};

// Needs the reader to be past the creation line. Directory entries are dropped, and name and path
// are copied into strings of their own, so they hold whatever later NextEntry calls do.
std::vector<Found> AllFiles(ListingReader& reader) {
  std::vector<Found> files;
  for (ListingEntry e = reader.NextEntry(); e.kind != ListingEntry::Kind::End; e = reader.NextEntry())
    if (e.kind == ListingEntry::Kind::File) files.push_back({std::string(e.name), std::string(e.path)});
  return files;
}

TEST(ListingReader, ReadsAWholeListingWithEitherLineEnd) {
  ScratchDir dir;
  for (std::string lineEnd : {"\r\n", "\n"}) {
    WriteListing(Listing({DirLine("DOCS", "\\DOCS\\"), FileLine("ABCDEFGHIJ", "\\DOCS\\"),
                          FileLine("B.TXT", "\\DOCS\\SUB DIR\\"), DirLine("X", "\\X\\")}),
                 lineEnd);
    ListingReader reader;
    ListingHead head = reader.ReadListingHead();
    EXPECT_EQ(head.kind, ListingHead::Kind::Status);
    EXPECT_EQ(head.line, "");
    EXPECT_TRUE(reader.CheckVolumeLine("7").good);
    catalogue::VolumeStamp stamp = reader.ReadCreationLine();
    EXPECT_EQ(stamp.date, "12-20-2026");
    EXPECT_EQ(stamp.time, "10:30:00");
    // The two directory lines are absent, and the path with a blank in it comes through whole.
    EXPECT_EQ(AllFiles(reader),
              (std::vector<Found>{{"ABCDEFGHIJ", "\\DOCS\\"}, {"B.TXT", "\\DOCS\\SUB DIR\\"}}));
    EXPECT_EQ(reader.NextEntry().kind, ListingEntry::Kind::End);  // stays at the end
  }
}

TEST(ListingReader, FindsWaitingWithinTwelveLines) {
  ScratchDir dir;
  // "Waiting" on line 5, then any line, then an empty status line.
  WriteListing(Listing({}, 4));
  {
    ListingReader reader;
    EXPECT_EQ(reader.ReadListingHead().kind, ListingHead::Kind::Status);
  }
  // "Waiting" on line 13: twelve lines are read, line 13 is W+1 and line 14
  // the status line.
  std::vector<std::string> lines;
  for (int i = 1; i <= 12; ++i) lines.push_back("Preamble " + std::to_string(i));
  lines.insert(lines.end(), {"Waiting", "Volume 3 continues volume 2", "x"});
  WriteListing(lines);
  ListingReader reader;
  ListingHead head = reader.ReadListingHead();
  EXPECT_EQ(head.kind, ListingHead::Kind::Status);
  EXPECT_EQ(head.line, "Volume 3 continues volume 2");
}

TEST(ListingReader, HeadFailures) {
  ScratchDir dir;
  struct Case {
    std::vector<std::string> lines;
    ListingHead::Kind kind;
    std::string line;
  };
  // An empty line before "Waiting" ends the search, even as the first line, and so does a file
  // that runs out without "Waiting". An error on the line right after "Waiting" is reported with
  // its text.
  const std::vector<Case> cases = {
      {{"Tape program", "", "Error: no tape", "Waiting"}, ListingHead::Kind::NoListingStart, ""},
      {{"", "Waiting"}, ListingHead::Kind::NoListingStart, ""},
      {{"Tape program", "Drive ready"}, ListingHead::Kind::NoListingStart, ""},
      {{"Tape program", "Waiting", "Error 12: tape not formatted", ""},
       ListingHead::Kind::TapeError,
       "Error 12: tape not formatted"},
  };
  for (const auto& c : cases) {
    WriteListing(c.lines);
    ListingReader reader;
    ListingHead head = reader.ReadListingHead();
    EXPECT_EQ(head.kind, c.kind) << c.lines[0];
    EXPECT_EQ(head.line, c.line);
  }
  // A file with no lines at all raises, unlike one that ends within its preamble, which gives
  // NoListingStart.
  WriteFile("tempfile.lib", "");
  EXPECT_THROW(ListingReader().ReadListingHead(), catalogue::EndOfFile);
  WriteListing({"Tape program", "Waiting", "Tape in drive"});  // ends before the status line
  EXPECT_THROW(ListingReader().ReadListingHead(), catalogue::EndOfFile);
}

TEST(ListingErrorScan, FindsTheFirstLineBeginningWithErrorOrI) {
  ScratchDir dir;
  WriteListing({"Tape program", "", "no tape", "Insert a tape", "Error 3"});
  EXPECT_EQ(catalogue::ListingErrorScan(), "Insert a tape");
  // The match is case-sensitive and goes by file order: "error lower case" is passed over, and
  // "Error 3: drive" wins over the later "It".
  WriteListing({"tape", "error lower case", "Error 3: drive", "It"});
  EXPECT_EQ(catalogue::ListingErrorScan(), "Error 3: drive");
  WriteListing({"nothing", "here"});
  EXPECT_EQ(catalogue::ListingErrorScan(), std::nullopt);
}

TEST(ClassifyStatusLine, ByCatalogueMode) {
  struct Case {
    std::string line;
    StatusKind whole, single;
  };
  // Only WholeTape turns a line ending in "Volume not found." into EndOfTape. In SingleVolume the
  // beginning decides: "Volume 4: ..." is Chained, "Requested ..." is Other. One trailing blank
  // defeats the ending test, so that line is Chained in both modes.
  const std::vector<Case> cases = {
      {"", StatusKind::Listed, StatusKind::Listed},
      {"Volume 4: Volume not found.", StatusKind::EndOfTape, StatusKind::Chained},
      {"Requested Volume not found.", StatusKind::EndOfTape, StatusKind::Other},
      {"Volume 2 is chained", StatusKind::Chained, StatusKind::Chained},
      {"volume 2 is chained", StatusKind::Other, StatusKind::Other},
      {"Volume not found. ", StatusKind::Chained, StatusKind::Chained},
      {"Tape read error", StatusKind::Other, StatusKind::Other},
      {" ", StatusKind::Other, StatusKind::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(catalogue::ClassifyStatusLine(c.line, CatalogueMode::WholeTape), c.whole) << c.line;
    EXPECT_EQ(catalogue::ClassifyStatusLine(c.line, CatalogueMode::SingleVolume), c.single) << c.line;
  }
}

TEST(ListingReader, ComparesOnlyAsManyVolumeCharactersAsTheVolumeTextHas) {
  ScratchDir dir;
  struct Case {
    std::string volumeLine, volumeText;
    bool good;
  };
  // The comparison starts at offset 16 and runs for the length of the volume text, so "12" on the
  // line passes for volume 1, while "1" fails for volume 12. A digit at offset 15 or a line that
  // stops before offset 16 fails as well.
  const std::vector<Case> cases = {
      {Pad("Volume:", 16) + "12", "1", true},    {Pad("Volume:", 16) + "1", "12", false},
      {Pad("Volume:", 16) + "7 x", "7", true},   {Pad("Volume:", 16) + "8", "7", false},
      {Pad("Volume:", 15) + "7", "7", false},    {"Volume", "7", false},
      {Pad("Volume:", 16) + "256", "256", true},
  };
  for (const auto& c : cases) {
    WriteListing({"Waiting", "", "", "ignored", c.volumeLine});
    ListingReader reader;
    reader.ReadListingHead();
    catalogue::VolumeLineCheck check = reader.CheckVolumeLine(c.volumeText);
    EXPECT_EQ(check.good, c.good) << c.volumeLine << " / " << c.volumeText;
    EXPECT_EQ(check.line, c.volumeLine);
  }
}

TEST(ListingReader, TheVolumeLineItselfMayBeTheCreationLine) {
  ScratchDir dir;
  // The creation line stands where the volume line is expected. CheckVolumeLine reads it and finds
  // "-" at offset 16, yet ReadCreationLine must still consider that same line before reading on.
  WriteListing({"Waiting", "", "", "", "Created on 01-02-2027 at  9:05:00", "a", "b", FileLine("X", "\\A\\"),
                EndLine});
  ListingReader reader;
  reader.ReadListingHead();
  EXPECT_FALSE(reader.CheckVolumeLine("1").good);
  catalogue::VolumeStamp stamp = reader.ReadCreationLine();
  EXPECT_EQ(stamp.date, "01-02-2027");
  // The time keeps its full width of eight characters, so a one-digit hour has a leading blank.
  EXPECT_EQ(stamp.time, " 9:05:00");
  EXPECT_EQ(AllFiles(reader), (std::vector<Found>{{"X", "\\A\\"}}));
}

TEST(ListingReader, ADirectoryLineYieldsNothingEvenWithABackslash) {
  ScratchDir dir;
  // The second line has no backslash, which would raise on a file line, so a directory must be
  // recognised before a path is looked for.
  WriteListing(Listing({DirLine("A", "\\A\\"), DirLine("NOPATH", "")}));
  ListingReader reader;
  reader.ReadListingHead();
  reader.CheckVolumeLine("7");
  reader.ReadCreationLine();
  EXPECT_EQ(reader.NextEntry().kind, ListingEntry::Kind::Directory);
  EXPECT_EQ(reader.NextEntry().kind, ListingEntry::Kind::Directory);
  EXPECT_EQ(reader.NextEntry().kind, ListingEntry::Kind::End);
}

TEST(ListingReader, BodyErrorsRaise) {
  ScratchDir dir;
  struct Case {
    std::vector<std::string> lines;
    const char* what;
  };
  std::vector<std::string> noCreated = {"Waiting", "", "", "", VolumeLine7, "x", "y"};
  std::vector<std::string> noEnd = Listing({FileLine("A", "\\A\\")});
  noEnd.pop_back();
  const std::vector<Case> cases = {
      {noCreated, "end of file before Created"},
      {noEnd, "end of file before the end line"},
      {Listing({FileLine("A", "\\A\\"), "NOPATH.TXT    1234"}), "file line without a path"},
      {Listing({"LONGFILENAME.TXT \\A\\"}), "no blank in the first 13 columns"},
      {Listing({FileLine("A", "\\A\\"), ""}), "empty line among the entries"},
  };
  for (const auto& c : cases) {
    WriteListing(c.lines);
    ListingReader reader;
    reader.ReadListingHead();
    reader.CheckVolumeLine("7");
    // Both calls are inside the statement because the case without a creation line fails in
    // ReadCreationLine, the others while the entries are read.
    EXPECT_THROW(
        {
          reader.ReadCreationLine();
          AllFiles(reader);
        },
        platform::RuntimeError)
        << c.what;
  }
}

}  // namespace
