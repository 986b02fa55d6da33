// The listing of `tape search`, read the way the catalogue reads it.
#include <algorithm>
#include <fstream>
#include <set>

#include "catalogue/format/listing_reader.h"
#include "tests/tape/tape_fixture.h"

namespace {

using namespace tape_testing;

// The entries the catalogue's reader takes after the "Created" line: the
// files' paths and names, and the number of directory lines.
std::pair<std::set<std::string>, int> ReadEntries(catalogue::ListingReader& reader) {
  std::set<std::string> files;
  int folders = 0;
  for (catalogue::ListingEntry entry = reader.NextEntry(); entry.kind != catalogue::ListingEntry::Kind::End;
       entry = reader.NextEntry()) {
    if (entry.kind == catalogue::ListingEntry::Kind::Directory)
      ++folders;
    else
      files.insert(std::string(entry.path) + std::string(entry.name));
  }
  return {files, folders};
}

// Each test gets a drive whose archives count as volume 1, VOL0001.TAR, and volume 2, vol2.tar.
// The other files there must not take a number, so a test that adds vol3 or vol4 relies on it
// becoming volume 3 or 4.
class ListingTest : public TapeTest {
 protected:
  void SetUp() override {
    TapeTest::SetUp();
    WriteArchive(drive / "VOL0001.TAR",
                 {Folder("DOS"), File("DOS/COMMAND.COM", "MZ"), File("AUTOEXEC.BAT"),
                  File("My Documents/Quarterly Report 1994.xls", "1994"),
                  File("My Documents/notes \"draft\".txt"), Folder("empty folder"),
                  File("readme.txt", "lower"), File("README.TXT", "upper"), File("DOS/SUB/deep/note.txt")});
    // Set after the archive is written, because writing it would put the current time back; the
    // tests expect this time as the volume's creation stamp.
    SetFileTime(drive / "VOL0001.TAR", 763660245);  // 03-14-1994 15:50:45 UTC
    WriteArchive(drive / "vol2.tar", {File("SECOND.TXT")});
    // Not volumes: the label, a text file, a volume being written.
    testing_support::WriteFile(drive / "LABEL", "MONDAY\n");
    testing_support::WriteFile(drive / "NOTES.TXT", "not an archive\n");
    WriteArchive(drive / ".VOL0003.TAR.partial", {File("HALF.TXT")});
  }
};

TEST_F(ListingTest, TheCatalogueCallReadsAsTheReaderExpects) {
  std::vector<std::string> lines = Listing({"search", "*.*", "/p/s/v=1"});
  ReadListing read = ReadByColumns(lines);
  EXPECT_EQ(read.errorLine, "");
  EXPECT_EQ(read.status, "");
  EXPECT_EQ(read.volumeText.substr(0, 1), "1");
  EXPECT_EQ(read.date, "03-14-1994");
  EXPECT_EQ(read.time, "15:50:45");
  std::set<std::pair<std::string, std::string>> files(read.files.begin(), read.files.end());
  const std::set<std::pair<std::string, std::string>> expected = {
      {"AUTOEXEC.BAT", "\\"},
      {"README.TXT", "\\"},
      {"README~1.TXT", "\\"},
      {"COMMAND.COM", "\\DOS\\"},
      {"NOTE.TXT", "\\DOS\\SUB\\DEEP\\"},
      {"QUARTE~1.XLS", "\\MYDOCU~1\\"},
      {"NOTES_~1.TXT", "\\MYDOCU~1\\"},
  };
  EXPECT_EQ(files, expected);
  // Only DOS and the empty folder were written as folders; the other three are listed because a
  // file's path runs through them.
  EXPECT_EQ(read.folders, 5);  // DOS, SUB, DEEP, MYDOCU~1, EMPTYF~1
  for (const std::string& line : lines) {
    // The catalogue's own lines wrap each field in double quotes, so a quote inside a name would
    // end the field early.
    EXPECT_EQ(line.find('"'), std::string::npos) << line;
    EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) << line;
  }
}

TEST_F(ListingTest, RealNamesFollowTheEndLineForEveryFileWhosePathDiffers) {
  std::vector<std::string> lines = Listing({"search", "*.*", "/p/s/v=1"});
  ReadListing read = ReadByColumns(lines);
  // The order counts here, unlike in the sets of the other tests. README.TXT, AUTOEXEC.BAT and
  // COMMAND.COM are absent because their paths read the same both ways, and the double quotes in a
  // real name come out as %22.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"\\README~1.TXT", "/readme.txt"},
      {"\\DOS\\SUB\\DEEP\\NOTE.TXT", "/DOS/SUB/deep/note.txt"},
      {"\\MYDOCU~1\\NOTES_~1.TXT", "/My Documents/notes %22draft%22.txt"},
      {"\\MYDOCU~1\\QUARTE~1.XLS", "/My Documents/Quarterly Report 1994.xls"},
  };
  EXPECT_EQ(read.realNames, expected);

  // Left out on request, and for a volume whose names are all DOS names;
  // what comes before it stays the same.
  setenv("RK_TAPE_REAL_NAMES", "0", 1);
  std::vector<std::string> without = Listing({"search", "*.*", "/p/s/v=1"});
  unsetenv("RK_TAPE_REAL_NAMES");
  EXPECT_EQ(ReadByColumns(without).realNames.size(), 0u);
  // Four real names and one more line that goes with them make the five lines at the end;
  // everything before must be identical.
  EXPECT_EQ(without, std::vector<std::string>(lines.begin(), lines.end() - 5));
  EXPECT_EQ(ReadByColumns(Listing({"search", "*.*", "/p/s/v=2"})).realNames.size(), 0u);
}

TEST_F(ListingTest, TheSuitesReaderAcceptsIt) {
  RunResult result = RunTape({"search", "*.*", "/p/s/v=1"});
  ASSERT_EQ(result.status, 0) << result.err;
  testing_support::WriteFile("tempfile.lib", result.out);
  catalogue::ListingReader reader("tempfile.lib");
  catalogue::ListingHead head = reader.ReadListingHead();
  ASSERT_EQ(head.kind, catalogue::ListingHead::Kind::Status);
  EXPECT_EQ(catalogue::ClassifyStatusLine(head.line, catalogue::CatalogueMode::WholeTape),
            catalogue::StatusKind::Listed);
  EXPECT_TRUE(reader.CheckVolumeLine("1").good);
  catalogue::VolumeStamp stamp = reader.ReadCreationLine();
  EXPECT_EQ(stamp.date, "03-14-1994");
  EXPECT_EQ(stamp.time, "15:50:45");
  const auto [files, folders] = ReadEntries(reader);
  EXPECT_EQ(folders, 5);
  EXPECT_EQ(files, (std::set<std::string>{"\\AUTOEXEC.BAT", "\\README.TXT", "\\README~1.TXT",
                                          "\\DOS\\COMMAND.COM", "\\DOS\\SUB\\DEEP\\NOTE.TXT",
                                          "\\MYDOCU~1\\QUARTE~1.XLS", "\\MYDOCU~1\\NOTES_~1.TXT"}));
}

// Without /s only the top folder is read, yet its three folders still show. A folder must match
// the pattern too, so *.TXT lists none. The case with a path in the pattern names no volume and
// gets files of volume 1, and the last case shows that the command and the switches may be in
// capitals.
TEST_F(ListingTest, PatternAndSubfolderSwitch) {
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> files;
    int folders;
  };
  const Case cases[] = {
      {{"search", "*.*", "/p/v=1"}, {"\\AUTOEXEC.BAT", "\\README.TXT", "\\README~1.TXT"}, 3},
      {{"search", "*.TXT", "/p/s/v=1"},
       {"\\README.TXT", "\\README~1.TXT", "\\DOS\\SUB\\DEEP\\NOTE.TXT", "\\MYDOCU~1\\NOTES_~1.TXT"},
       0},
      {{"search", "\\DOS\\*.*", "/s"}, {"\\DOS\\COMMAND.COM", "\\DOS\\SUB\\DEEP\\NOTE.TXT"}, 2},
      {{"SEARCH", "*.*", "/P", "/S", "/V=2"}, {"\\SECOND.TXT"}, 0},
  };
  for (const Case& c : cases) {
    ReadListing read = ReadByColumns(Listing(c.args));
    std::set<std::string> files;
    for (const auto& [name, path] : read.files) files.insert(path + name);
    EXPECT_EQ(files, c.files) << c.args[1] << " " << c.args.back();
    EXPECT_EQ(read.folders, c.folders) << c.args[1] << " " << c.args.back();
  }
}

// Every member of the archive is either an entry or a line of its own that
// names it with the reason it is left out; those lines stand where the
// catalogue's reader passes over every line, so that it catalogues exactly
// the other members. Absolute names are listed without their leading "/",
// which one line tells.
TEST_F(ListingTest, EveryMemberIsListedOrLeftOutWithItsReason) {
  std::string tooDeep;
  for (int i = 0; i < 2100; ++i) tooDeep += "d/";
  tooDeep += "deep.txt";
  WriteArchive(drive / "vol3.tar", {File("kept.txt"), Fifo("pipes/fifo"), File("../up.txt"), File(tooDeep),
                                    File("/abs/file.txt"), File("//abs/second.txt"), Folder("dir"),
                                    File("dir/a.txt"), File("dir", "a file replaces the folder")});
  const std::vector<std::string> lines = Listing({"search", "*.*", "/p/s/v=3"});
  const auto volumeLine = std::find_if(
      lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Volume number:", 0) == 0; });
  const auto created =
      std::find_if(volumeLine, lines.end(), [](const std::string& l) { return l.rfind("Created", 0) == 0; });
  ASSERT_NE(created, lines.end());
  const std::vector<std::string> between(volumeLine + 1, created);
  const std::vector<std::string> expected = {
      "Left out: pipes/fifo: a FIFO, which is not restored",
      "Left out: ../up.txt: name leads out of its folder ('..')",
      "Left out: " + tooDeep.substr(0, 255) +
          "... (4208 bytes): its path of 4208 bytes is longer than the "
          "system's limit of 4095",
      "Left out: dir/a.txt: its folder dir is replaced by a later member of that name",
      "Absolute names: 2 member(s) taken without the leading /, and restored below the target folder.",
  };
  EXPECT_EQ(between, expected);
  for (const std::string& line : lines) EXPECT_EQ(line.find('"'), std::string::npos) << line;

  // What the catalogue's reader takes from it.
  testing_support::WriteFile("tempfile.lib", RunTape({"search", "*.*", "/p/s/v=3"}).out);
  catalogue::ListingReader reader("tempfile.lib");
  ASSERT_EQ(reader.ReadListingHead().line, "");
  ASSERT_TRUE(reader.CheckVolumeLine("3").good);
  reader.ReadCreationLine();
  const auto [files, folders] = ReadEntries(reader);
  EXPECT_EQ(files, (std::set<std::string>{"\\KEPT.TXT", "\\DIR", "\\ABS\\FILE.TXT", "\\ABS\\SECOND.TXT"}));
  EXPECT_EQ(folders, 1);  // ABS
}

// A volume whose every member is left out has nothing to catalogue: it is
// an error, as a damaged volume is, and the members follow the error line.
TEST_F(ListingTest, AVolumeWhoseMembersAreAllLeftOutIsAnError) {
  WriteArchive(drive / "vol3.tar", {Fifo("fifo"), File("../up.txt")});
  const std::vector<std::string> lines = Listing({"search", "*.*", "/p/s/v=3"}, 1);
  EXPECT_EQ(ReadByColumns(lines).errorLine,
            "Error: Volume 3 has no member that can be listed: all 2 are left out");
  const auto error = std::find(lines.begin(), lines.end(), ReadByColumns(lines).errorLine);
  ASSERT_NE(error, lines.end());
  EXPECT_EQ(std::vector<std::string>(error + 1, lines.end()),
            (std::vector<std::string>{"Left out: fifo: a FIFO, which is not restored",
                                      "Left out: ../up.txt: name leads out of its folder ('..')"}));
  // An archive of no members at all is an empty volume, as before.
  WriteArchive(drive / "vol3.tar", {});
  ReadListing empty = ReadByColumns(Listing({"search", "*.*", "/p/s/v=3"}));
  EXPECT_EQ(empty.errorLine, "");
  EXPECT_TRUE(empty.ended);
}

// A tar header that continues a member of the volume before, as the later
// parts of a split backup begin; with the blocks of its data and the end.
std::string ContinuationVolume() {
  std::string header(512, '\0');
  header.replace(0, 8, "BIG.DAT");
  header.replace(100, 7, "0000644");
  // Octal 1000 is 512 bytes, which is one block of data.
  header.replace(124, 11, "00000001000");
  header.replace(136, 11, "14220000000");
  // M is the GNU tar type for a member continued from the volume before; it is what marks this
  // archive as a later part.
  header[156] = 'M';
  // The checksum is taken with its own field counted as eight blanks, so they go in before the
  // sum. Six octal digits and a NUL then replace the first seven, and the last blank stays.
  header.replace(148, 8, "        ");
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  char checksum[8];
  std::snprintf(checksum, sizeof checksum, "%06o", sum);
  header.replace(148, 7, std::string(checksum, 6) + '\0');
  return header + std::string(512 + 1024, '\0');
}

TEST_F(ListingTest, StatusLines) {
  ReadListing past = ReadByColumns(Listing({"search", "*.*", "/p/s/v=3"}, 1));
  ASSERT_GE(past.status.size(), 17u);
  EXPECT_EQ(past.status.substr(past.status.size() - 17), "Volume not found.");
  // rfind with position 0 can match only at the very start, so this is a test for a prefix. A line
  // that begins this way means a chained volume, as the second half of the test expects.
  EXPECT_NE(past.status.rfind("Volume", 0), 0u) << "must not read as a chained volume in single-volume mode";

  // A later part of a split backup: its first header continues a member.
  testing_support::WriteFile(drive / "vol3.tar", ContinuationVolume());
  ReadListing chained = ReadByColumns(Listing({"search", "*.*", "/p/s/v=3"}));
  EXPECT_EQ(chained.status.rfind("Volume", 0), 0u) << chained.status;
}

TEST_F(ListingTest, TheFirstPartOfASplitBackupListsWhatItHolds) {
  // It ends inside its last member, which the next volume continues.
  WriteArchive(scratch.path() / "whole.tar", {File("FIRST.TXT"), File("SECOND.TXT", std::string(5000, 'x'))});
  std::string whole = testing_support::ReadFile(scratch.path() / "whole.tar");
  std::size_t second = whole.find("SECOND.TXT");
  ASSERT_NE(second, std::string::npos);
  // Counted from the name that opens the header, 2048 bytes are the header of 512 and 1536 of the
  // 5000 bytes of data, so the cut falls inside the member.
  testing_support::WriteFile(drive / "vol3.tar", whole.substr(0, second + 2048));
  // This volume is what makes the cut acceptable: with an ordinary archive as volume 4, a
  // truncated volume 3 becomes an error line, as the next test shows.
  testing_support::WriteFile(drive / "vol4.tar", ContinuationVolume());
  RunResult result = RunTape({"search", "*.*", "/p/s/v=3"});
  // The listing still holds both files, the cut one included, while the exit status and the error
  // output tell of the early end.
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("ends early"), std::string::npos) << result.err;
  ReadListing read = ReadByColumns(ListingLines(result.out));
  EXPECT_EQ(read.files.size(), 2u);
}

// A volume that cannot be read whole is told on the error line, with the
// reason, and never listed in part; it keeps its number, and so do the
// volumes after it. Files that are not archives by their names never count.
TEST_F(ListingTest, ADamagedVolumeIsAnErrorLineAndKeepsItsPlace) {
  std::vector<ArchiveMember> many;
  for (int i = 0; i < 120; ++i)
    many.push_back(
        File("DATA/FILE" + std::to_string(i) + ".TXT", Garbage(400 + static_cast<std::size_t>(i))));
  WriteArchive(scratch.path() / "whole.tar.gz", many, "gzip");
  WriteArchive(scratch.path() / "whole.tar", many);
  const std::string gzipped = testing_support::ReadFile(scratch.path() / "whole.tar.gz");
  const std::string plain = testing_support::ReadFile(scratch.path() / "whole.tar");
  // A header in the middle whose checksum does not hold: the reader skips
  // it and goes on, which must not pass for a whole volume.
  std::string badHeader = plain;
  const std::size_t sixtieth = badHeader.find("DATA/FILE60.TXT");
  ASSERT_NE(sixtieth, std::string::npos);
  // A header's checksum counts its own field as eight blanks, 256 at least, so a stored value of 1
  // cannot hold.
  badHeader.replace(sixtieth + 148, 7, "0000001");
  std::string flipped = gzipped;
  for (std::size_t i = flipped.size() / 2; i < flipped.size() / 2 + 64; ++i)
    flipped[i] = static_cast<char>(~flipped[i]);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"vol3.tar.gz", gzipped.substr(0, gzipped.size() / 2)},  // truncated
      {"vol3.tar.gz", Garbage(5000)},                          // not an archive at all
      {"vol3.tgz", flipped},                                   // corrupt compressed data
      {"vol3.tar", plain.substr(0, plain.size() / 2)},         // truncated, with nothing continuing it
      {"vol3.zip", ""},                                        // empty
      {"vol3.tar", badHeader},                                 // a damaged header
  };
  for (const Case& c : cases) {
    // The last case's volume and its .sha256 file go first; vol3.tar.gz left beside vol3.tgz would
    // take a number of its own and push vol4.tar on to 5.
    for (const auto& item : fs::directory_iterator(drive))
      if (item.path().filename().string().rfind("vol3", 0) == 0) fs::remove(item.path());
    testing_support::WriteFile(drive / c.name, c.bytes);
    testing_support::WriteFile(drive / (std::string(c.name) + ".sha256"), "checksums are not volumes\n");
    WriteArchive(drive / "vol4.tar", {File("FOURTH.TXT")});

    ReadListing damaged = ReadByColumns(Listing({"search", "*.*", "/p/s/v=3"}, 1));
    EXPECT_EQ(damaged.errorLine.rfind("Error: Volume 3 cannot be read", 0), 0u)
        << c.name << ": " << damaged.errorLine;
    EXPECT_GT(damaged.errorLine.size(), std::string("Error: Volume 3 cannot be read: ").size())
        << "no reason";
    ReadListing after = ReadByColumns(Listing({"search", "*.*", "/p/s/v=4"}));
    EXPECT_EQ(after.files, (std::vector<std::pair<std::string, std::string>>{{"FOURTH.TXT", "\\"}}))
        << c.name;

    RunResult volumes = RunTape({"volumes"});
    EXPECT_EQ(volumes.status, 1) << c.name;
    EXPECT_NE(volumes.out.find("volume 2: vol2.tar (readable)"), std::string::npos) << volumes.out;
    EXPECT_NE(volumes.out.find("volume 3: " + std::string(c.name) + " (damaged: cannot be read"),
              std::string::npos)
        << volumes.out;
    EXPECT_NE(volumes.out.find("volume 4: vol4.tar (readable)"), std::string::npos) << volumes.out;
    // Shows that the .sha256 file, the label, the text file and the partial archive took no
    // number.
    EXPECT_EQ(volumes.out.find("volume 5"), std::string::npos) << volumes.out;
  }
}

// The Tape ID asked for is checked against the tape's label, MONDAY.
TEST_F(ListingTest, TheWrongTapeIsAnErrorLineNamingTheTapeInTheDrive) {
  struct Case {
    const char* asked;  // RK_TAPE_ID; nullptr: unset
    bool labelled;
    std::string errorLine;
  } cases[] = {
      {"TUESDAY", true, "Error: Tape MONDAY is in the drive, not TUESDAY."},
      {"monday", true, "Error: Tape MONDAY is in the drive, not monday."},
      {"MONDAY", true, ""},
      {"MONDAY  ", true, ""},  // padded as screens show Tape IDs
      {"", true, ""},
      {nullptr, true, ""},
      {"TUESDAY", false, ""},  // a tape without a label is taken
  };
  // The unlabelled case has to stay last, because LABEL is removed and not written again. The
  // label is matched in its exact case, blanks at the end of the ID asked for are ignored, and an
  // empty or unset ID asks for no check.
  for (const Case& c : cases) {
    if (c.asked)
      setenv("RK_TAPE_ID", c.asked, 1);
    else
      unsetenv("RK_TAPE_ID");
    if (!c.labelled) fs::remove(drive / "LABEL");
    ReadListing read = ReadByColumns(Listing({"search", "*.*", "/p/s/v=1"}, c.errorLine.empty() ? 0 : 1));
    EXPECT_EQ(read.errorLine, c.errorLine) << (c.asked ? c.asked : "(unset)");
    EXPECT_EQ(read.files.empty(), !c.errorLine.empty()) << (c.asked ? c.asked : "(unset)");
  }
  // The environment outlives the test, so a Tape ID left set would reach later tests in the same
  // process.
  unsetenv("RK_TAPE_ID");
}

TEST_F(ListingTest, NoTapeIsAnErrorLine) {
  // The drive is tried as a path that does not exist and as a plain file; both must be told on the
  // error line.
  for (const fs::path& folder : {scratch.path() / "missing", scratch.path() / "a file"}) {
    testing_support::WriteFile(scratch.path() / "a file", "");
    setenv("RK_TAPE_DRIVE", folder.c_str(), 1);
    ReadListing read = ReadByColumns(Listing({"search", "*.*", "/p/s/v=1"}, 1));
    EXPECT_EQ(read.errorLine.rfind("Error", 0), 0u) << folder;
  }
}

}  // namespace
