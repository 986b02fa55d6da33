// The print file: its name, and its bytes for small tapes in both modes.
#include "rk_pt/print_file.h"

#include "tests/rk_pt/rk_pt_fixture.h"

namespace rk_pt_test {
namespace {

TEST(PrintFileName, TapeIdWithoutBlanksThenVolumeChoice) {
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
  for (const Case& c : cases)
    EXPECT_EQ(rk_pt::PrintFileName(c.tapeId, c.choice), c.expected) << "Tape ID [" << c.tapeId << "]";
}

class PrintFileTest : public PrintProgramTest {
 protected:
  // Asks for the tape and volume, answers the names question, declines to
  // print and ends.
  void WritePrintFile(const std::string& tapeId, const std::string& volume, bool names) {
    machine.keys.type(tapeId + "\r" + volume + "\r" + (names ? "Y" : "N") + "NN");
    EXPECT_EQ(Run(), 0);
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

TEST_F(PrintFileTest, AllVolumesDirectoriesOnly) {
  ThreeVolumes();
  WritePrintFile("DAILY", "a", false);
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

TEST_F(PrintFileTest, AllVolumesWithNames) {
  ThreeVolumes();
  WritePrintFile("DAILY", "A", true);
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
  const std::string one = KeyLine("0001", "DAILY", "1", "01-02-2026", "08:00:00");
  const std::string two = KeyLine("0002", "DAILY", "2", "01-03-2026", "09:00:00");
  const std::string five = KeyLine("0003", "DAILY", "5", "01-06-2026", "10:00:00");
  const std::string dataOne = DataLine("0001", "\\", "CONFIG.SYS"),
                    dataTwo = DataLine("0002", "\\DOS\\", "EDIT.COM"),
                    dataFive = DataLine("0003", "\\WORK\\", "A.DOC");
  struct Printed {
    int presents;
    std::string file;
  };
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
  EXPECT_EQ(outOfOrder.presents, inOrder.presents);
  EXPECT_EQ(outOfOrder.file, inOrder.file);
}

TEST_F(PrintFileTest, RealNamesInPlaceOfTheDosNamesOnRequest) {
  Catalogue(KeyLine("0001", "DAILY", "1", "01-02-2026", "08:00:00") +
                KeyLine("0002", "DAILY", "2", "01-03-2026", "09:00:00"),
            DataLine("0001", "\\", "CONFIG.SYS") + DataLine("0001", Mark, "IMG_00~1.JPE") +
                DataLine("0001", "\\DOCUME~1\\", "QUARTE~1.XLS") + DataLine("0001", Mark, "NOTES.TXT") +
                DataLine("0002", "\\DOCUME~1\\", "QUARTE~1.XLS"));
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
                                       "        CONFIG.SYS    IMG_0042.jpeg ",
                                       "",
                                       "        /My Documents/",
                                       "        Quarterly Report 1.xls  NOTES.TXT     ",
                                       "",
                                       "        Volume # 2  Created on 01-03-2026 at 09:00:00",
                                       Dashes(),
                                       "",
                                       "        /DOCUME~1/",
                                       "        QUARTE~1.XLS  \f",
                                   }));
}

TEST_F(PrintFileTest, OneVolumeOfATapeIdWithABlank) {
  Catalogue(KeyLine("0001", "MY TAPE", "3", "05-06-2026", "07:08:09"),
            DataLine("0001", "\\", "A.TXT") + DataLine("0001", "\\SUB\\", "B.TXT"));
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
  data += DataLine("0001", "\\DOS\\", "LONGNAMEX.TXT");
  Catalogue(KeyLine("0001", "T", "1"), data);
  WritePrintFile("T", "1", true);
  const std::string file = ReadFile("T.1");
  EXPECT_NE(file.find("\r\n" + Dashes() + "\r\n" +
                      Lines({"", "        \\",
                             "        COMMAND.COM   CONFIG.SYS    AUTOEXEC.BAT  IO.SYS        MSDOS.SYS",
                             "        TREE.COM      XCOPY.EXE     ", "", "        \\DOS\\"}) +
                      "        LONGNAMEX.TXT \f\r\n"),
            std::string::npos)
      << file;
}

TEST_F(PrintFileTest, ReplacesAnEarlierPrintFile) {
  Catalogue(KeyLine("0001", "T", "1"), DataLine("0001", "\\", "A"));
  WriteFile("T.1", std::string(5000, 'x'));
  WritePrintFile("T", "1", false);
  EXPECT_EQ(ReadFile("T.1"),
            Lines({"        REELKEEP - TAPE PRINT", "", "        Tape ID is T", "",
                   "        Volume #1  Created on 12-20-2026 at 10:30:00", Dashes(), "        \\", "\f"}));
}

// A Tape ID that holds a "/" still writes its print file in the current
// directory.
TEST_F(PrintFileTest, SlashInTapeIdStaysInTheCurrentDirectory) {
  std::filesystem::create_directory("a");
  Catalogue(KeyLine("0001", "a/b", "1"), DataLine("0001", "\\", "A"));
  machine.keys.type("a/b\r1\rN");
  RunUntilWait();
  EXPECT_TRUE(Exists("a_b.1"));
  EXPECT_FALSE(Exists("a/b.1"));
  EXPECT_TRUE(ScreenHas("a_b.1  " + std::to_string(ReadFile("a_b.1").size()) + " bytes"))
      << "the completion window names the file written";
}

}  // namespace
}  // namespace rk_pt_test
