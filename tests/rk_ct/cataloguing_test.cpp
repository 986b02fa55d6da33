// Reading volumes into the catalogue: whole tape, range, single volume, the
// failures of a listing, the start screen and the another-tape question.
#include "tests/rk_ct/rk_ct_fixture.h"

namespace rk_ct_test {
namespace {

using CataloguingTest = CatalogueProgramTest;

// The processing window's two rows, inside its frame.
std::string ProcessingRow(const platform::Video& video, int offset) {
  // Columns are counted from 0 here, so this cuts out columns 22 to 76, the 55 characters between
  // the side borders. Offset 2 gives screen row 20.
  return RowText(video, 18 + offset).substr(22, 55);
}
bool Holds(const std::string& row, const std::string& text) { return row.find(text) != std::string::npos; }

TEST_F(CataloguingTest, WholeTapeAddsListedVolumesWithConsecutiveKeyIdsUntilTheEndOfTheTape) {
  // Volume 1 has two files in one folder and one in another, volume 2 is chained, volume 3 has
  // only empty folders, and there is no volume 5.
  tape["1"] = Listed("1", {File("X.TXT", "\\A\\"), File("Y.TXT", "\\A\\"), Dir("B"), File("Z.TXT", "\\B\\")});
  tape["2"] = ChainedListing("2");
  tape["3"] = Listed("3", {Dir("EMPTY"), Dir("NONE")}, "12-21-2026", "11:00:00");
  tape["4"] = Listed("4", {File("W.TXT", "\\C\\D\\")});
  Request("T1", "N", "A");
  machine.keys.type("Y");  // the tape prompt
  RunUntilWait();          // at "[ Press any key to continue. ]" after the end of the tape

  // The end of the tape is found only by asking for a volume that is not there, so the search for
  // 5 belongs to a normal run.
  EXPECT_EQ(searches, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  // KeyIds count the volumes added, not the volume numbers: chained volume 2 gets none, so volume
  // 3 is 0002 and volume 4 is 0003. The header holds the last KeyId as character codes, 48 48 48
  // 51 for 0003.
  EXPECT_EQ(ReadFile("spooldb.key"), KeyHeader(48, 48, 48, 51) + KeyLine("0001", "T1", "1") +
                                         KeyLine("0002", "T1", "3", "12-21-2026", "11:00:00") +
                                         KeyLine("0003", "T1", "4"));
  // Volume 3 lists no files, so it has a key record but no line with 0002 here. Y.TXT has the same
  // path as X.TXT before it and gets the mark; Z.TXT changes folder and has its path written out.
  EXPECT_EQ(ReadFile("spooldb.dat"),
            DataHeader + DataLine("0001", "\\A\\", "X.TXT") + DataLine("0001", Mark, "Y.TXT") +
                DataLine("0001", "\\B\\", "Z.TXT") + DataLine("0003", "\\C\\D\\", "W.TXT"));
  EXPECT_FALSE(Exists("key.tmp"));
  EXPECT_EQ(machine.sound.beeps(), 2);
  EXPECT_EQ(machine.time.sleeps, (std::vector<double>{2}));  // the chained volume's message
  // Row 2 told each volume's outcome in turn.
  EXPECT_EQ(RowHistory(20, 23, 77),
            (std::vector<std::string>{
                "", "Volume 1 successfully catalogued.", "Chained Volume. No Directory Available.",
                "Volume 2 successfully catalogued.", "Volume 3 successfully catalogued.",
                "Volume 4 successfully catalogued."}));
  // This text is replaced as the run goes on, so it is looked for in all that was shown, not on
  // the final screen.
  EXPECT_TRUE(ShownAtSomePoint("Processing Volume #4 Updating data base..."));
  testing_support::ExpectGoldenScreen(machine.video, "rk_ct_whole_tape_finished");
}

TEST_F(CataloguingTest, NAtTheKeptKeyEndsTheProgramAfterTheRename) {
  tape["1"] = Listed("1", {File("X.TXT", "\\A\\")});
  Request("T1", "Y", "A");
  // Y answers the tape prompt. N is pressed at "[ Press any key to continue. ]" and is kept as the
  // answer to the another-tape question, so one key both leaves the window and ends the program.
  machine.keys.type("YN");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(labels, (std::vector<std::string>{"T1"}));
  // No key is left over, which shows that the question did not wait for a second one.
  EXPECT_EQ(machine.keys.pending(), 0u);
  EXPECT_TRUE(ShownAtSomePoint("Renaming tape. Please wait..."));
  EXPECT_EQ(RowText(machine.video, 12), std::string(80, '\xB2'));  // the grey exit screen
}

TEST_F(CataloguingTest, RangeReadsOnlyItsVolumes) {
  tape["2"] = Listed("2", {File("A.TXT", "\\")});
  tape["3"] = Listed("3", {File("B.TXT", "\\")});
  Request("T1", "N", "2-3");
  machine.keys.type("Y");
  RunUntilWait();  // at the another-tape question
  // A range ends at its last volume without asking for volume 4, so the end of the tape is never
  // met and "Finished!" is not shown.
  EXPECT_EQ(searches, (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(ReadFile("spooldb.key"),
            KeyHeader(48, 48, 48, 50) + KeyLine("0001", "T1", "2") + KeyLine("0002", "T1", "3"));
  // The message is centred: 33 characters in a row of 55 leave 22 blanks, 11 of them in front.
  EXPECT_EQ(ProcessingRow(machine.video, 2).find("Volume 3 successfully catalogued."), 11u);
  EXPECT_FALSE(ScreenHas("Finished!"));
  EXPECT_TRUE(ScreenHas("Catalogue another Tape? (Y)/N"));
}

TEST_F(CataloguingTest, SingleVolumeIsAddedAndTheTapeRenamed) {
  tape["7"] = Listed(
      "7", {File("X.TXT", "\\A\\"), File("Y.TXT", "\\A\\"), File("Z.TXT", "\\B\\"), File("W.TXT", "\\A\\")});
  // The volume is typed as 007 but searched for and stored as 7, so leading zeros do not make a
  // different volume.
  Request("tape7", "Y", "007");
  machine.keys.type("\r");  // ENTER at the tape prompt answers Yes
  RunUntilWait();
  EXPECT_EQ(searches, (std::vector<std::string>{"7"}));
  EXPECT_EQ(labels, (std::vector<std::string>{"tape7"}));
  EXPECT_EQ(ReadFile("spooldb.key"), KeyHeader(48, 48, 48, 49) + KeyLine("0001", "tape7", "7"));
  // The mark repeats only the path of the record just before it.
  EXPECT_EQ(ReadFile("spooldb.dat"),
            DataHeader + DataLine("0001", "\\A\\", "X.TXT") + DataLine("0001", Mark, "Y.TXT") +
                DataLine("0001", "\\B\\", "Z.TXT") + DataLine("0001", "\\A\\", "W.TXT"));
  EXPECT_TRUE(Holds(ProcessingRow(machine.video, 2), "Done!"));
  EXPECT_EQ(machine.sound.beeps(), 1);
}

TEST_F(CataloguingTest, SingleVolumeNotListedIsReportedAndTheRenameDropped) {
  const struct {
    std::string status;
    std::string shown;
  } cases[] = {
      // No end-of-tape test for a single volume: the first characters decide.
      {"Volume 9 Volume not found.", "Chained Volume. No Directory Available."},
      {"Tape holds no such volume here. Volume not found.",
       "Tape holds no such volume here. Volume not found."},
      {std::string(70, 'x'), std::string(55, 'x')},
  };
  for (const auto& c : cases) {
    // Each case has its own machine and session, so the keys, beeps and screens of one case cannot
    // count in the next.
    RecordingMachine m;
    m.programs.handler = [&](const std::vector<std::string>& argv, const std::string& out) {
      // The rename was asked for with Y, but it may only follow a volume that was added, so any
      // call of the label command fails the test.
      if (argv.at(1) == "label") ADD_FAILURE() << "renamed after a volume that was not added";
      WriteFile(out, NotListed(c.status));
      return 0;
    };
    screen::Session s(m);
    // The keys in order: Tape ID T1, Y for the rename, volume 9, Y at the tape prompt, and N as
    // the kept key that ends the program.
    m.keys.type("T1\rY9\rYN");
    ASSERT_EQ(testing_support::RunScripted([&] { return rk_ct::RunOn(s); }), 0);
    // The header is still the fresh one, so a volume that was not added has used up no KeyId.
    EXPECT_EQ(Catalogue().key, FreshKeyHeader);
    EXPECT_EQ(m.sound.beeps(), 1);
  }
  // The screen at the kept key, once.
  tape["9"] = NotListed("Tape holds no such volume here. Volume not found.");
  Request("T1", "Y", "9");
  machine.keys.type("Y");
  RunUntilWait();
  EXPECT_TRUE(Holds(RowText(machine.video, 18), "[ Volume 9 NOT added!. ]"));
  EXPECT_TRUE(Holds(ProcessingRow(machine.video, 2), "Tape holds no such volume here. Volume not found."));
  EXPECT_TRUE(Holds(RowText(machine.video, 21), "[ Press any key to continue. ]"));
}

// A listing that goes wrong, shown on the processing window with the key kept
// for the another-tape question.
TEST_F(CataloguingTest, ListingFailuresAreShownAndLeaveTheCatalogueAsItWas) {
  // Volume 1 is good in every case, so the failure comes in the middle of a whole-tape run and
  // must leave the finished volume alone.
  const std::string okVolume = Listed("1", {File("A.TXT", "\\A\\")});
  const struct {
    std::string name;
    std::string listing;
    std::string top;   // top border text
    std::string row2;  // what row 2 shows at the end
    std::vector<double> sleeps;
  } cases[] = {
      {"blank line before Waiting, reason found",
       "TAPE 1.0\r\n\r\nOther line\r\nInvalid drive folder\r\n",
       "[ Volume 2 NOT added! ]",
       "Invalid drive folder",
       {3}},
      {"no Waiting at all, no reason",
       "TAPE 1.0\r\nno tape here\r\n",
       "[ Volume 2 NOT added! ]",
       "RK Error. Searching TEMPFILE.LIB for more info...",
       {}},
      {"tape program error",
       Lines({"TAPE 1.0", "Waiting for tape...", "Error: drive not ready", ""}),
       "[ ERROR! Volume 2 NOT added! ]",
       "Error: drive not ready",
       {}},
      {"other status line", NotListed("Tape is blank."), "[ Volume 2 NOT added! ]", "Tape is blank.", {}},
      {"bad volume line",
       Listed("3", {File("B.TXT", "\\B\\")}),
       "[ Vol 2 NOT added! Bad Vol# returned. ]",
       "Volume number:  3",
       {}},
  };
  for (const auto& c : cases) {
    FreshCatalogue();
    RecordingMachine m;
    m.programs.handler = [&](const std::vector<std::string>& argv, const std::string& out) {
      // The fourth argument names the volume wanted. Volume 1 gets the good listing and any other
      // volume the faulty one; in the last case that listing says 3 when 2 was asked for.
      WriteFile(out, argv.at(3) == "/p/s/v=1" ? okVolume : c.listing);
      return 0;
    };
    screen::Session s(m);
    m.keys.type("T1\rNA\rY");
    // The script runs out of keys at the kept key, and the exception leaves the screen as it stood
    // there, so the failure window can be read.
    EXPECT_THROW(rk_ct::RunOn(s), platform::fake::ScriptExhausted);
    const Files afterVolume1 = Catalogue();
    EXPECT_EQ(afterVolume1.key, KeyHeader(48, 48, 48, 49) + KeyLine("0001", "T1", "1")) << c.name;
    EXPECT_FALSE(afterVolume1.keyTmp) << c.name;
    EXPECT_TRUE(Holds(RowText(m.video, 18), c.top)) << c.name << ": " << RowText(m.video, 18);
    EXPECT_TRUE(Holds(RowText(m.video, 20), c.row2)) << c.name << ": " << RowText(m.video, 20);
    EXPECT_TRUE(Holds(RowText(m.video, 21), "[ Press any key to continue. ]")) << c.name;
    // The pause of 3 seconds comes only in the case where a reason was found by searching the
    // listing; the other cases go straight to the key.
    EXPECT_EQ(m.time.sleeps, c.sleeps) << c.name;
    EXPECT_EQ(m.sound.beeps(), 1) << c.name;

    // N, kept at the failure, ends the program at the another-tape question.
    RecordingMachine again;
    // The copied handler still refers to okVolume and c, which both live until the end of this
    // pass of the loop.
    again.programs.handler = m.programs.handler;
    screen::Session s2(again);
    FreshCatalogue();
    again.keys.type("T1\rNA\rYN");
    EXPECT_EQ(testing_support::RunScripted([&] { return rk_ct::RunOn(s2); }), 0) << c.name;
    // The first run was broken off at the key and this one ended normally. Equal files show that
    // nothing is written to the catalogue after the failure.
    EXPECT_EQ(Catalogue(), afterVolume1) << c.name;
  }
}

// A listing whose body is broken stops the run with the error report; the
// volume being read leaves nothing behind, the ones before it stay.
TEST_F(CataloguingTest, BrokenListingBodyIsReportedAndTheVolumeUndone) {
  std::string longBody;  // more records than one write buffer holds
  std::vector<Entry> many;
  // Every file has a folder of its own, so no record is shortened to the mark and the volume's
  // data grows as large as it can.
  for (int i = 0; i < 40000; ++i)
    many.push_back(File("F" + std::to_string(i) + ".TXT", "\\D" + std::to_string(i) + "\\"));
  std::string manyWithoutEnd = Listed("2", many);
  // Takes off the end line and the two characters that end it, so the listing stops cleanly after
  // a whole line and only the missing end line can give it away.
  manyWithoutEnd.resize(manyWithoutEnd.size() - (EndLine.size() + 2));

  std::string withoutCreated = Lines(Head(""));
  withoutCreated += Lines({"Searching", VolumeLine("2"), "no date line"});
  const struct {
    std::string name;
    std::string listing;
  } cases[] = {
      {"ends before its end line", manyWithoutEnd},
      {"file line without a path",
       ListedLines("2", {EntryLine(File("A.TXT", "\\A\\")), Pad("NOPATH.TXT", 13) + "  1234"})},
      {"file line without a blank in 13 columns",
       Listed("2", {File("A.TXT", "\\A\\"), File("ABCDEFGHIJKLMN", "\\B\\")})},
      {"empty line among the entries", ListedLines("2", {EntryLine(File("A.TXT", "\\A\\")), ""})},
      {"ends before its creation line", withoutCreated},
      {"a quote in a file name", Listed("2", {File("A.TXT", "\\A\\"), File("B\"C.TXT", "\\A\\")})},
      {"nothing written by the tape program", ""},
  };
  const std::string volume1 = Listed("1", {File("A.TXT", "\\A\\")});
  for (const auto& c : cases) {
    FreshCatalogue();
    // A text no run would write, so finding it again proves that neither adding volume 1 nor
    // undoing volume 2 touched the key backup.
    WriteFile("spooldb.kbk", "backup of the key file");
    RecordingMachine m;
    m.programs.handler = [&](const std::vector<std::string>& argv, const std::string& out) {
      WriteFile(out, argv.at(3) == "/p/s/v=1" ? volume1 : c.listing);
      return 0;
    };
    screen::Session s(m);
    // The last ENTER closes the error report; without it the run would stop there, waiting for a
    // key.
    m.keys.type("T1\rNA\rY\r");
    EXPECT_EQ(testing_support::RunScripted([&] { return rk_ct::RunOn(s); }), 1) << c.name;
    EXPECT_EQ(s.RoutineName, "the Tape Catalog Routines.") << c.name;
    const Files after = Catalogue();
    EXPECT_EQ(after.key, KeyHeader(48, 48, 48, 49) + KeyLine("0001", "T1", "1")) << c.name;
    // Records already written for volume 2 must be gone. The header still says 0001, so the next
    // volume added gets 0002 and would otherwise take over the leftover records.
    EXPECT_EQ(after.dat, DataHeader + DataLine("0001", "\\A\\", "A.TXT")) << c.name;
    EXPECT_EQ(after.kbk, "backup of the key file") << c.name;
    EXPECT_FALSE(after.keyTmp) << c.name;
  }
}

TEST_F(CataloguingTest, SingleVolumeBodyErrorNamesTheSingleVolumeRoutine) {
  // The second name has 14 characters and fills the 13-column name field without a blank. The
  // error comes after A.TXT has been read, so there is a volume already begun to undo.
  tape["4"] = Listed("4", {File("A.TXT", "\\A\\"), File("ABCDEFGHIJKLMN", "\\B\\")});
  const Files before = Catalogue();
  Request("T1", "N", "4");
  machine.keys.type("Y");
  RunUntilWait();  // the report's ENTER wait
  EXPECT_TRUE(ScreenHas("WARNING! An Error has Occured in"));
  EXPECT_TRUE(ScreenHas("the Single Vol Catalog Routines."));
  EXPECT_EQ(Catalogue(), before);
}

TEST_F(CataloguingTest, NoAtTheTapePromptRunsNothing) {
  const Files before = Catalogue();
  Request("T1", "Y", "A");
  machine.keys.type("N");
  RunUntilWait();
  // The rename was asked for, yet N at the prompt stops both the search and the rename.
  EXPECT_TRUE(searches.empty());
  EXPECT_TRUE(labels.empty());
  EXPECT_EQ(Catalogue(), before);
  // The another-tape window stands over the tape prompt.
  EXPECT_TRUE(ScreenHas("Catalogue another Tape? (Y)/N"));
  EXPECT_TRUE(Holds(RowText(machine.video, 19), "Place tape T1 in drive."));
  EXPECT_EQ(session.RoutineName, "the Another Routine.");
}

TEST_F(CataloguingTest, LowMemoryWarnsBelowTheThresholdOnly) {
  const struct {
    long long bytes;
    bool warned;
  } cases[] = {{419999, true}, {420000, false}};
  for (const auto& c : cases) {
    RecordingMachine m;
    m.ram.bytes = c.bytes;
    screen::Session s(m);
    // The key is typed only when the warning will wait for it; otherwise it would land in the Tape
    // ID entry.
    if (c.warned) m.keys.type("k");
    EXPECT_THROW(rk_ct::RunOn(s), platform::fake::ScriptExhausted);
    EXPECT_EQ(Holds(RowText(m.video, 5), "[ Low Memory 419999 ]"), c.warned) << c.bytes;
    // The check above looks for one amount only. This one also makes sure that at 420000 no
    // warning appears with any other figure.
    EXPECT_EQ(Holds(RowText(m.video, 5), "Low Memory"), c.warned) << c.bytes;
    EXPECT_EQ(m.sound.beeps(), c.warned ? 1 : 0) << c.bytes;
    // After the key (or without the warning) the Tape ID is asked.
    EXPECT_TRUE(Holds(RowText(m.video, 10), "Enter Tape ID")) << c.bytes;
  }
  // No key is typed here, so the run stops with the warning window still open and its text can be
  // read.
  RecordingMachine m;
  m.ram.bytes = 1000;
  screen::Session s(m);
  EXPECT_THROW(rk_ct::RunOn(s), platform::fake::ScriptExhausted);
  EXPECT_TRUE(Holds(RowText(m.video, 9), "LOW MEMORY WARNING!"));
  EXPECT_TRUE(Holds(RowText(m.video, 11), "Available memory is low. TAPE.EXE may"));
  EXPECT_TRUE(Holds(RowText(m.video, 12), "not run adequately, if at all."));
  EXPECT_TRUE(Holds(RowText(m.video, 14), "Press any key to continue."));
}

TEST_F(CataloguingTest, AnotherTapeStartsOverFromTheStartScreen) {
  machine.ram.bytes = 100000;
  // The order of typing is the order of the questions: the warning's key has to come before the
  // answers that Request types.
  machine.keys.type("k");  // the low-memory warning
  Request("T1", "Y", "A");
  machine.keys.type("N\r");  // no at the tape prompt, ENTER (yes) for another tape
  machine.keys.type("k");    // the warning again
  RunUntilWait();
  // One beep for each warning, so the memory is tested again when the program starts over.
  EXPECT_EQ(machine.sound.beeps(), 2);
  // Windows left open by the first round would make this number larger.
  EXPECT_EQ(session.windows.WindowDepth(), 2);  // the title and the Tape ID entry
  EXPECT_FALSE(ScreenHas("Cataloguing Tape"));
  EXPECT_FALSE(ScreenHas("Catalogue another Tape?"));
  EXPECT_EQ(session.RoutineName, "the Tape Id Routines.");
}

TEST_F(CataloguingTest, MissingKeyFileIsReportedWhereItIsFirstRead) {
  std::filesystem::remove("spooldb.key");
  Request("T1", "N", "A");
  machine.keys.type("\r");
  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(machine.recorder.shown.size() > 0);
  // The routine name shows which step met the missing file: the check of the Tape ID, not the
  // start of the program.
  EXPECT_EQ(session.RoutineName, "the Check Tape ID Routines.");
}

}  // namespace
}  // namespace rk_ct_test
