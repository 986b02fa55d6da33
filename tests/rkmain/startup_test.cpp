/*
 * Drives the main program's start-up and shutdown with queued keys, then checks the screen, the
 * files on disk and the exit status. Keys are queued before the run that uses them, because a wait
 * with none left is where RunUntilWait stops, while Run goes through to the program's end.
 * CatalogueReady supplies a working set of files, which a test then spoils in one respect. A visit
 * to the closing window costs one more key, so scripts that run to the end carry a key for it.
 */
#include <sys/resource.h>

#include <csignal>

#include "tests/rkmain/rkmain_fixture.h"

namespace rkmain_test {
namespace {

TEST_F(MainProgramTest, FirstStartCreatesBothFilesAndTheBackups) {
  RunUntilWait();
  testing_support::ExpectGoldenScreen(machine.video, "rkmain_key_file_missing");
  // The key file must not appear until the question about it has been answered.
  EXPECT_FALSE(Exists("spooldb.key"));

  machine.keys.type("x");  // create the key file; then the data file is asked for
  RunUntilWait();
  testing_support::ExpectGoldenScreen(machine.video, "rkmain_data_file_missing");
}

TEST_F(MainProgramTest, FirstStartWritesExactlyTheHeaderLines) {
  // One key for each missing catalogue file, the key file being asked about first.
  machine.keys.type("xx");
  machine.keys.press(Keys::Esc);  // leave at the menu
  machine.keys.type(" ");         // the closing window's key
  ASSERT_EQ(Run(), 0);
  // Whole contents are compared, so a stray record or a different line ending fails too.
  EXPECT_EQ(ReadFile("spooldb.key"), KeyHeaderLine);
  EXPECT_EQ(ReadFile("spooldb.dat"), DataHeaderLine);
  // Each backup starts with a line of its own, not with a copy of the catalogue header.
  EXPECT_EQ(ReadFile("spooldb.kbk"), "\"Initialization of Key backup file.\"\r\n");
  EXPECT_EQ(ReadFile("spooldb.dbk"), "\"Initialization of Data backup file.\"\r\n");
  EXPECT_FALSE(Exists("rkrestor.bat"));
}

TEST_F(MainProgramTest, MainScreenWithTheMenu) {
  CatalogueReady();
  RunUntilWait();
  testing_support::ExpectGoldenScreen(machine.video, "rkmain_main_menu");
}

TEST_F(MainProgramTest, ClosingWindow) {
  CatalogueReady();
  // No key is queued for the closing window, so the run stops while it is still on the screen.
  machine.keys.press(Keys::Esc);
  RunUntilWait();
  testing_support::ExpectGoldenScreen(machine.video, "rkmain_closing_window");
  EXPECT_EQ(machine.video.cursorRow, 23);
  EXPECT_EQ(machine.video.cursorColumn, 45 + 32);
}

TEST_F(MainProgramTest, OnlyTheDataFileMissingLeavesTheKeyFileAlone) {
  // The record matters: with a bare header, a key file that was wrongly created anew would have
  // the same contents and the test would not notice.
  const std::string key = KeyHeaderLine + "\"0001\",\"T1\",\"1\",\"01-02-1994\",\"10:00:00\"\r\n";
  WriteFile("spooldb.key", key);
  // The keys answer the data file question, the menu and the closing window, in that order.
  machine.keys.type("x");
  machine.keys.press(Keys::Esc);
  machine.keys.type("x");
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(ReadFile("spooldb.key"), key);
  EXPECT_EQ(ReadFile("spooldb.dat"), DataHeaderLine);
}

TEST_F(MainProgramTest, QuitAtTheKeyFileQuestionCreatesNothing) {
  // The q ends the program at the first question, so the data file is never asked about, and
  // quitting there still counts as a normal end with status 0.
  machine.keys.type("q ");
  ASSERT_EQ(Run(), 0);
  EXPECT_FALSE(Exists("spooldb.key"));
  EXPECT_FALSE(Exists("spooldb.dat"));
  EXPECT_EQ(machine.keys.pending(), 0u);  // the closing window took the second key
}

// A catalogue file that cannot be created is reported on the missing-file
// window; one that was created but whose header line cannot be written, on
// the title window, since the missing-file window is closed by then.
TEST_F(MainProgramTest, CreationFailuresAreShownOnTheTopmostWindow) {
  // topRow is where the error text is expected and bottomRow where the exit text is: rows 11 and
  // 14 on the missing-file window, rows 4 and 7 on the title window.
  struct Case {
    bool keyFile;
    bool headerFails;  // created, but nothing can be written into it
    int topRow, bottomRow;
  };
  const Case cases[] = {
      {true, false, 11, 14}, {false, false, 11, 14}, {true, true, 4, 7}, {false, true, 4, 7}};
  for (const Case& c : cases) {
    // Both files are put back for each case, so that only the one removed below is missing.
    CatalogueReady();
    const std::string name = c.keyFile ? "spooldb.key" : "spooldb.dat";
    std::filesystem::remove(name);
    // A link into a folder that does not exist cannot be opened or created.
    if (!c.headerFails) std::filesystem::create_symlink("no-such-folder/file", name);
    // The size limit belongs to the whole process, so the old value is kept to be put back after
    // the run.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    if (c.headerFails) {
      // A write beyond the limit raises SIGXFSZ, which would kill the test process by default.
      // When it is ignored, the write fails with an error that the program can report. Creating an
      // empty file still works under a limit of 0, which is what separates this case from the
      // link.
      signal(SIGXFSZ, SIG_IGN);
      rlimit none = saved;
      // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft
      // one again.
      none.rlim_cur = 0;
      setrlimit(RLIMIT_FSIZE, &none);
    }
    machine.keys.type("x");
    RunUntilWait();
    // Restored before the checks, so that nothing the test itself writes to a file meets the zero
    // limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    const std::string what = c.keyFile ? "Key" : "Data";
    EXPECT_NE(RowText(machine.video, c.topRow).find("[ ERROR! Can't create " + what + " file. ]"),
              std::string::npos)
        << what << (c.headerFails ? " header" : " creation");
    EXPECT_NE(RowText(machine.video, c.bottomRow).find("[ Press any key to exit program. ]"),
              std::string::npos)
        << what << (c.headerFails ? " header" : " creation");
    // The question is still visible only if the missing-file window was open when the error came,
    // that is, when creation itself failed.
    EXPECT_EQ(ScreenHas("Press any key to create a new one, or Q to quit."), !c.headerFails) << what;
    // Removes the link itself or the empty file. A dangling link left here would stop the next
    // CatalogueReady from writing that name.
    std::filesystem::remove(name);
  }
}

TEST_F(MainProgramTest, WrongVersionIsRefusedAndLeftUntouched) {
  // Each variant differs from the accepted header in one small way: a lower-case first letter, a
  // space before the closing quote, a space after the V. The comparison is therefore exact in case
  // and spacing.
  const std::string variants[] = {
      "\"reelkeep V1.3 Catalogue of backup tapes\"\r\n",
      "\"Reelkeep V1.3 Catalogue of backup tapes \"\r\n",
      "\"Reelkeep V 1.3 Catalogue of backup tapes\"\r\n",
  };
  for (const std::string& header : variants) {
    CatalogueReady();
    WriteFile("spooldb.dat", header);
    RunUntilWait();
    EXPECT_TRUE(ScreenHas("Data file is incorrect version.")) << header;
    EXPECT_TRUE(ScreenHas("Press any key to Quit.")) << header;
    machine.keys.type("xx");
    // A refused version is an orderly exit with status 0, unlike the error report, which ends with
    // 1.
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(ReadFile("spooldb.dat"), header);
    EXPECT_EQ(ReadFile("spooldb.key"), KeyHeaderLine);
  }
}

// A deletion that was stopped after its commit point is finished at start:
// its intent names the renames, of which the first was done.
TEST_F(MainProgramTest, AStartFinishesAChangeThatWasCommitted) {
  // Builds the folder as an interruption after the first rename would leave it: dat.tmp is gone,
  // the other three temporary files wait.
  CatalogueReady();
  const std::string oldKey = KeyHeaderLine + "\"0001\",\"T1\",\"1\",\"01-02-1994\",\"10:00:00\"\r\n";
  const std::string oldData = DataHeaderLine + "\"0001\",\"\\A\\\",\"X.TXT\"\r\n";
  const std::string newKey = KeyHeaderLine, newData = DataHeaderLine;
  WriteFile("spooldb.key", oldKey);
  WriteFile("spooldb.dat", newData);  // dat.tmp already renamed
  WriteFile("key.tmp", newKey);
  WriteFile("kbk.tmp", oldKey);
  WriteFile("dbk.tmp", oldData);
  // Each line pairs a temporary file with its final name, and the last line gives the number of
  // pairs, here 4. The first pair has no source file any more, which must count as done and not as
  // a failure.
  WriteFile("spooldb.cmt",
            "\"dat.tmp\",\"spooldb.dat\"\r\n\"key.tmp\",\"spooldb.key\"\r\n\"kbk.tmp\",\"spooldb.kbk\"\r\n"
            "\"dbk.tmp\",\"spooldb.dbk\"\r\n\"end\",4\r\n");
  machine.keys.press(Keys::Esc);
  machine.keys.type("x");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(ReadFile("spooldb.key"), newKey);
  EXPECT_EQ(ReadFile("spooldb.dat"), newData);
  // The backups receive the state from before the deletion, with the record that the new files no
  // longer have.
  EXPECT_EQ(ReadFile("spooldb.kbk"), oldKey);
  EXPECT_EQ(ReadFile("spooldb.dbk"), oldData);
  // The intent must go as well, or the next start would find a finished change still pending.
  for (const char* left : {"key.tmp", "kbk.tmp", "dbk.tmp", "spooldb.cmt"})
    EXPECT_FALSE(Exists(left)) << left;
}

TEST_F(MainProgramTest, AnyKeyFileIdTextIsAccepted) {
  CatalogueReady();
  // The key file's first line is not compared with the expected header, whereas the data file's
  // is.
  WriteFile("spooldb.key", "\"anything at all\",1,2,3,4\r\n");
  machine.keys.press(Keys::Esc);
  machine.keys.type("x");
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(ScreenHas("WARNING!"));
}

TEST_F(MainProgramTest, EmptyKeyFileGivesTheErrorReportThatOnlyEnterEnds) {
  CatalogueReady();
  // An empty file differs from one with a strange text: there is no item to read, and that ends in
  // the error report.
  WriteFile("spooldb.key", "");
  machine.keys.type("abc");  // keys other than ENTER do not end the report
  RunUntilWait();
  EXPECT_TRUE(ScreenHas("WARNING! An Error has Occured in"));
  EXPECT_TRUE(ScreenHas("the File Verification"));
  EXPECT_TRUE(ScreenHas("Press Any Key to Exit Program."));
  EXPECT_EQ(machine.sound.beeps(), 1);
  machine.keys.type("abc");
  machine.keys.press(Keys::Enter);
  machine.keys.type("x");  // the closing window
  // The report makes the exit status 1, though the closing window still follows it.
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(machine.keys.pending(), 0u);
}

TEST_F(MainProgramTest, MissingBackupsAreMadeSilentlyAndPresentOnesKept) {
  CatalogueReady();
  std::filesystem::remove("spooldb.kbk");
  // Contents that no start would write show that an existing backup is neither checked nor
  // replaced.
  WriteFile("spooldb.dbk", "whatever it holds");
  machine.keys.press(Keys::Esc);
  machine.keys.type("x");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(ReadFile("spooldb.kbk"), "\"Initialization of Key backup file.\"\r\n");
  EXPECT_EQ(ReadFile("spooldb.dbk"), "whatever it holds");
}

TEST_F(MainProgramTest, MissingTapeProgramWarnsAndGoesOn) {
  CatalogueReady();
  // A path inside the scratch folder that nothing has created, so the lookup must fail on any
  // computer.
  machine.config.values["RK_TAPE"] = (scratch.path() / "no-such-tape").string();
  RunUntilWait();
  EXPECT_TRUE(ScreenHas("Warning! Can not find TAPE.EXE program!"));
  EXPECT_TRUE(ScreenHas("Press any key to continue, or Q to quit."));
  machine.keys.type("x");  // go on: the main screen and menu
  RunUntilWait();
  EXPECT_TRUE(ScreenHas("Catalogue a Tape"));
  // The warning has to be taken off the screen before the menu is used.
  EXPECT_FALSE(ScreenHas("Warning! Can not find"));
  machine.keys.type("Q ");
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(ScreenHas("Catalogue a Tape"));
}

}  // namespace
}  // namespace rkmain_test
