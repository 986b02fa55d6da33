// The print file: its name, and its bytes for small tapes in both modes.
#include "rk_pt/print_file.h"

#include <unordered_map>
#include <utility>

#include "catalogue/scan/scan_engine.h"
#include "tests/rk_pt/rk_pt_fixture.h"
#include "tests/support/planted_links.h"

namespace rk_pt_test {
namespace {

// The name is the Tape ID with blanks removed, a dot, and then the volume number as typed or ALL
// for the choice "A". Case is kept, so "Ab c" with "12" gives Abc.12.
TEST(PrintFileName, TapeIdWithoutBlanksThenVolumeChoice) {
  // A slash, a NUL and a tab each become one underscore, while dots stay: "../x" gives .._x.1 and
  // ".." gives ...1, the two dots followed by ".1". The NUL case passes its length of 3 because a
  // string built from the plain literal would end at the "A" and the case would test nothing. "A B
  // C D E F G H" has seven blanks, so the one before the H is left.
  struct Case {
    std::string tapeId, choice, expected;
  } cases[] = {
      {"MYTAPE", "3", "MYTAPE.3"},
      {"MYTAPE", "A", "MYTAPE.ALL"},
      {"MY TAPE", "3", "MYTAPE.3"},
      {"Ab c", "12", "Abc.12"},
      // At most six blanks are taken out; the seventh stays.
      {"A B C D E F G H", "A", "ABCDEFG H.ALL"},
      // Nothing may take the file out of the current directory or cut its
      // name short.
      {"../x", "1", ".._x.1"},
      {"a/b", "2", "a_b.2"},
      {"/", "A", "_.ALL"},
      {"..", "1", "...1"},
      {std::string("A\0B", 3), "1", "A_B.1"},
      {"A\tB", "1", "A_B.1"},
  };
  // The Tape ID is shown in brackets on failure so that blanks at its ends or inside it can be
  // seen.
  for (const Case& c : cases)
    EXPECT_EQ(rk_pt::PrintFileName(c.tapeId, c.choice), c.expected) << "Tape ID [" << c.tapeId << "]";
}

// Runs the whole program from typed keys to the file on disk, where the tests of the pieces
// further down drive the writer directly.
class PrintFileTest : public PrintProgramTest {
 protected:
  // Asks for the tape and volume, answers the names question, declines to
  // print and ends.
  void WritePrintFile(const std::string& tapeId, const std::string& volume, bool names) {
    // The whole script is queued before the program runs. The Tape ID and the volume each end with
    // Enter; the three answers after them are single keys, so an added question in the program
    // would shift the meaning of each later key.
    machine.keys.type(tapeId + "\r" + volume + "\r" + (names ? "Y" : "N") + "NN");
    EXPECT_EQ(Run(), 0);
    // Declining to print must leave the printer alone: not left open, and with no bytes sent. This
    // is checked on each call, so every test that uses this helper covers it.
    EXPECT_FALSE(machine.lpt.isOpen);
    EXPECT_EQ(machine.lpt.output, "");
  }
};

// A tape with volumes 1, 2 and 5, another tape in between, and a volume 2
// that was catalogued twice (the later record counts).
void ThreeVolumes() {
  Catalogue(KeyLine("0001", "DAILY", "1", "01-02-2026", "08:00:00") + KeyLine("0002", "OTHER", "1") +
                KeyLine("0003", "DAILY", "2", "01-03-2026", "09:00:00") +
                KeyLine("0004", "DAILY", "5", "01-06-2026", "10:00:00") +
                KeyLine("0005", "DAILY", "2", "01-04-2026", "11:00:00"),
            DataLine("0001", "\\", "CONFIG.SYS") + DataLine("0001", Mark, "AUTOEXEC.BAT") +
                DataLine("0001", "\\DOS\\", "EDIT.COM") + DataLine("0002", "\\OTHER\\", "X.TXT") +
                DataLine("0003", "\\OLD\\", "GONE.TXT") + DataLine("0004", "\\WORK\\", "A.DOC") +
                DataLine("0005", "\\NEW\\", "NEW.TXT") + DataLine("0005", Mark, "TWO.TXT"));
}

// A directory is listed once however many files it holds: "\" has two records in volume 1 and
// gives one line. Volume 2 shows the date and path of KeyId 0005, and it comes before volume 5
// although its data lies later in the file.
TEST_F(PrintFileTest, AllVolumesDirectoriesOnly) {
  ThreeVolumes();
  // The lower case "a" is typed on purpose: it must select all volumes and still give the file
  // name DAILY.ALL.
  WritePrintFile("DAILY", "a", false);
  // With all volumes chosen the number follows "#" and a blank; a single chosen volume prints as
  // "#3". Without names the form feed stands on a line of its own.
  EXPECT_EQ(ReadFile("DAILY.ALL"), Lines({
                                       "        REELKEEP - TAPE PRINT",
                                       "",
                                       "        Tape ID is DAILY",
                                       "",
                                       "        Volume # 1  Created on 01-02-2026 at 08:00:00",
                                       Dashes(),
                                       "        \\",
                                       "        \\DOS\\",
                                       "",
                                       "        Volume # 2  Created on 01-04-2026 at 11:00:00",
                                       Dashes(),
                                       "        \\NEW\\",
                                       "",
                                       "        Volume # 5  Created on 01-06-2026 at 10:00:00",
                                       Dashes(),
                                       "        \\WORK\\",
                                       "\f",
                                   }));
}

// Names add an empty line to the file header, another after each line of dashes, and one before
// each further directory of a volume. The paged printing relies on this layout, so a change here
// has to be matched there.
TEST_F(PrintFileTest, AllVolumesWithNames) {
  ThreeVolumes();
  WritePrintFile("DAILY", "A", true);
  // A DOS name is filled out to 14 characters: CONFIG.SYS has 10 and takes 4 blanks, AUTOEXEC.BAT
  // has 12 and takes 2. A row that stops short of five names keeps the blanks after its last name,
  // and the closing form feed follows them on the same line.
  const std::string pad4 = std::string(4, ' '), pad2 = std::string(2, ' ');
  EXPECT_EQ(ReadFile("DAILY.ALL"),
            Lines({
                "        REELKEEP - TAPE PRINT",
                "",
                "        Tape ID is DAILY",
                "",
                "",
                "        Volume # 1  Created on 01-02-2026 at 08:00:00",
                Dashes(),
                "",
                "        \\",
                "        CONFIG.SYS" + pad4 + "AUTOEXEC.BAT" + pad2,
                "",
                "        \\DOS\\",
                "        EDIT.COM" + std::string(6, ' '),
                "",
                "        Volume # 2  Created on 01-04-2026 at 11:00:00",
                Dashes(),
                "",
                "        \\NEW\\",
                "        NEW.TXT" + std::string(7, ' ') + "TWO.TXT" + std::string(7, ' '),
                "",
                "        Volume # 5  Created on 01-06-2026 at 10:00:00",
                Dashes(),
                "",
                "        \\WORK\\",
                "        A.DOC" + std::string(9, ' ') + "\f",
            }));
}

// Volumes catalogued out of the order of their numbers, a volume without
// files, and records whose KeyId has no key record (left by a volume that
// was never catalogued) between them: the volumes in the order of their
// numbers, and the records of no volume left out.
TEST_F(PrintFileTest, VolumesOutOfOrderAndRecordsOfNoVolume) {
  // The data lies in the order volume 5, no volume, volume 1, so a single pass from front to back
  // cannot give the wanted order. KeyId 0003 has data but no key record, and KeyId 0004 has a key
  // record but no data.
  Catalogue(KeyLine("0001", "DAILY", "5", "01-06-2026", "10:00:00") +
                KeyLine("0002", "DAILY", "1", "01-02-2026", "08:00:00") +
                KeyLine("0004", "DAILY", "2", "01-03-2026", "09:00:00"),
            DataLine("0001", "\\WORK\\", "A.DOC") + DataLine("0001", Mark, "B.DOC") +
                DataLine("0003", "\\LOST\\", "LOST.TXT") + DataLine("0003", Mark, "ALSO.TXT") +
                DataLine("0002", "\\", "CONFIG.SYS") + DataLine("0002", "\\DOS\\", "EDIT.COM") +
                DataLine("0002", Mark, "MEM.EXE"));
  WritePrintFile("DAILY", "A", false);
  EXPECT_EQ(ReadFile("DAILY.ALL"), Lines({
                                       "        REELKEEP - TAPE PRINT",
                                       "",
                                       "        Tape ID is DAILY",
                                       "",
                                       "        Volume # 1  Created on 01-02-2026 at 08:00:00",
                                       Dashes(),
                                       "        \\",
                                       "        \\DOS\\",
                                       "",
                                       "        Volume # 2  Created on 01-03-2026 at 09:00:00",
                                       Dashes(),
                                       "",
                                       "        Volume # 5  Created on 01-06-2026 at 10:00:00",
                                       Dashes(),
                                       "        \\WORK\\",
                                       "\f",
                                   }));
}

// Each volume's progress message is shown once, whether the volumes were
// catalogued in the order of their numbers or not: as many frames are
// shown either way, and the print files are the same.
TEST(PrintFileOrder, EachVolumeIsProcessedOnceInAnyCatalogueOrder) {
  // Each KeyId stays with its volume in both runs and only the order of the lines changes.
  const std::string one = KeyLine("0001", "DAILY", "1", "01-02-2026", "08:00:00");
  const std::string two = KeyLine("0002", "DAILY", "2", "01-03-2026", "09:00:00");
  const std::string five = KeyLine("0003", "DAILY", "5", "01-06-2026", "10:00:00");
  // Every data line carries its full path instead of Mark, so the lines can be put in another
  // order without changing the directory they belong to.
  const std::string dataOne = DataLine("0001", "\\", "CONFIG.SYS"),
                    dataTwo = DataLine("0002", "\\DOS\\", "EDIT.COM"),
                    dataFive = DataLine("0003", "\\WORK\\", "A.DOC");
  struct Printed {
    int presents;
    std::string file;
  };
  // Each run has its own folder, machine and session, so the frame count starts afresh and the
  // second run cannot find the first one's print file. The file is read while the result is built,
  // before the folder goes out of scope.
  auto print = [](const std::string& keys, const std::string& data) {
    testing_support::ScratchDir scratch;
    platform::fake::FakeMachine machine;
    screen::Session session{machine};
    Catalogue(keys, data);
    machine.keys.type("DAILY\rA\rNNN");
    EXPECT_EQ(testing_support::RunScripted([&] { return rk_pt::RunOn(session); }), 0);
    return Printed{machine.screen.presents, ReadFile("DAILY.ALL")};
  };
  const Printed inOrder = print(one + two + five, dataOne + dataTwo + dataFive);
  // Volume 5 catalogued first, then 1 and 2.
  const Printed outOfOrder = print(five + one + two, dataFive + dataOne + dataTwo);
  // Equal counts show that going back for a volume does not display its progress a second time;
  // comparing only the files would miss that.
  EXPECT_EQ(outOfOrder.presents, inOrder.presents);
  EXPECT_EQ(outOfOrder.file, inOrder.file);
}

TEST_F(PrintFileTest, RealNamesInPlaceOfTheDosNamesOnRequest) {
  // Both volumes hold the same DOS path and name, but only KeyId 0001 has real names. This shows
  // that the lookup goes by KeyId as well as by path.
  Catalogue(KeyLine("0001", "DAILY", "1", "01-02-2026", "08:00:00") +
                KeyLine("0002", "DAILY", "2", "01-03-2026", "09:00:00"),
            DataLine("0001", "\\", "CONFIG.SYS") + DataLine("0001", Mark, "IMG_00~1.JPE") +
                DataLine("0001", "\\DOCUME~1\\", "QUARTE~1.XLS") + DataLine("0001", Mark, "NOTES.TXT") +
                DataLine("0002", "\\DOCUME~1\\", "QUARTE~1.XLS"));
  // Each row gives the KeyId, the full DOS path with the name, and the full real path. CONFIG.SYS
  // has no row, nor has anything in volume 2, which covers the case of a missing real name.
  WriteFile("spooldb.lfn",
            "\"Reelkeep V1.3 Real names, Catalogue of backup tapes\"\r\n"
            "\"0001\",\"\\IMG_00~1.JPE\",\"/IMG_0042.jpeg\"\r\n"
            "\"0001\",\"\\DOCUME~1\\QUARTE~1.XLS\",\"/My Documents/Quarterly Report 1.xls\"\r\n"
            "\"0001\",\"\\DOCUME~1\\NOTES.TXT\",\"/My Documents/NOTES.TXT\"\r\n");
  const std::vector<std::string> dosNames = {
      "        REELKEEP - TAPE PRINT",
      "",
      "        Tape ID is DAILY",
      "",
      "",
      "        Volume # 1  Created on 01-02-2026 at 08:00:00",
      Dashes(),
      "",
      "        \\",
      "        CONFIG.SYS    IMG_00~1.JPE  ",
      "",
      "        \\DOCUME~1\\",
      "        QUARTE~1.XLS  NOTES.TXT     ",
      "",
      "        Volume # 2  Created on 01-03-2026 at 09:00:00",
      Dashes(),
      "",
      "        \\DOCUME~1\\",
      "        QUARTE~1.XLS  \f",
  };
  // Without the setting, and with any other value, the DOS names.
  for (const char* setting : {"", "0"}) {
    // An empty setting text leaves the key absent instead of storing an empty value, so the two
    // turns cover both an absent setting and one other than "1".
    if (*setting) machine.config.values["RK_LONG_NAMES"] = setting;
    WritePrintFile("DAILY", "A", true);
    EXPECT_EQ(ReadFile("DAILY.ALL"), Lines(dosNames)) << setting;
  }
  machine.config.values["RK_LONG_NAMES"] = "1";
  WritePrintFile("DAILY", "A", true);
  EXPECT_EQ(ReadFile("DAILY.ALL"), Lines({
                                       "        REELKEEP - TAPE PRINT",
                                       "",
                                       "        Tape ID is DAILY",
                                       "",
                                       "",
                                       "        Volume # 1  Created on 01-02-2026 at 08:00:00",
                                       Dashes(),
                                       "",
                                       "        /",
                                       "        CONFIG.SYS    IMG_0042.jpeg",
                                       "",
                                       "        /My Documents/",
                                       "        Quarterly Report 1.xls      NOTES.TXT",
                                       "",
                                       "        Volume # 2  Created on 01-03-2026 at 09:00:00",
                                       Dashes(),
                                       "",
                                       "        /DOCUME~1/",
                                       "        QUARTE~1.XLS\f",
                                   }));
}

// Real names fill a row while the next fits the print width; a directory
// or a name too wide for a line is cut over lines indented two more, by
// characters.
TEST(PrintRealNames, RowsAndLinesFitThePrintWidth) {
  testing_support::ScratchDir scratch;
  // The path is long enough to need a second line, and its cut falls inside the run of "c", which
  // shows that a directory is cut by width and not at a slash.
  const std::string deep = "/" + std::string(30, 'a') + "/" + std::string(30, 'b') + "/" +
                           std::string(40, 'c') + "/";  // 105 characters
  std::string wide;
  // Each character takes two bytes, so a writer that counted bytes would cut this name far too
  // early.
  for (int i = 0; i < 75; ++i) wide += "\xC3\xA9";  // 75 characters, 150 bytes
  {
    rk_pt::PrintFileWriter file("T.1", "T", true, true);
    file.BeginVolume({"1", "01-02-2026", "08:00:00"});
    for (const std::string& name :
         {std::string("A"), std::string(20, 'n'), std::string("B.TXT"), std::string(13, 'm'),
          std::string("LAST ONE.TXT"), wide, std::string("Z")})
      file.Record(deep, name);
    file.Finish();
  }
  // The first row takes 14 + 28 + 14 + 13 = 69 characters after the indent; LAST ONE.TXT would
  // start at column 70 and end past the 72 that fit, so it opens a new row. The wide name fills 8
  // + 72 = 80 characters and its last 3 go to the next line. The directory is cut after 64, which
  // leaves eight characters, just the length of the " (cont.)" that the paged printing adds. Z
  // starts a new row after a cut name.
  EXPECT_EQ(ReadFile("T.1"), Lines({
                                 "        REELKEEP - TAPE PRINT",
                                 "",
                                 "        Tape ID is T",
                                 "",
                                 "",
                                 "        Volume #1  Created on 01-02-2026 at 08:00:00",
                                 Dashes(),
                                 "",
                                 "        " + deep.substr(0, 64),
                                 "          " + deep.substr(64),
                                 "        A             " + std::string(20, 'n') + "        B.TXT         " +
                                     std::string(13, 'm'),
                                 "        LAST ONE.TXT",
                                 "        " + wide.substr(0, 2 * 72),
                                 "          " + wide.substr(2 * 72),
                                 "        Z\f",
                             }));
}

TEST_F(PrintFileTest, OneVolumeOfATapeIdWithABlank) {
  Catalogue(KeyLine("0001", "MY TAPE", "3", "05-06-2026", "07:08:09"),
            DataLine("0001", "\\", "A.TXT") + DataLine("0001", "\\SUB\\", "B.TXT"));
  // The quotes let the blank be typed as part of the Tape ID and are not kept: the blank stays in
  // the heading line and is dropped only from the file name MYTAPE.3.
  machine.keys.type("\"MY TAPE\"\r3\rNNN");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(ReadFile("MYTAPE.3"), Lines({
                                      "        REELKEEP - TAPE PRINT",
                                      "",
                                      "        Tape ID is MY TAPE",
                                      "",
                                      "        Volume #3  Created on 05-06-2026 at 07:08:09",
                                      Dashes(),
                                      "        \\",
                                      "        \\SUB\\",
                                      "\f",
                                  }));
}

// Seven names in one directory: a row of five, a row of two, and the next
// directory after a line end and an empty line.
TEST_F(PrintFileTest, NamesInRowsOfFive) {
  std::string data;
  for (const char* name :
       {"COMMAND.COM", "CONFIG.SYS", "AUTOEXEC.BAT", "IO.SYS", "MSDOS.SYS", "TREE.COM", "XCOPY.EXE"})
    data += DataLine("0001", data.empty() ? "\\" : Mark, name);
  // A name of 13 characters is the widest that still leaves a blank in a column of 14, and as the
  // last name it is followed by that blank and then the form feed.
  data += DataLine("0001", "\\DOS\\", "LONGNAMEX.TXT");
  Catalogue(KeyLine("0001", "T", "1"), data);
  WritePrintFile("T", "1", true);
  const std::string file = ReadFile("T.1");
  // Only the part from the dashes on is compared, since the heading is covered elsewhere. The
  // fifth name, MSDOS.SYS, ends its line without blanks, while XCOPY.EXE, the last of a short row,
  // is filled to 14.
  EXPECT_NE(file.find("\r\n" + Dashes() + "\r\n" +
                      Lines({"", "        \\",
                             "        COMMAND.COM   CONFIG.SYS    AUTOEXEC.BAT  IO.SYS        MSDOS.SYS",
                             "        TREE.COM      XCOPY.EXE     ", "", "        \\DOS\\"}) +
                      "        LONGNAMEX.TXT \f\r\n"),
            std::string::npos)
      << file;
}

// The lines made piece by piece on the scan's threads are those made record
// by record, wherever the pieces begin: inside a row of names, at a new
// directory, at a new volume, among the records of another tape, or at an
// odd line. A volume without records still gets its heading.
TEST(PrintFilePieces, TheSameLinesWhereverThePiecesBegin) {
  testing_support::ScratchDir scratch;
  const std::vector<std::string> keyIds = {"0001", "0002", "0003", "0004"};
  // The key of the other tape lies between those of T, so a volume's place in the key file differs
  // from its place in the print file.
  std::string keys = KeyLine("0001", "T", "1") + KeyLine("0002", "T", "2") + KeyLine("0005", "OTHER", "1") +
                     KeyLine("0003", "T", "3") + KeyLine("0004", "T", "4");
  // The records of each volume of T in the order of the file.
  std::vector<std::vector<std::pair<std::string, std::string>>> records(keyIds.size());
  std::string data;
  std::string lastPath;
  // Writes one record to the data and, for a volume of T, also to the list that the reference file
  // is made from. The path is replaced by Mark whenever it equals the last one, even across a
  // change of volume, so a piece that begins at a Mark needs the path from before it.
  auto add = [&](std::size_t volume, const std::string& keyId, const std::string& path,
                 const std::string& name) {
    data += DataLine(keyId, path == lastPath ? Mark : path, name);
    lastPath = path;
    if (volume < records.size()) records[volume].push_back({path, name});
  };
  // Position 2, which is volume 3, is left out and so has a key but no records. Directories hold
  // from 1 to 13 names, which gives rows that end full, short and after several lines.
  for (std::size_t volume : {0, 1, 3}) {
    for (int dir = 0; dir < 40; ++dir) {
      const std::string path = "\\D" + std::to_string(dir % 7) + "\\S" + std::to_string(dir) + "\\";
      for (int f = 0; f < 1 + (dir * 5) % 13; ++f)
        add(volume, keyIds[volume], path,
            f % 6 == 5 ? "A LONGER REAL NAME " + std::to_string(f) : "F" + std::to_string(f) + ".TXT");
      // The same directory in the next volume is a new directory there.
      if (dir == 39 && volume == 0) add(1, keyIds[1], path, "SAME.DIR");
    }
    // Position 9 lies outside the list of records, so these 300 lines reach the data file only.
    // They form a stretch in which small pieces hold nothing to print.
    if (volume == 1)
      for (int f = 0; f < 300; ++f) add(9, "0005", "\\OTHER\\" + std::to_string(f / 10) + "\\", "X.TXT");
  }
  // An odd line, read by the list-form rules, in volume 4.
  data += "\"0004\", \"\\ODD\\\" , \"Q.TXT\"\r\n";
  // The odd line is written by hand, so its record and the last path must be entered by hand too.
  // R.TXT then follows as a Mark and has to take its path from the odd line.
  records[3].push_back({"\\ODD\\", "Q.TXT"});
  lastPath = "\\ODD\\";
  add(3, "0004", "\\ODD\\", "R.TXT");
  Catalogue(keys, data);

  std::vector<rk_pt::VolumeHeading> headings;
  // The map's keys are views into the strings of keyIds, which must therefore outlive the map and
  // stay unchanged.
  std::unordered_map<std::string_view, std::size_t> position;
  for (std::size_t at = 0; at < keyIds.size(); ++at) {
    headings.push_back({std::to_string(at + 1), testing_support::Date, testing_support::Time});
    position.emplace(keyIds[at], at);
  }
  for (bool names : {false, true}) {
    {
      // The reference is written on one thread through BeginVolume and Record, with volume 3 begun
      // and given no records.
      rk_pt::PrintFileWriter one("ONE", "T", names);
      for (std::size_t at = 0; at < keyIds.size(); ++at) {
        one.BeginVolume(headings[at]);
        for (const auto& [path, name] : records[at]) one.Record(path, name);
      }
      one.Finish();
    }
    const std::string expected = ReadFile("ONE");
    // The first pair fixes the type as two ints, hence the cast to a size below. Pieces of 97
    // bytes are shorter than a directory of 13 names, so borders fall inside rows; pieces of 4096
    // take in several directories.
    for (const auto& [threads, pieceBytes] : {std::pair{1, 0}, {1, 300}, {3, 97}, {3, 1000}, {2, 4096}}) {
      rk_pt::PrintPass pass;
      pass.volumes = &headings;
      pass.position = &position;
      std::vector<std::size_t> begunAt;
      pass.beginning = [&](std::size_t at) { begunAt.push_back(at); };
      catalogue::ScanQuery query;
      // Only keys that have a position are accepted, which keeps the records of KeyId 0005 out of
      // the print.
      query.volume = [&](const catalogue::KeyRecord& key) { return position.contains(key.keyId); };
      query.threads = threads;
      query.pieceBytes = static_cast<std::size_t>(pieceBytes);
      rk_pt::PrintFileWriter pieces("PIECES", "T", names);
      std::size_t begun = 0;
      EXPECT_TRUE(pieces.WriteScan(catalogue::KeyIndex::Read(), query, pass, begun));
      // The scan begins a volume when a record of it, or of a later one, arrives. Volumes without
      // records at the end would still lack their headings, so the caller begins those from the
      // returned count on, before Finish.
      for (; begun < headings.size(); ++begun) pieces.BeginVolume(headings[begun]);
      const std::int64_t size = pieces.Finish();
      const std::string file = ReadFile("PIECES");
      EXPECT_EQ(file, expected) << "names " << names << " threads " << threads << " pieces of " << pieceBytes;
      // Finish must return the full size of the file, whichever pieces its bytes were made from.
      EXPECT_EQ(size, static_cast<std::int64_t>(file.size()));
      // Volume 3 has no records: it is begun as volume 4 comes.
      EXPECT_EQ(begunAt, (std::vector<std::size_t>{0, 1, 2, 3})) << "threads " << threads;
    }
  }
}

// A record of a volume already written ends the pass, wherever it falls.
TEST(PrintFilePieces, ARecordOfAVolumeAlreadyWrittenEndsThePass) {
  testing_support::ScratchDir scratch;
  std::string data;
  for (int f = 0; f < 200; ++f)
    data += DataLine(f < 100 ? "0001" : "0002", f % 9 ? Mark : "\\D" + std::to_string(f) + "\\", "F.TXT");
  data += DataLine("0001", "\\LATE\\", "LATE.TXT");
  Catalogue(KeyLine("0001", "T", "1") + KeyLine("0002", "T", "2"), data);
  const std::vector<rk_pt::VolumeHeading> headings = {{"1", testing_support::Date, testing_support::Time},
                                                      {"2", testing_support::Date, testing_support::Time}};
  const std::unordered_map<std::string_view, std::size_t> position = {{"0001", 0}, {"0002", 1}};
  for (const auto& [threads, pieceBytes] : {std::pair{1, 0}, {3, 50}, {2, 7000}}) {
    rk_pt::PrintPass pass;
    pass.volumes = &headings;
    pass.position = &position;
    catalogue::ScanQuery query;
    query.threads = threads;
    query.pieceBytes = static_cast<std::size_t>(pieceBytes);
    rk_pt::PrintFileWriter file("T.ALL", "T", true);
    std::size_t begun = 0;
    // The late record names position 0 after position 1 was begun. The result is false, and the
    // count stays at 2 because both volumes had been begun by then. The content of the file is not
    // checked.
    EXPECT_FALSE(file.WriteScan(catalogue::KeyIndex::Read(), query, pass, begun)) << "threads " << threads;
    EXPECT_EQ(begun, 2u);
  }
}

TEST_F(PrintFileTest, ReplacesAnEarlierPrintFile) {
  Catalogue(KeyLine("0001", "T", "1"), DataLine("0001", "\\", "A"));
  // The old content is much longer than the new print file, so any of it left behind the new end
  // would show in the comparison.
  WriteFile("T.1", std::string(5000, 'x'));
  WritePrintFile("T", "1", false);
  EXPECT_EQ(ReadFile("T.1"),
            Lines({"        REELKEEP - TAPE PRINT", "", "        Tape ID is T", "",
                   "        Volume #1  Created on 12-20-2026 at 10:30:00", Dashes(), "        \\", "\f"}));
}

class PlantedPrintFile : public PrintFileTest,
                         public ::testing::WithParamInterface<testing_support::LinkTo> {};

// A link another user planted at the print file's name, in a shared
// folder, is replaced by the print file; nothing outside the folder changes.
TEST_P(PlantedPrintFile, IsReplacedNeverWrittenThrough) {
  // The first run, with no link in place, supplies the bytes that the second run must produce
  // again once the link stands at the same name.
  Catalogue(KeyLine("0001", "T", "1"), DataLine("0001", "\\", "A"));
  WritePrintFile("T", "1", false);
  const std::string written = ReadFile("T.1");
  testing_support::PlantedLinks links;
  links.Plant("T.1", GetParam());
  WritePrintFile("T", "1", false);
  EXPECT_TRUE(links.OutsideUnchanged());
  // This is needed beside the comparison of bytes, because reading T.1 through a link that was
  // written through would give the same content.
  EXPECT_FALSE(std::filesystem::is_symlink("T.1"));
  EXPECT_EQ(ReadFile("T.1"), written);
}

INSTANTIATE_TEST_SUITE_P(Links, PlantedPrintFile, ::testing::ValuesIn(testing_support::EveryLink),
                         [](const ::testing::TestParamInfo<testing_support::LinkTo>& info) {
                           // Names each case by its kind of link instead of by a number in the
                           // test output.
                           return testing_support::Name(info.param);
                         });

// A Tape ID that holds a "/" still writes its print file in the current
// directory.
TEST_F(PrintFileTest, SlashInTapeIdStaysInTheCurrentDirectory) {
  // With the folder "a" present, a/b.1 is a path that could be created. Without the folder, the
  // check that no such file exists would pass just because opening it had failed.
  std::filesystem::create_directory("a");
  Catalogue(KeyLine("0001", "a/b", "1"), DataLine("0001", "\\", "A"));
  // The keys stop after the names question, so the program is left waiting with its completion
  // window still on the screen, where the file name and size can be read.
  machine.keys.type("a/b\r1\rN");
  RunUntilWait();
  EXPECT_TRUE(Exists("a_b.1"));
  EXPECT_FALSE(Exists("a/b.1"));
  EXPECT_TRUE(ScreenHas("a_b.1  " + std::to_string(ReadFile("a_b.1").size()) + " bytes"))
      << "the completion window names the file written";
}

}  // namespace
}  // namespace rk_pt_test
