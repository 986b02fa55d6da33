// Whole runs of the automatic catalogue program: cataloguing, replacing
// earlier entries, the failures of a listing, the error report, the start
// screen and the missing Tape ID.
#include "tests/rk_ac/rk_ac_fixture.h"

namespace rk_ac_test {
namespace {

// Rows of the processing window (18, 22, 4, 57): top border 18, rows 19 and
// 20 inside, bottom border 21.
constexpr int ProcessingTop = 18, ProcessingRow1 = 19, ProcessingRow2 = 20, ProcessingBottom = 21;

// Looks for the text at any column of the row, so a match says nothing about where it stands;
// checks that care about the place cut the row with substr or compare attributes instead.
bool RowHolds(const platform::Video& video, int row, const std::string& text) {
  return RowText(video, row).find(text) != std::string::npos;
}

// Three volumes under two Tape IDs that differ only in case. The argument of KeyHeader is a
// character code: 51 is "3", the last KeyId handed out, so the next volume added gets 0004 and the
// header becomes KeyHeader(52). A test that adds a line here must move the digit on as well.
const std::string Seeded = KeyHeader(51) + KeyLine("0001", "TAPE01", "3") + KeyLine("0002", "tape01", "3") +
                           KeyLine("0003", "TAPE01", "1");
const std::string SeededData = DataHeader + DataLine("0001", "\\OLD\\", "A.TXT") +
                               DataLine("0001", Mark, "B.TXT") + DataLine("0002", "\\LOW\\", "C.TXT") +
                               DataLine("0003", "\\ONE\\", "D.TXT");

TEST_F(AutoCatalogueTest, WholeTapeAddsEveryListedVolumeUntilTheTapeHasNoMore) {
  // Between them the three volumes cover a path shared by two files, a second path in the same
  // volume, a volume with a directory but no file, and a path two levels deep. Volume 4 is not in
  // the table, so the tape program answers with the end of the tape.
  tape["1"] = Listed("1", {File("X.TXT", "\\A\\"), File("Y.TXT", "\\A\\"), Dir("B"), File("Z.TXT", "\\B\\")});
  tape["2"] = Listed("2", {Dir("EMPTY")}, "12-21-2026");
  tape["3"] = Listed("3", {File("W.TXT", "\\C\\D\\")});
  EXPECT_EQ(Run("/TAPE01"), rk_ac::Catalogued);

  // Without a volume part the run counts up from 1 and learns where the tape ends only by asking
  // for one volume too many, here 4.
  EXPECT_EQ(searches, (std::vector<std::string>{"1", "2", "3", "4"}));
  // The header starts at 48 ("0") and moves by one for each volume added, which gives 51 after
  // three. The date of a key line comes from the listing's creation line, as volume 2 shows.
  EXPECT_EQ(ReadFile("spooldb.key"), KeyHeader(51) + KeyLine("0001", "TAPE01", "1") +
                                         KeyLine("0002", "TAPE01", "2", "12-21-2026") +
                                         KeyLine("0003", "TAPE01", "3"));
  // Directories leave no data record, so volume 2 has a key line but nothing under 0002. A path is
  // written in full when it changes and at the start of a volume, and replaced by Mark while it
  // repeats.
  EXPECT_EQ(ReadFile("spooldb.dat"),
            DataHeader + DataLine("0001", "\\A\\", "X.TXT") + DataLine("0001", Mark, "Y.TXT") +
                DataLine("0001", "\\B\\", "Z.TXT") + DataLine("0003", "\\C\\D\\", "W.TXT"));
  EXPECT_FALSE(Exists("key.tmp"));
  // The end of the tape waits 2 seconds, without a beep or a key.
  EXPECT_EQ(machine->sound.beeps(), 0);
  EXPECT_EQ(machine->keys.pending(), 0u);
  // Start screen, Tape ID, volumes, duplicates, assuming, end of tape,
  // good-bye, exit sequence.
  EXPECT_EQ(machine->time.sleeps, (std::vector<double>{2, 2, 2, 1, 2, 2, 1, 1}));
  std::vector<std::string> outcomes;
  // Columns 23 to 77 are the inside of the window: it starts at column 22 and is 57 wide, so its
  // frame stands in columns 22 and 78. The row also carries other messages during a run, hence the
  // filter on the outcome texts.
  for (const std::string& text : RowHistory(ProcessingRow2, 23, 77))
    if (text.find("Volume") != std::string::npos || text == "Finished!") outcomes.push_back(text);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"Volume 1 successfully catalogued.",
                                                "Volume 2 successfully catalogued.",
                                                "Volume 3 successfully catalogued.", "Finished!"}));
  // The blanks on both sides are part of the match, so this also checks that the message is padded
  // and leaves no rest of a longer one beside it.
  EXPECT_TRUE(ShownAtSomePoint("      Processing Volume #4 Reading tape...      "));
  EXPECT_TRUE(ShownAtSomePoint("Good-Bye!"));
  ExpectExitScreen();

  // The screen during the last wait, before the good-bye window.
  const std::optional<platform::Video> finished = FirstShownWith("Finished!");
  ASSERT_TRUE(finished);
  EXPECT_TRUE(RowHolds(*finished, ProcessingTop, "[ Volume 4 does NOT exist. ]"));
  testing_support::ExpectGoldenScreen(*finished, "rk_ac_whole_tape_finished");
}

TEST_F(AutoCatalogueTest, AVolumeCataloguedBeforeIsDeletedWithTheBackupsAndReadAgain) {
  WriteFile("spooldb.key", Seeded);
  WriteFile("spooldb.dat", SeededData);
  const Files before = Catalogue();
  // Only TAPE01 volume 3, KeyId 0001, matches both the Tape ID and the volume asked for. It is
  // dropped with both of its data records, and the new listing comes in under 0004; a freed KeyId
  // is not used again.
  tape["3"] = Listed("3", {File("N.TXT", "\\NEW\\")});
  EXPECT_EQ(Run("=3 /TAPE01"), rk_ac::Catalogued);

  EXPECT_EQ(searches, (std::vector<std::string>{"3"}));
  const Files after = Catalogue();
  // Tape IDs are compared exactly: tape01 stays.
  EXPECT_EQ(after.key, KeyHeader(52) + KeyLine("0002", "tape01", "3") + KeyLine("0003", "TAPE01", "1") +
                           KeyLine("0004", "TAPE01", "3"));
  EXPECT_EQ(after.dat, DataHeader + DataLine("0002", "\\LOW\\", "C.TXT") +
                           DataLine("0003", "\\ONE\\", "D.TXT") + DataLine("0004", "\\NEW\\", "N.TXT"));
  // The backups must hold the files from before the deletion. Were they written after it, the old
  // entries of volume 3 would be in neither pair of files.
  EXPECT_EQ(after.kbk, before.key);
  EXPECT_EQ(after.dbk, before.dat);
  EXPECT_FALSE(after.keyTmp || after.datTmp);

  EXPECT_TRUE(ShownAtSomePoint("Searching for duplicates..."));
  EXPECT_TRUE(ShownAtSomePoint("TAPE01 Tape ID already catalogued. Deleteing  3 volume."));
  std::vector<std::string> progress;
  // Several windows use row 19 in turn. Frame pieces (0xCD is the double horizontal line), the
  // heading of the duplicate search and the processing texts are dropped, which leaves the steps
  // of the deletion in the order they were shown.
  for (const std::string& text : RowHistory(19, 11, 69))
    if (text.find('\xCD') == std::string::npos && text.find("already") == std::string::npos &&
        text.find("Assuming") == std::string::npos && text.find("Processing") == std::string::npos &&
        !text.empty())
      progress.push_back(text);
  EXPECT_EQ(progress, (std::vector<std::string>{
                          "Working (getting keys)...", "Found  1 keys. Deleting key records...",
                          "Keys deleted. Compacting data records...", "Data records deleted. Cleaning up...",
                          "Catalogue of TAPE01 deleted."}));
  EXPECT_TRUE(ShownAtSomePoint("  Volume 3 successfully catalogued.  "));
  // "Finished!" belongs to reaching the end of the tape; a run over named volumes stops after the
  // last one without it.
  EXPECT_FALSE(ShownAtSomePoint("Finished!"));
}

TEST_F(AutoCatalogueTest, EachVolumeOfARangeIsReplacedInItsOwnCommit) {
  WriteFile("spooldb.key", Seeded);
  WriteFile("spooldb.dat", SeededData);
  tape["1"] = Listed("1", {File("E.TXT", "\\E\\")});
  tape["2"] = Listed("2", {});
  tape["3"] = Listed("3", {File("F.TXT", "\\F\\")});
  EXPECT_EQ(Run("=1-3 /TAPE01"), rk_ac::Catalogued);
  // The backups are the files as they were before the run's first change,
  // though volume 2 was added between the two replacements.
  const Files after = Catalogue();
  // Compared with the seed and not with the state after volume 1: a backup renewed at the second
  // replacement would already lack the old entries of volume 1.
  EXPECT_EQ(after.kbk, Seeded);
  EXPECT_EQ(after.dbk, SeededData);
  // 0003 (volume 1) and 0001 (volume 3) are gone, and the new volumes take 0004 to 0006, moving
  // the header from 51 to 54. Volume 2 had no earlier entry and lists no files, yet still gets its
  // key line.
  EXPECT_EQ(after.key, KeyHeader(54) + KeyLine("0002", "tape01", "3") + KeyLine("0004", "TAPE01", "1") +
                           KeyLine("0005", "TAPE01", "2") + KeyLine("0006", "TAPE01", "3"));
  EXPECT_EQ(searches, (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(AutoCatalogueTest, AnEmptyRangeTreatsNoVolume) {
  WriteFile("spooldb.key", Seeded);
  WriteFile("spooldb.dat", SeededData);
  const Files before = Catalogue();
  // The first volume is above the last, so there is nothing to do, and the run counts as a success
  // instead of an error.
  EXPECT_EQ(Run("=5-2 /TAPE01"), rk_ac::Catalogued);
  EXPECT_EQ(Catalogue(), before);
  EXPECT_TRUE(searches.empty());
  // The processing window opens and stays empty; the good-bye window follows.
  const std::optional<platform::Video> last = LastShownWith("Good-Bye!");
  ASSERT_TRUE(last);
  // Offset 22 is column 23, the first one inside the frame, and 55 is the inside width. The
  // attribute checked below, 0x70, is black on light grey, which shows that the window really was
  // opened and is not just a blank screen.
  EXPECT_EQ(RowText(*last, ProcessingRow1).substr(22, 55), std::string(55, ' '));
  EXPECT_EQ(RowText(*last, ProcessingRow2).substr(22, 55), std::string(55, ' '));
  EXPECT_EQ(last->attribute(ProcessingRow1, 23), 0x70);
}

// A volume number so large that adding 1 no longer changes it is still one
// volume: looked for once among the duplicates, asked for once.
TEST_F(AutoCatalogueTest, AHugeVolumeNumberIsTreatedOnce) {
  WriteFile("spooldb.key", Seeded);
  WriteFile("spooldb.dat", SeededData);
  const Files before = Catalogue();
  // Neighbouring doubles near 1E20 lie 16384 apart, so adding 1 gives the same number back and a
  // loop that counts up to the last volume would never pass it. The tape has no such volume, so
  // the run ends as at the end of a tape with the files unchanged.
  EXPECT_EQ(Run("=1E20 /TAPE01"), rk_ac::Catalogued);
  EXPECT_EQ(searches, (std::vector<std::string>{"1E+20"}));
  EXPECT_EQ(Catalogue(), before);
}

// The failures of a volume's listing: shown on the processing window, a beep
// and a key, then the good-bye; the catalogue is byte for byte as it was.
TEST_F(AutoCatalogueTest, ListingFailuresAreShownAndLeaveTheCatalogueAsItWas) {
  // `top` is expected on the upper border of the processing window and `row2` on its second inner
  // row. The first two cases share a message because running out of lines is treated like a blank
  // line. In the last one the tape program answers for volume 7 when 2 was asked for, and nothing
  // of that listing may be entered.
  const struct {
    std::string name, listing, top, row2;
  } cases[] = {
      {"blank line before Waiting", Lines({"TAPE 1.0", "", "Waiting for tape...", "", ""}),
       "[ Volume 2 NOT added! ]", "Blank line found before Waiting."},
      {"the file ends before Waiting", Lines({"TAPE 1.0", "Invalid drive"}), "[ Volume 2 NOT added! ]",
       "Blank line found before Waiting."},
      {"error line", Lines({"TAPE 1.0", "Waiting for tape...", "Error: drive not ready", ""}),
       "[ ERROR! Volume 2 NOT added! ]", "Error: drive not ready"},
      {"a reason on the status line", NotListed("Tape is not formatted"),
       "[ Volume 2 NOT added! Line not blank. ]", "Tape is not formatted"},
      {"a chained volume", NotListed("Volume 2 continues volume 1."),
       "[ Volume 2 NOT added! Line not blank. ]", "Volume 2 continues volume 1."},
      {"another volume listed", Listed("7", {File("A.TXT", "\\A\\")}),
       "[ Vol 2 NOT added! Bad Vol# returned. ]", VolumeLine("7")},
  };
  for (const auto& c : cases) {
    // Gives each case fresh beep and key counts and an empty screen history. It does not touch the
    // files or the listing table, so those are set again below.
    Restart();
    WriteFile("spooldb.key", Seeded);
    WriteFile("spooldb.dat", SeededData);
    const Files before = Catalogue();
    tape["2"] = c.listing;
    machine->keys.type("k");
    EXPECT_EQ(Run("=2 /TAPE01"), rk_ac::NotCatalogued) << c.name;
    EXPECT_EQ(Catalogue(), before) << c.name;
    EXPECT_EQ(machine->sound.beeps(), 1) << c.name;
    // The one key typed must have been read, which shows that the run stopped for it before going
    // on to the good-bye.
    EXPECT_EQ(machine->keys.pending(), 0u) << c.name;
    const std::optional<platform::Video> shown = LastShownWith("[ Press any key to continue. ]");
    ASSERT_TRUE(shown) << c.name;
    EXPECT_TRUE(RowHolds(*shown, ProcessingTop, c.top)) << c.name;
    EXPECT_TRUE(RowHolds(*shown, ProcessingRow2, c.row2)) << c.name;
    EXPECT_TRUE(RowHolds(*shown, ProcessingBottom, "[ Press any key to continue. ]")) << c.name;
    EXPECT_TRUE(ShownAtSomePoint("Good-Bye!")) << c.name;
  }
}

// A listing whose body is broken stops the run with the error report; the
// volume being read leaves nothing behind, the ones before it stay.
TEST_F(AutoCatalogueTest, BrokenListingBodyIsReportedAndTheVolumeUndone) {
  std::vector<Entry> many;
  // Each file has its own path, so the listing runs out only after 40000 records have been worked
  // through; even then none of them may stay in the catalogue.
  for (int i = 0; i < 40000; ++i)
    many.push_back(File("F" + std::to_string(i) + ".TXT", "\\D" + std::to_string(i) + "\\"));
  std::string manyWithoutEnd = Listed("2", many);
  // Cuts off the last line together with the two characters that end it, so the listing stops
  // after a complete file line.
  manyWithoutEnd.resize(manyWithoutEnd.size() - (EndLine.size() + 2));
  const struct {
    std::string name, listing;
  } cases[] = {
      {"ends before its Search line", manyWithoutEnd},
      {"file line without a path",
       ListedLines("2", {EntryLine(File("A.TXT", "\\A\\")), Pad("NOPATH.TXT", 13) + "  1234"})},
      {"file line without a blank in 13 columns",
       Listed("2", {File("A.TXT", "\\A\\"), File("ABCDEFGHIJKLMN", "\\B\\")})},
      {"ends before its creation line", Lines({"T", "Waiting", "", "", "Searching", VolumeLine("2"), "x"})},
      {"a quote in a file name", Listed("2", {File("A.TXT", "\\A\\"), File("B\"C.TXT", "\\A\\")})},
      {"nothing written by the tape program", ""},
  };
  for (const auto& c : cases) {
    Restart();
    WriteFile("spooldb.key", KeyHeader(48));
    WriteFile("spooldb.dat", DataHeader);
    // Volume 1 is sound in each case and is committed before volume 2 is read. It shows that
    // undoing the broken volume does not reach back past that commit.
    tape["1"] = Listed("1", {File("A.TXT", "\\A\\")});
    tape["2"] = c.listing;
    // The error report ends on ENTER alone, so another key here would leave the run waiting.
    machine->keys.type("\r");
    EXPECT_EQ(Run("/T1"), rk_ac::ErrorReported) << c.name;
    EXPECT_EQ(session->RoutineName, "the All Vol Catalog Routines.") << c.name;
    const Files after = Catalogue();
    // The counter stands at 49, one KeyId used: the broken volume must not use one up either.
    EXPECT_EQ(after.key, KeyHeader(49) + KeyLine("0001", "T1", "1")) << c.name;
    EXPECT_EQ(after.dat, DataHeader + DataLine("0001", "\\A\\", "A.TXT")) << c.name;
    EXPECT_FALSE(after.keyTmp) << c.name;
  }
}

TEST_F(AutoCatalogueTest, ErrorReportHasTheAutomaticProgramsFormAndEndsOnEnterOnly) {
  const Files before = Catalogue();
  // The "x" is read and ignored and only the "\r" ends the report; both must be gone from the
  // script afterwards.
  machine->keys.type("x\r");
  EXPECT_EQ(Run("/TAPE=3"), rk_ac::ErrorReported);
  const std::optional<platform::Video> report = LastShownWith("WARNING! An Error has Occured in");
  ASSERT_TRUE(report);
  EXPECT_TRUE(RowHolds(*report, 11, "WARNING! An Error has Occured in"));
  EXPECT_TRUE(RowHolds(*report, 12, "the Parameter edits."));
  EXPECT_TRUE(RowHolds(*report, 13, "Press ENTER to Exit Program."));
  EXPECT_EQ(report->attribute(11, 11), 0x74);
  EXPECT_EQ(report->attribute(10, 10), 0x74);  // the frame
  EXPECT_EQ(machine->sound.beeps(), 2);
  EXPECT_EQ(machine->keys.pending(), 0u);
  // After an error report the run goes straight to the exit sequence, unlike a volume that was not
  // added, where the good-bye window still follows.
  EXPECT_FALSE(ShownAtSomePoint("Good-Bye!"));
  ExpectExitScreen();
  EXPECT_EQ(Catalogue(), before);
  EXPECT_TRUE(searches.empty());

  // A key other than ENTER does not end the report.
  Restart();
  machine->keys.type("k");
  // With only "k" in the script the program asks for another key, and the fake keyboard throws
  // because it has none left. RunOn is called directly so that the exception arrives here.
  EXPECT_THROW(rk_ac::RunOn(*session, {"=/T"}), platform::fake::ScriptExhausted);
}

// Errors in the files or the command line, each reported with the routine
// in force; nothing of the catalogue changes and no spooldb.dat is made.
TEST_F(AutoCatalogueTest, RunTimeErrorsNameTheirRoutine) {
  // `keyFile` and `dataFile` tell which files exist at the start. `catalogued` chooses a key file
  // that already holds TAPE01 volume 3, so that there is something to delete; it has no effect
  // when there is no key file.
  const struct {
    std::string name, tail;
    bool keyFile, dataFile, catalogued;
    std::string routine;
  } cases[] = {
      {"no key file", "=3 /TAPE01", false, true, false, "the Check Tape ID Routines."},
      {"no data file, nothing to delete", "=3 /TAPE01", true, false, false, "the All Vol Catalog Routines."},
      // The volume's earlier entries go out only with its new listing.
      {"no data file, a volume to delete", "=3 /TAPE01", true, false, true, "the All Vol Catalog Routines."},
      {"a quote in the Tape ID", "=3 /TA\"PE01", true, true, true, "the Parameter edits."},
      {"no \"/\" after the \"=\"", "=3", true, true, true, "the Parameter edits."},
  };
  for (const auto& c : cases) {
    Restart();
    // The fixture and the case before leave their files in the folder, so both are removed first;
    // removing a file that is not there is no error.
    for (const char* name : {"spooldb.key", "spooldb.dat"}) std::filesystem::remove(name);
    if (c.keyFile) WriteFile("spooldb.key", c.catalogued ? Seeded : KeyHeader(48));
    if (c.dataFile) WriteFile("spooldb.dat", SeededData);
    const Files before = Catalogue();
    tape["3"] = Listed("3", {File("N.TXT", "\\NEW\\")});
    machine->keys.type("\r");
    EXPECT_EQ(Run(c.tail), rk_ac::ErrorReported) << c.name;
    EXPECT_EQ(session->RoutineName, c.routine) << c.name;
    EXPECT_EQ(Catalogue().key, before.key) << c.name;
    // An unchanged key backup shows that the run failed before the replacement was committed, also
    // in the case with a volume to delete.
    EXPECT_EQ(Catalogue().kbk, before.kbk) << c.name;
    EXPECT_EQ(Exists("spooldb.dat"), c.dataFile) << c.name;
  }
}

TEST_F(AutoCatalogueTest, LowMemoryIsShownOnTheTitleBorderWithThreeBeeps) {
  // The two sides of the limit: 511999 bytes is low, 512000 is enough.
  const struct {
    long long bytes;
    bool low;
  } cases[] = {{511999, true}, {512000, false}};
  for (const auto& c : cases) {
    Restart(c.bytes);
    // An empty range takes the run through its start screen to a normal end without a listing or a
    // key press, so the beeps counted below can only be those of the memory warning.
    EXPECT_EQ(Run("=5-2 /T1"), rk_ac::Catalogued) << c.bytes;
    const std::optional<platform::Video> title = LastShownWith("Reelkeep - AutoCatalogue a Tape Version 1.3");
    ASSERT_TRUE(title);
    // The number is written out for the low case; with 512000 bytes the text must be absent.
    EXPECT_EQ(RowHolds(*title, 5, "[ Low Memory 511999 ]"), c.low) << c.bytes;
    EXPECT_EQ(machine->sound.beeps(), c.low ? 3 : 0) << c.bytes;
    EXPECT_EQ(machine->keys.pending(), 0u);
  }
}

TEST_F(AutoCatalogueTest, WithoutATapeIdTheRunEndsAfterAKey) {
  // Both an empty command line and a "/" with nothing behind it count as having no Tape ID. This
  // ends as NotCatalogued with a good-bye, not as an error report.
  for (const std::string tail : {"", "=3 /"}) {
    Restart();
    const Files before = Catalogue();
    machine->keys.type("k");
    EXPECT_EQ(Run(tail), rk_ac::NotCatalogued) << tail;
    const std::optional<platform::Video> shown = LastShownWith("No Tape ID Found. Aborting...");
    ASSERT_TRUE(shown) << tail;
    EXPECT_TRUE(RowHolds(*shown, 8, "[ TAPE ID ]"));
    EXPECT_TRUE(RowHolds(*shown, 9, "No Tape ID Found. Aborting..."));
    EXPECT_TRUE(RowHolds(*shown, 10, "Press any key to continue."));
    EXPECT_EQ(shown->attribute(9, 4), 0x74);
    EXPECT_EQ(machine->sound.beeps(), 1);
    EXPECT_EQ(machine->keys.pending(), 0u);
    EXPECT_TRUE(ShownAtSomePoint("Good-Bye!"));
    EXPECT_TRUE(searches.empty());
    // The Tape ID is missed before any volume is looked for, so neither the tape program nor the
    // catalogue may have been touched.
    EXPECT_EQ(Catalogue(), before);
  }
}

}  // namespace
}  // namespace rk_ac_test
