// The dialogue of the print program: Tape ID, catalogue list, volume entry,
// the completion window, printing with its printer-error report and retry,
// the delete and another-tape questions, and the routine names of the error
// report.
#include <functional>
#include <memory>

#include "tests/rk_pt/rk_pt_fixture.h"

namespace rk_pt_test {
namespace {

// A keyboard that runs an action just before a given key is taken: files
// removed or the printer switched on while the program waits.
class HookedKeyboard : public platform::Keyboard {
 public:
  explicit HookedKeyboard(platform::fake::ScriptedKeyboard& keys) : keys_(keys) {}
  bool available() override { return keys_.available(); }
  std::string read() override {
    if (++taken_ == at && action) action();
    return keys_.read();
  }
  void waitAvailable() override { keys_.waitAvailable(); }
  int at = 0;  // 1 for the first key
  std::function<void()> action;

 private:
  platform::fake::ScriptedKeyboard& keys_;
  int taken_ = 0;
};

class HookedMachine : public platform::fake::FakeMachine {
 public:
  platform::Keyboard& keyboard() override { return hooked; }
  HookedKeyboard hooked{keys};
};

// One run of the program on its own machine, for tables of cases.
struct Program {
  HookedMachine machine;
  screen::Session session{machine};
  std::optional<int> Run() {
    return testing_support::RunScripted([&] { return rk_pt::RunOn(session); });
  }
  void RunUntilWait() { EXPECT_THROW(rk_pt::RunOn(session), platform::fake::ScriptExhausted); }
  std::string Row(int row) const { return RowText(machine.video, row); }
  bool ScreenHas(const std::string& text) const {
    for (int row = 1; row <= 25; ++row)
      if (Row(row).find(text) != std::string::npos) return true;
    return false;
  }
  // True when cells first..last of the row all have the attribute.
  bool Bar(int row, int first, int last, int attribute) const {
    for (int c = first; c <= last; ++c)
      if (machine.video.attribute(row, c) != attribute) return false;
    return true;
  }
  bool GreyExitScreen() const {
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 80; ++c)
        if (machine.video.character(r, c) != 178 || machine.video.attribute(r, c) != 0x07) return false;
    return true;
  }
};

class DialogueTest : public PrintProgramTest {
 protected:
  DialogueTest() {
    Catalogue(KeyLine("0001", "AB", "1") + KeyLine("0002", "AB", "2", "01-02-2026", "03:04:05"),
              DataLine("0001", "\\", "ONE.TXT") + DataLine("0002", "\\", "TWO.TXT") +
                  DataLine("0002", "\\SUB\\", "THREE.TXT"));
  }
};

// A wrong Tape ID is answered in the Tape ID window on row 10 over a bar of
// 50 cells, with a beep, and the Tape ID is asked again.
TEST_F(DialogueTest, WrongTapeIds) {
  struct Case {
    std::string typed, message;
  } cases[] = {
      {"ab", "   Invalid Tape ID   "},
      {"AB ", "   Invalid Tape ID   "},
      {"ABCDEFGHI", "Tape ID is too long!"},
      {std::string(30, 'Z'), "Tape ID is too long!"},
  };
  for (const Case& c : cases) {
    Program p;
    p.machine.keys.type(c.typed + "\r");
    p.RunUntilWait();
    EXPECT_NE(p.Row(10).find(c.message), std::string::npos) << c.typed << ": " << p.Row(10);
    EXPECT_TRUE(p.Bar(10, 14, 63, 0x34)) << c.typed;
    EXPECT_EQ(p.machine.sound.beeps(), 1) << c.typed;
    EXPECT_NE(p.Row(9).find("Enter Tape ID (MAX 8 chars., ENTER=Exit) >........<"), std::string::npos)
        << c.typed << ": the field is asked again with its dots";
    EXPECT_EQ(p.Row(8).substr(12, 55).find("[ TAPE ID ]"), 22u) << c.typed;
    // A long entry's echo is gone: the band under the window was repainted.
    EXPECT_EQ(p.machine.video.character(9, 75), 178) << c.typed;
  }
}

TEST_F(DialogueTest, TapeIdTaken) {
  machine.keys.type("AB\r");
  RunUntilWait();
  EXPECT_NE(Row(9).find("Printing Tape AB."), std::string::npos);
  EXPECT_NE(Row(14).find("Enter Volume # (1-256) to Print (A=All) >...<"), std::string::npos);
  EXPECT_EQ(machine.video.cursorRow, 14);
  EXPECT_EQ(machine.video.cursorColumn, 56);
}

TEST_F(DialogueTest, EnterThenAnyOtherKeyEndsTheProgram) {
  machine.keys.type("\rq");
  EXPECT_EQ(Run(), 0);
  Program grey;  // compare with the exit screen of another run
  grey.machine.keys.type("\rq");
  grey.Run();
  EXPECT_TRUE(grey.GreyExitScreen());
}

TEST_F(DialogueTest, EnterShowsTheExitOrListMessage) {
  machine.keys.type("\r");
  RunUntilWait();
  EXPECT_NE(Row(8).find("[ Tape ID Required! ]"), std::string::npos);
  EXPECT_NE(Row(10).find("Press any key to Exit, or L for Catalog List."), std::string::npos);
  EXPECT_EQ(Attr(10, 14), 0x34);
  EXPECT_EQ(machine.sound.beeps(), 1);
}

// The list pages by eight records; a key file of exactly eight goes
// straight to the end of the listing.
TEST(CatalogList, PagesOfEightRecords) {
  struct Case {
    int records;
    std::string keys;  // after ENTER and l
    int firstRow;      // the number of the record on the list's first row
    bool continuePrompt;
  } cases[] = {{8, "", 1, false}, {9, "", 1, true}, {9, "x", 9, false}, {0, "", 0, false}};
  for (const Case& c : cases) {
    testing_support::ScratchDir scratch;
    std::string keyRecords;
    for (int i = 1; i <= c.records; ++i)
      keyRecords += KeyLine("000" + std::to_string(i), "TAPE" + std::to_string(i), std::to_string(i));
    WriteFile("spooldb.key", KeyHeader + keyRecords);
    Program p;
    p.machine.keys.type("\rl" + c.keys);
    p.RunUntilWait();
    const std::string label = std::to_string(c.records) + " records, keys [" + c.keys + "]";
    EXPECT_NE(p.Row(14).find(" Tape ID  Vol Vol Date   Vol Time"), std::string::npos) << label;
    if (c.firstRow > 0) {
      const std::string n = std::to_string(c.firstRow);
      EXPECT_EQ(p.Row(15).substr(21, 32), Pad("TAPE" + n, 9) + Pad(n, 4) + "12-20-2026 10:30:00") << label;
    } else {
      EXPECT_EQ(p.Row(15).substr(21, 32), std::string(32, ' ')) << label;
    }
    if (c.records == 9 && c.firstRow == 9) {
      EXPECT_EQ(p.Row(16).substr(21, 32), std::string(32, ' ')) << label << ": the window was cleared";
    }
    EXPECT_EQ(p.ScreenHas(" Press any key to continue... "), c.continuePrompt) << label;
    EXPECT_EQ(p.ScreenHas(" End of listing. Press any Key. "), !c.continuePrompt) << label;
  }
}

TEST_F(DialogueTest, AfterTheListTheTapeIdIsAskedAgainUnderTheRequiredTitle) {
  machine.keys.type("\rlx");
  RunUntilWait();
  EXPECT_FALSE(ScreenHas("End of listing"));
  EXPECT_NE(Row(8).find("[ Tape ID Required! ]"), std::string::npos);
  EXPECT_NE(Row(9).find("Enter Tape ID (MAX 8 chars., ENTER=Exit) >........<"), std::string::npos);
  EXPECT_EQ(machine.video.cursorRow, 9);
  EXPECT_EQ(machine.video.cursorColumn, 57);
}

TEST_F(DialogueTest, WrongVolumes) {
  struct Case {
    std::string typed, message;
  } cases[] = {
      {"0", " Volume number is invalid! "},   {"x", " Volume number is invalid! "},
      {"257", "Volume number is too large!"}, {"2.5", " Volume number is invalid! "},
      {"02", " Volume number is invalid! "},  {"3", " Volume number is invalid! "},
  };
  for (const Case& c : cases) {
    Program p;
    p.machine.keys.type("AB\r" + c.typed + "\r");
    p.RunUntilWait();
    EXPECT_NE(p.Row(15).find(c.message), std::string::npos) << c.typed << ": " << p.Row(15);
    EXPECT_TRUE(p.Bar(15, 14, 59, 0x34)) << c.typed;
    EXPECT_EQ(p.machine.sound.beeps(), 1) << c.typed;
    EXPECT_NE(p.Row(14).find("to Print (A=All) >...<"), std::string::npos) << c.typed;
  }
}

TEST_F(DialogueTest, VolumeTaken) {
  struct Case {
    std::string typed, shown;
  } cases[] = {{"2", "Volume #2 will be Printed."}, {"a", "ALL volumes will be Printed."}};
  for (const Case& c : cases) {
    Program p;
    p.machine.keys.type("AB\r" + c.typed + "\r");
    p.RunUntilWait();
    EXPECT_NE(p.Row(14).find(c.shown), std::string::npos) << c.typed;
    EXPECT_NE(p.Row(19).find("Print Filenames? (Y)/N"), std::string::npos) << c.typed;
  }
}

TEST_F(DialogueTest, EnterAtTheVolumeStartsAgainWithANewTape) {
  machine.keys.type("AB\r\r");
  RunUntilWait();
  EXPECT_FALSE(ScreenHas("Printing Tape"));
  EXPECT_FALSE(ScreenHas("VOLUME #"));
  EXPECT_NE(Row(3).find("Reelkeep - Print a Tape Version 1.3"), std::string::npos);
  EXPECT_NE(Row(9).find("Enter Tape ID (MAX 8 chars., ENTER=Exit) >........<"), std::string::npos);
}

TEST_F(DialogueTest, CompletionWindowGolden) {
  machine.keys.type("AB\r2\rY");
  RunUntilWait();
  EXPECT_TRUE(ScreenHas("AB.2  " + std::to_string(ReadFile("AB.2").size()) + " bytes"));
  testing_support::ExpectGoldenScreen(machine.video, "rk_pt_completion");
}

// What the printer receives for AB volume 2 without names.
const std::string Volume2Pages = Lines({"        REELKEEP - TAPE PRINT", "", "        Tape ID is AB", "",
                                        "        Volume #2  Created on 01-02-2026 at 03:04:05      page  1 ",
                                        Dashes(), "        \\", "        \\SUB\\", "\f"});

TEST_F(DialogueTest, PrintThenDeleteOrKeep) {
  struct Case {
    std::string deleteAnswer;
    bool kept;
  } cases[] = {{"Y", false}, {"\r", false}, {"N", true}};
  for (const Case& c : cases) {
    testing_support::ScratchDir dir;
    Catalogue(KeyLine("0002", "AB", "2", "01-02-2026", "03:04:05"),
              DataLine("0002", "\\", "TWO.TXT") + DataLine("0002", "\\SUB\\", "THREE.TXT"));
    Program p;
    p.machine.keys.type("AB\r2\rN\r" + c.deleteAnswer + "N");
    EXPECT_EQ(p.Run(), 0);
    EXPECT_EQ(p.machine.lpt.output, Volume2Pages) << c.deleteAnswer;
    EXPECT_FALSE(p.machine.lpt.isOpen);
    EXPECT_EQ(Exists("AB.2"), c.kept) << c.deleteAnswer;
  }
}

TEST_F(DialogueTest, AfterPrintingTheDeleteQuestion) {
  machine.keys.type("AB\r2\rNY");
  RunUntilWait();
  EXPECT_NE(Row(19).find("Printing Completed."), std::string::npos);
  EXPECT_NE(Row(21).find("Delete file AB.2"), std::string::npos);
  EXPECT_NE(Row(22).find("(Y)/N?"), std::string::npos);
}

// Any answer but Y (or ENTER) to "Print file? (Y)/N": no printing, no
// delete question, the another-tape question next.
TEST_F(DialogueTest, PrintFileDeclined) {
  for (const std::string answer : {"N", "x"}) {
    Program p;
    p.machine.keys.type("AB\r2\rN" + answer);
    p.RunUntilWait();
    EXPECT_EQ(p.machine.lpt.output, "") << answer;
    EXPECT_NE(p.Row(12).find("Print another Tape? (Y)/N"), std::string::npos) << answer;
    EXPECT_FALSE(p.ScreenHas("Delete file")) << answer;
  }
}

TEST_F(DialogueTest, AnotherTapeStartsAgain) {
  machine.keys.type("AB\r2\rNNY");
  RunUntilWait();
  EXPECT_FALSE(ScreenHas("Processing completed."));
  EXPECT_NE(Row(9).find("Enter Tape ID (MAX 8 chars., ENTER=Exit) >........<"), std::string::npos);
  EXPECT_TRUE(Exists("AB.2"));
}

// Printer off: the report in the completion window; after a key the
// completion window again; once the printer is on, Y prints from page 1.
TEST_F(DialogueTest, PrinterErrorReportAndRetry) {
  Program p;
  p.machine.lpt.offline = true;
  p.machine.keys.type(
      "AB\r2\rN"
      "Y");
  p.RunUntilWait();
  EXPECT_NE(p.Row(19).find("Printer Malfunction."), std::string::npos);
  EXPECT_NE(p.Row(20).find("Make sure your printer"), std::string::npos);
  EXPECT_NE(p.Row(21).find("is Ready."), std::string::npos);
  EXPECT_NE(p.Row(22).find("Press any key."), std::string::npos);
  EXPECT_EQ(p.machine.sound.beeps(), 1);

  Program retry;
  retry.machine.lpt.offline = true;
  // Keys: AB ENTER 2 ENTER N, Y (fails), a key after the report, the
  // completion window again: Y with the printer on, then keep and end.
  retry.machine.keys.type(
      "AB\r2\rN"
      "Y"
      "k"
      "YNN");
  retry.machine.hooked.at = 9;
  retry.machine.hooked.action = [&] {
    EXPECT_NE(retry.Row(19).find("Processing completed."), std::string::npos);
    EXPECT_NE(retry.Row(22).find("Print file? (Y)/N"), std::string::npos);
    retry.machine.lpt.offline = false;
  };
  EXPECT_EQ(retry.Run(), 0);
  EXPECT_EQ(retry.machine.lpt.output, Volume2Pages);
  EXPECT_TRUE(Exists("AB.2"));
}

// A printer that fails in the middle of the body: the pages printed so far
// stay printed, the report comes, and the retry prints everything again.
TEST_F(DialogueTest, PrinterFailsInTheBody) {
  class FailingPrinter : public platform::fake::RecordingPrinter {
   public:
    void write(const std::string& bytes) override {
      if (++writes == 8) throw platform::RuntimeError("out of paper");
      RecordingPrinter::write(bytes);
    }
    int writes = 0;
  };
  class Machine : public HookedMachine {
   public:
    platform::Printer& printer() override { return failing; }
    FailingPrinter failing;
  } m;
  screen::Session s(m);
  m.keys.type(
      "AB\r2\rN"
      "Y"
      "k"
      "YNN");
  EXPECT_EQ(testing_support::RunScripted([&] { return rk_pt::RunOn(s); }), 0);
  // Seven lines before the failing one (the heading line, the dashes and
  // "\" of the body), then all of it again.
  std::size_t seventh = 0;
  for (int i = 0; i < 7; ++i) seventh = Volume2Pages.find("\r\n", seventh) + 2;
  EXPECT_EQ(m.failing.output, Volume2Pages.substr(0, seventh) + Volume2Pages);
  EXPECT_EQ(m.sound.beeps(), 1);
}

// The routine name of the step that was running when a file went missing.
TEST(ErrorReport, NamesTheRoutine) {
  struct Case {
    std::string keys;
    int removeBeforeKey;
    std::string file, routine;
  } cases[] = {
      {"AB\r", 3, "spooldb.key", "the Tape ID Routines."},
      {"\rl", 2, "spooldb.key", "the Tape ID Routines."},
      {"AB\r2\r", 5, "spooldb.key", "the Vol # Routines."},
      {"AB\r2\rN", 6, "spooldb.dat", "the Print File Routines."},
      {"AB\r2\rNY", 7, "AB.2", "the Print routines."},
  };
  for (const Case& c : cases) {
    testing_support::ScratchDir scratch;
    WriteFile("spooldb.key", KeyHeader + KeyLine("0002", "AB", "2"));
    WriteFile("spooldb.dat", DataHeader + DataLine("0002", "\\", "A"));
    Program p;
    p.machine.keys.type(c.keys);
    p.machine.hooked.at = c.removeBeforeKey;
    p.machine.hooked.action = [&] { std::filesystem::remove(c.file); };
    p.RunUntilWait();
    EXPECT_NE(p.Row(11).find("WARNING! An Error has Occured in"), std::string::npos) << c.routine;
    EXPECT_NE(p.Row(12).find(c.routine), std::string::npos) << p.Row(12);
    EXPECT_NE(p.Row(13).find("Press ENTER to Return to the Menu."), std::string::npos) << c.routine;
    // The report's own beep, after the one of an empty Tape ID entry.
    EXPECT_EQ(p.machine.sound.beeps(), c.keys[0] == '\r' ? 2 : 1) << c.routine;

    Program ended;
    ended.machine.keys.type(c.keys + "\r");
    ended.machine.hooked.at = c.removeBeforeKey;
    ended.machine.hooked.action = [&] {
      WriteFile("spooldb.key", KeyHeader + KeyLine("0002", "AB", "2"));
      WriteFile("spooldb.dat", DataHeader + DataLine("0002", "\\", "A"));
      std::filesystem::remove(c.file);
    };
    EXPECT_EQ(ended.Run(), 1) << c.routine;
    EXPECT_TRUE(ended.GreyExitScreen()) << c.routine;
  }
}

TEST(ErrorReport, VolumeAbove256InTheKeyFileWithAll) {
  testing_support::ScratchDir scratch;
  WriteFile("spooldb.key", KeyHeader + KeyLine("0001", "AB", "1") + KeyLine("0002", "AB", "300"));
  WriteFile("spooldb.dat", DataHeader);
  Program p;
  p.machine.keys.type("AB\rA\r");
  p.RunUntilWait();
  EXPECT_NE(p.Row(12).find("the Find Keys Routines."), std::string::npos) << p.Row(12);
  testing_support::ExpectGoldenScreen(p.machine.video, "rk_pt_error_report");
}

}  // namespace
}  // namespace rk_pt_test
