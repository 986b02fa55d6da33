/*
 * Drives the catalogue search with scripted keystrokes and checks what it leaves behind: the view
 * file spooldb.vew, the fake machine's screen, beeps and printer output, and the errors thrown.
 * Each fixture first writes a small catalogue through Data; a test may replace it or write
 * rkfndfil.cfg, and must do so before the run that is to read it. Run plays a script through to
 * the end of the search, while RunUntilWait stops where the program wants another key, so that the
 * screen can be examined there. Several tests run the search more than once and clear the screen,
 * sounds or printer in between, so that an earlier run cannot satisfy a later check.
 */
#include "catalogue/format/list_form.h"
#include "catalogue/store/name_index.h"
#include "tests/rkmain/search_fixture.h"

namespace search_test {
namespace {

// Stands in a path search's view file between a find's Tape ID line and its files; a file name
// search has no such line.
const std::string Dashes = "------------------------------- Path & File Name -----------------------------";

class SmallCatalogue : public SearchTest {
 protected:
  SmallCatalogue() {
    Data({{"K000", "\\DOS\\", "README.TXT"},
          {"K000", "\x18", "FORMAT.COM"},
          {"K000", "\\DOS\\UTIL\\", "README.TXT"},
          {"K001", "\\WORK\\", "BUDGET.WK1"},
          {"K001", "\\DOS\\", "README.TXT"},
          {"K002", "\\DOS\\", "README.TXT"}});
  }
};

// One find of an exact name search, as the view file holds it. The caller pads tape to 8
// characters and vol to 4; with the 3 and 4 spaces added here they fill the 11 and 8 columns of
// "Tape ID    " and "Vol#    ". The four spaces after "Find #" are right for one-digit numbers
// only.
std::string FindBlock(int n, const std::string& tape, const std::string& vol, const std::string& path) {
  std::string head = tape + "   " + vol + "    01-02-2024 10:00:00  ";
  return "\r\nFind #    " + std::to_string(n) + "\r\nTape ID    Vol#    Date       Time      Path \r\n" +
         Hyphens + "\r\n" + head + path + "\r\n";
}

TEST_F(SmallCatalogue, FileNameSearchWritesEveryFindToTheViewFile) {
  // F picks the file name search, the first ENTER ends the name and the second accepts the
  // confirmation. The two Ns decline the view and another search, and the last ENTERs leave. The
  // name is typed in lower case to show that it is matched and reported in capitals.
  EXPECT_FALSE(Run("Freadme.txt\r\rNN\r\r"));
  EXPECT_EQ(ReadFile("spooldb.vew"), "Searching for File README.TXT\r\n" + Hyphens + "\r\n" +
                                         FindBlock(1, "TAPE1   ", "1   ", "\\DOS\\README.TXT") +
                                         FindBlock(2, "TAPE1   ", "1   ", "\\DOS\\UTIL\\README.TXT") +
                                         FindBlock(3, "TAPE1   ", "2   ", "\\DOS\\README.TXT") +
                                         FindBlock(4, "TAPE2   ", "1   ", "\\DOS\\README.TXT"));
}

// Records left by a volume that was never catalogued (no key record) are
// passed over by both searches instead of being shown under another volume.
TEST_F(SmallCatalogue, RecordsWithoutAKeyRecordAreNotFound) {
  // Replaces the constructor's records. The K009 pair sits between two catalogued volumes, so a
  // search that kept the previous volume's details would show it as TAPE1; a skipped record must
  // not use up a find number either, which is why K002 becomes find 2.
  Data({{"K000", "\\DOS\\", "README.TXT"},
        {"K009", "\\DOS\\", "README.TXT"},
        {"K009", "\x18", "FORMAT.COM"},
        {"K002", "\\DOS\\", "README.TXT"}});
  EXPECT_FALSE(Run("Freadme.txt\r\rNN\r\r"));
  EXPECT_EQ(ReadFile("spooldb.vew"), "Searching for File README.TXT\r\n" + Hyphens + "\r\n" +
                                         FindBlock(1, "TAPE1   ", "1   ", "\\DOS\\README.TXT") +
                                         FindBlock(2, "TAPE2   ", "1   ", "\\DOS\\README.TXT"));
  // A path search numbers volumes, not files: K000 and K002 give finds 1 and 2, so a find 3 could
  // only come from K009.
  EXPECT_FALSE(Run("P\\DOS\\\rY\rNN\r\r"));
  std::string view = ReadFile("spooldb.vew");
  EXPECT_NE(view.find("Find #    2"), std::string::npos);
  EXPECT_EQ(view.find("Find #    3"), std::string::npos);
  EXPECT_EQ(view.find("FORMAT.COM"), std::string::npos);
}

TEST_F(SmallCatalogue, ListingMarksFindsOfOneVolume) {
  RunUntilWait("FREADME.TXT\r\r");
  // In the PC character set \x19 is a down arrow and \x18 an up arrow. They join finds 1 and 2,
  // which share a volume; find 3 is the only one on its volume, so that column stays blank.
  EXPECT_EQ(Row(3), "   1    TAPE1     1    \x19 01-02-2024 10:00:00  \\DOS\\README.TXT");
  EXPECT_EQ(Row(4).substr(0, 25), "   2    TAPE1     1    \x18 ");
  EXPECT_EQ(Row(5).substr(0, 25), "   3    TAPE1     2      ");
  EXPECT_TRUE(ScreenHas("View/Print list of files? (Y)/N"));
  testing_support::ExpectGoldenScreen(machine.video, "search_file_name_listing");
}

TEST_F(SmallCatalogue, WildcardViewFileHasTheColumnHeading) {
  // A wildcard search goes straight to viewing its file, without the question an exact search
  // asks, so R takes the place of the first N in the script.
  EXPECT_FALSE(Run("F*.COM\r\rRN\r\r"));
  EXPECT_EQ(ReadFile("spooldb.vew"),
            "Searching for Files *.COM\r\nTape ID   Vol #    Vol Date   Vol Time  Path/Filename\r\n" +
                Hyphens + "\r\nTAPE1      1       01-02-2024 10:00:00  \\DOS\\FORMAT.COM\r\n");
}

// The second column starts after 40 characters: \DOS\README.TXT has 15, so 25 spaces follow it. A
// file left alone on its line gets one space and a line end when another find follows, but neither
// when it is the last entry of the whole file.
TEST_F(SmallCatalogue, PathSearchWithSubdirectoriesGroupsFilesTwoToALine) {
  EXPECT_FALSE(Run("P\\dos\\\rY\rNN\r\r"));
  const std::string head = " \r\nFind #    ";
  EXPECT_EQ(ReadFile("spooldb.vew"),
            "Searching for Path \\DOS\\...\\ (Including sub directories.)\r\n" + Hyphens + "\r\n" + head +
                "1\r\nTape ID: TAPE1     Vol#: 1     Date: 01-02-2024  Time: 10:00:00\r\n" + Dashes + "\r\n" +
                "\\DOS\\README.TXT" + std::string(25, ' ') +
                "\\DOS\\FORMAT.COM\r\n\\DOS\\UTIL\\README.TXT \r\n" + head +
                "2\r\nTape ID: TAPE1     Vol#: 2     Date: 01-02-2024  Time: 10:00:00\r\n" + Dashes +
                "\r\n\\DOS\\README.TXT \r\n" + head +
                "3\r\nTape ID: TAPE2     Vol#: 1     Date: 01-02-2024  Time: 10:00:00\r\n" + Dashes +
                "\r\n\\DOS\\README.TXT");
}

// Several files of one volume, short and long, so that every layout of a
// find's lines is written after the volume's first find: a wildcard search's
// lines broken after the path or after 38 characters of it, and a path
// search's two columns with entries too long for them in either column.
class LongPaths : public SearchTest {
 protected:
  LongPaths() {
    // A wildcard line has 40 columns before the path. P36 with THREE.TXT needs 45 more, so the
    // name moves to the next line; P44 is itself over 38, so it is cut there and its last 6
    // characters and FOUR.TXT take a line each.
    Data({{"K000", "\\A\\", "ONE.TXT"},
          {"K000", P36, "THREE.TXT"},
          {"K000", "\\A\\", "TWO.TXT"},
          {"K000", P44, "FOUR.TXT"},
          {"K000", "\\A\\", "FIVE.TXT"},
          {"K000", "\x18", "SIX.TXT"}});
  }
  // Both strings are initialized before the constructor's body runs, although they are declared
  // below it, so Data can use them. Their lengths are 3 + 32 + 1 = 36 and 3 + 40 + 1 = 44.
  const std::string P36 = "\\A\\" + std::string(32, 'L') + "\\";
  const std::string P44 = "\\A\\" + std::string(40, 'M') + "\\";
};

TEST_F(LongPaths, EveryLayoutOfAFindsLinesInTheViewFile) {
  const std::string indent(40, ' ');
  EXPECT_FALSE(Run("F*.TXT\r\rRN\r\r"));
  const std::string head = "TAPE1      1       01-02-2024 10:00:00  ";
  EXPECT_EQ(ReadFile("spooldb.vew"),
            "Searching for Files *.TXT\r\nTape ID   Vol #    Vol Date   Vol Time  Path/Filename\r\n" + Hyphens +
                "\r\n" + head + "\\A\\ONE.TXT\r\n" + head + P36 + "\r\n" + indent + "THREE.TXT\r\n" + head +
                "\\A\\TWO.TXT\r\n" + head + P44.substr(0, 38) + "\r\n" + indent + P44.substr(38) + "\r\n" +
                indent + "FOUR.TXT\r\n" + head + "\\A\\FIVE.TXT\r\n" + head + "\\A\\SIX.TXT\r\n");

  // THREE.TXT and FOUR.TXT each arrive while a short entry waits in the first column. That entry
  // is closed with a space and a line end, the long one gets a line to itself, and the columns
  // start afresh. FIVE.TXT and SIX.TXT then pair up, 11 characters and 29 spaces making 40.
  EXPECT_FALSE(Run("P\\A\\\rY\rNN\r\r"));
  EXPECT_EQ(ReadFile("spooldb.vew"),
            "Searching for Path \\A\\...\\ (Including sub directories.)\r\n" + Hyphens +
                "\r\n \r\nFind #    1\r\nTape ID: TAPE1     Vol#: 1     Date: 01-02-2024  Time: 10:00:00\r\n" +
                Dashes + "\r\n\\A\\ONE.TXT" + " \r\n" + P36 + "THREE.TXT\r\n" + "\\A\\TWO.TXT" +
                " \r\n" + P44 + "FOUR.TXT\r\n" + "\\A\\FIVE.TXT" + std::string(29, ' ') + "\\A\\SIX.TXT\r\n");
}

TEST_F(SmallCatalogue, PathSearchWithoutSubdirectoriesKeepsToTheDirectory) {
  RunUntilWait("P\\DOS\\\rN\r");
  EXPECT_EQ(Row(1), "Searching for Path \\DOS\\ (No sub directories.)");
  EXPECT_EQ(Row(3), "   1    TAPE1     1      01-02-2024 10:00:00   2");
  EXPECT_EQ(Row(4), "   2    TAPE1     2      01-02-2024 10:00:00   1");
  EXPECT_TRUE(ReadFile("spooldb.vew").rfind("Searching for Path \\DOS\\ (No sub directories.)\r\n", 0) == 0);
}

TEST_F(SmallCatalogue, PathEntryChecks) {
  for (const std::string bad : {"DOS\\", "\\DOS", "C:\\DOS\\"}) {
    // Beeps add up over runs, so they are cleared for each entry to be counted alone; the screen
    // is wiped at the end of the loop for the same reason.
    machine.sound.sounds.clear();
    RunUntilWait("P" + bad + "\r");
    EXPECT_TRUE(ScreenHas("[ Path MUST start & end with the \\ character! ]")) << bad;
    EXPECT_EQ(machine.sound.beeps(), 1) << bad;
    machine.video = platform::Video{};
  }
  // A lone backslash is both the first and the last character, so it passes the check and the next
  // question appears.
  RunUntilWait("P\\\r");
  EXPECT_TRUE(ScreenHas("Include Sub Directories? ((Y)/N)"));
}

TEST_F(SmallCatalogue, PathOfFiftyEightCharactersRestartsWithoutAMessage) {
  // The entry is 1 + 56 + 1 = 58 characters long and well formed, so only its length can send the
  // search back to its first question.
  RunUntilWait("P\\" + std::string(56, 'A') + "\\\r");
  EXPECT_TRUE(ScreenHas("Search by Path or Filename, or ENTER to Exit? (P/F)"));
  EXPECT_EQ(machine.sound.beeps(), 0);
}

TEST_F(SmallCatalogue, FileNameEntryChecks) {
  struct Case {
    std::string entry, message;
  };
  // "A ?.TXT" breaks two rules and shows that the wildcard message wins over the one about spaces.
  // "ABCDEFGHI.TXT" has 13 characters, one over the limit.
  const Case cases[] = {{"A B.TXT", "[** Spaces NOT Allowed! **]"},
                        {"A?.TXT", "[** Invalid Wildcard Entry! **]"},
                        {"A ?.TXT", "[** Invalid Wildcard Entry! **]"},
                        {"ABCDEFGHI.TXT", "[** Entry too long! 12 caharacters max! **]"}};
  for (const Case& c : cases) {
    machine.video = platform::Video{};
    RunUntilWait("F" + c.entry + "\r");
    EXPECT_TRUE(ScreenHas(c.message)) << c.entry;
    EXPECT_TRUE(ScreenHas("Enter Filename or a Supported Wildcard.")) << c.entry;
    EXPECT_FALSE(ScreenHas("Enter FILENAME.EXT")) << c.entry;
  }
}

TEST_F(SmallCatalogue, SearchTypeWindow) {
  RunUntilWait("");
  testing_support::ExpectGoldenScreen(machine.video, "search_type_window");
}

TEST_F(SmallCatalogue, WildcardConfirmationWarnsThatRestoreIsNotAvailable) {
  RunUntilWait("F*.*\r");
  EXPECT_TRUE(ScreenHas("[ Resotre NOT available with Wildcard Search! ]"));
  EXPECT_TRUE(ScreenHas("Files to be found- *.*"));
  RunUntilWait("F*.*\rN");  // N at the last confirmation: no scan
  EXPECT_TRUE(ScreenHas("Perform another search? (Y)/N"));
  EXPECT_FALSE(Exists("spooldb.vew"));
}

TEST_F(SmallCatalogue, FindLimitStopsAnExactSearch) {
  // The limit is the first field of the line and what follows the comma has no effect. The
  // catalogue holds four README.TXT files, so the third one trips the limit and is not written to
  // the view file.
  WriteFile("rkfndfil.cfg", "2,ignored\r\n");
  RunUntilWait("FREADME.TXT\r\r");
  EXPECT_TRUE(ScreenHas("This search has produced over 2 FINDS."));
  EXPECT_TRUE(ScreenHas("configuration file, RKFNDFIL.CFG. Press ENTER."));
  EXPECT_FALSE(Run("\r"));  // ENTER leaves the function
  std::string view = ReadFile("spooldb.vew");
  EXPECT_NE(view.find("Find #    2"), std::string::npos);
  EXPECT_EQ(view.find("Find #    3"), std::string::npos);
}

// Through the name index the view file, the find numbers and the place the
// find limit stops a search are those of the scan, by an exact name and by
// a pattern with a literal beginning, on one thread and on several.
TEST_F(SmallCatalogue, TheNameIndexChangesNoViewFileAndNoFindLimit) {
  // README.TXT and READ*.TXT match four files and so run into the limit of 2; BUDGET.* matches one
  // and stays below it.
  const char* const searches[] = {"FREADME.TXT\r\r", "FREAD*.TXT\r\r", "FBUDGET.*\r\r"};
  for (const char* threads : {"1", "3"})
    for (const char* limit : {"100", "2"})
      for (const char* keys : searches) {
        SCOPED_TRACE(std::string(keys) + ", threads " + threads + ", limit " + limit);
        machine.config.values["RK_SEARCH_THREADS"] = threads;
        WriteFile("rkfndfil.cfg", std::string(limit) + "\r\n");
        // Without this the index built in the previous pass would serve the first search too, and
        // the test would compare the index with itself.
        std::filesystem::remove("spooldb.dat.nim");
        RunUntilWait(keys);
        const std::string scanned = ReadFile("spooldb.vew");
        catalogue::name_index::Rebuild("spooldb.dat", 0);
        RunUntilWait(keys);
        EXPECT_EQ(ReadFile("spooldb.vew"), scanned);
        // Guards the comparison above, which two view files without a find would also pass.
        EXPECT_NE(scanned.find("TAPE1"), std::string::npos);
      }
}

TEST_F(SmallCatalogue, ZeroAndHugeFindLimits) {
  WriteFile("rkfndfil.cfg", "0\r\n");
  // With a limit of 0 the very first find is already too many.
  RunUntilWait("FREADME.TXT\r\r");
  EXPECT_TRUE(ScreenHas("This search has produced over 0 FINDS."));
  for (const std::string limit : {"-5", "1E+30"}) {
    WriteFile("rkfndfil.cfg", limit + "\r\n");
    machine.video = platform::Video{};
    EXPECT_THROW(Run(""), platform::RuntimeError) << limit;  // the error report's business
  }
}

// A short line stops the scan; the error screen names the routine it was
// in: the search's own once a find was laid out, the key routine when the
// key file was read for files of no catalogued volume only. Alike on one
// thread and with the lines laid out on the scan's threads.
TEST_F(SmallCatalogue, AShortLineNamesTheRoutineTheScanWasIn) {
  struct Case {
    std::string keys, keyId, routine;
  };
  const Case cases[] = {
      {"F*.TXT\r\r", "K000", "the File Name Search Routine."},
      {"F*.TXT\r\r", "K009", "the File Name Search Get Key Info routine."},
      {"P\\DOS\\\rY\r", "K000", "the Path Search Routines."},
      {"P\\DOS\\\rY\r", "K009", "the Path Search Get Key Info Routine."},
  };
  for (const char* threads : {"1", "2"})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.keys + " " + c.keyId + ", threads " + threads);
      machine.config.values["RK_SEARCH_THREADS"] = threads;
      Data({{c.keyId, "\\DOS\\", "README.TXT"}, {c.keyId, "\x18", "FORMAT.COM"}});
      // The added line has two fields instead of three, so reading its name throws MissingField.
      // It comes last, so the records before it have already set the routine's name by then.
      WriteFile("spooldb.dat", ReadFile("spooldb.dat") + "\"K000\",\"\\DOS\\\"\r\n");
      machine.keys.type(c.keys);
      // The search is called directly instead of through Run because the session must outlive the
      // exception for its RoutineName to be read. Should the search end the program instead, the
      // callback's ProgramEnd would fail the check on the exception's type.
      screen::Session session(machine);
      EXPECT_THROW(rkmain::search::SearchRestore(session, [] { throw screen::ProgramEnd{7}; }),
                   catalogue::MissingField);
      EXPECT_EQ(session.RoutineName, c.routine);
    }
}

TEST_F(SmallCatalogue, MissingConfigurationEndsTheProgram) {
  std::filesystem::remove("rkfndfil.cfg");
  // True tells that the program is to end, where leaving the search normally gives false. The x
  // answers "Press any key".
  EXPECT_TRUE(Run("x"));
  EXPECT_TRUE(ScreenHas("Can't find configuration file, RKFNDFIL.CFG"));
  EXPECT_TRUE(ScreenHas("Press any key to continue."));
}

class ManyFinds : public SearchTest {
 protected:
  void Finds(int count, const std::string& name = "README.TXT") {
    std::vector<std::array<std::string, 3>> records;
    for (int i = 0; i < count; ++i) records.push_back({"K000", "\\D" + std::to_string(i) + "\\", name});
    Data(records);
  }
};

TEST_F(ManyFinds, ListingPausesBeforeFind19) {
  Finds(19);
  RunUntilWait("FREADME.TXT\r\r");
  EXPECT_TRUE(ScreenHas(" Press C to Continue, A to Abort, or S to Stop."));
  EXPECT_TRUE(ScreenHas("  18    TAPE1"));
  machine.video = platform::Video{};
  // The x is no answer to the pause and is passed over; C then brings up a new page with the
  // heading back in row 1.
  RunUntilWait("FREADME.TXT\r\rxC");
  EXPECT_EQ(Row(1), "Searching for README.TXT");
  EXPECT_TRUE(ScreenHas("  19    TAPE1"));
  EXPECT_TRUE(ScreenHas("View/Print list of files? (Y)/N"));
}

TEST_F(ManyFinds, EighteenFindsDoNotPauseAndSStopsAtTheViewQuestion) {
  Finds(18);
  RunUntilWait("FREADME.TXT\r\r");
  EXPECT_FALSE(ScreenHas("Press C to Continue"));
  Finds(40);
  RunUntilWait("FREADME.TXT\r\rS");
  EXPECT_TRUE(ScreenHas("View/Print list of files? (Y)/N"));
}

TEST_F(ManyFinds, ViewOfExactlyTwentyLinesIsOnePage) {
  // The view file starts with three lines, the search, the column heading and the hyphens, so 17
  // finds of one line each make 20. The 18 finds of the next test make 21.
  Finds(17, "A.COM");
  RunUntilWait("F*.COM\r\r");
  EXPECT_TRUE(ScreenHas("[ Press Return to Search Screen, or Print. (R)/P ]"));
  EXPECT_FALSE(ScreenHas("[ Continue? (Y)/N ]"));
  EXPECT_EQ(machine.sound.beeps(), 1);
}

TEST_F(ManyFinds, ViewOfTwentyOneLinesAsksToContinue) {
  Finds(18, "A.COM");
  RunUntilWait("F*.COM\r\r");
  EXPECT_TRUE(ScreenHas("[ Continue? (Y)/N ]"));
  machine.sound.sounds.clear();
  RunUntilWait("F*.COM\r\rN");
  EXPECT_TRUE(ScreenHas("[ Press Return to Search Screen, or Print. (R)/P ]"));
  EXPECT_EQ(machine.sound.beeps(), 0);  // N closes the view without the beep
}

TEST_F(ManyFinds, PrintOneFindAllOrNothing) {
  Finds(8);
  struct Case {
    std::string entry;
    bool holds6, holds7, holds8;
  };
  // Entry 7 must print its find without its neighbours, and 8 has no later find to mark where it
  // ends. 07 is not taken as 7: the page heading and the closing form feed are printed, but none
  // of these finds.
  const Case cases[] = {{"7", false, true, false},
                        {"07", false, false, false},
                        {"8", false, false, true},
                        {"a", true, true, true}};
  for (const Case& c : cases) {
    machine.lpt.output.clear();
    // View, N at the first page, print, the entry; then out through N, N, ENTER.
    EXPECT_FALSE(Run("FREADME.TXT\r\rYNP" + c.entry + "\rNN\r\r")) << c.entry;
    const std::string& out = machine.lpt.output;
    EXPECT_EQ(out.find("Find #    6") != std::string::npos, c.holds6) << c.entry;
    EXPECT_EQ(out.find("Find #    7") != std::string::npos, c.holds7) << c.entry;
    EXPECT_EQ(out.find("Find #    8") != std::string::npos, c.holds8) << c.entry;
    EXPECT_EQ(out.substr(0, 10), "REELKEEP -") << c.entry;
    EXPECT_NE(out.find("RUN DATE: 12-20-2026\r\n\r\nSearching for File README.TXT\r\n\r\n"),
              std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 3), "\f\r\n") << c.entry;
  }
  machine.lpt.output.clear();
  // Neither 12345 nor x starts a print, so even the heading that 07 gets is absent.
  EXPECT_FALSE(Run("FREADME.TXT\r\rYNP12345\rx\rNN\r\r"));
  EXPECT_EQ(machine.lpt.output, "");
  // Set last, since the printer stays offline from here on and each print would throw.
  machine.lpt.offline = true;
  EXPECT_THROW(Run("FREADME.TXT\r\rYNPA\r"), platform::RuntimeError);
}

}  // namespace
}  // namespace search_test
