// The automatic catalogue program run as a timer or a script runs it: the
// real program with standard input from /dev/null and its output in files.
// Each case is run twice over the same listings, once here on the fake
// machine as a person at a terminal would see it and once as that program,
// and both must leave the same catalogue bytes and end with the same status.
// Without a terminal there is nothing on standard output; standard error
// holds the events of the run, one line each, in the screen's own words.
#include <cstdlib>

#include "tests/rk_ac/rk_ac_fixture.h"

namespace rk_ac_test {
namespace {

const std::string Seeded = KeyHeader(50) + KeyLine("0001", "TAPE01", "1") + KeyLine("0002", "TAPE01", "3");
const std::string SeededData =
    DataHeader + DataLine("0001", "\\OLD\\", "A.TXT") + DataLine("0002", "\\OLD\\", "C.TXT");

using testing_support::SplitLines;

class UnattendedTest : public AutoCatalogueTest {
 protected:
  struct RealRun {
    int status;
    std::string out, err;
  };
  RealRun RunProgram(const std::string& tail, const std::string& tapeProgram,
                     const std::string& options = "", const std::filesystem::path& folder = ".") {
    const std::string out = (scratch.path() / "listings" / "stdout").string();
    const std::string err = (scratch.path() / "listings" / "stderr").string();
    const std::string command = "cd '" + folder.string() + "' && RK_TAPE='" + tapeProgram + "' '" RK_AC_PROGRAM
                                "' " + options + " " + tail +
                                " < /dev/null > '" + out + "' 2> '" + err + "'";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status)) << command;
    return {WEXITSTATUS(status), ReadFile(out), ReadFile(err)};
  }
};

TEST_F(UnattendedTest, WithoutATerminalTheCatalogueIsTheSameAndTheEventsAreLinesOnStandardError) {
  std::vector<Entry> many;
  for (int i = 0; i < 300; ++i) many.push_back(File("F" + std::to_string(i) + ".TXT", "\\D\\"));
  std::string withoutEnd = Listed("2", many);
  withoutEnd.resize(withoutEnd.size() - (EndLine.size() + 2));
  const struct {
    std::string name, tail;
    std::map<std::string, std::string> listings;
    bool seeded;
    std::string keys;  // what the person at the terminal presses
    int status;
    std::vector<std::string> events;
  } cases[] = {
      {"a whole tape",
       "/TAPE01",
       {{"1", Listed("1", {File("X.TXT", "\\A\\"), File("Y.TXT", "\\A\\")})},
        {"2", Listed("2", {Dir("EMPTY")}, "12-21-2026")},
        {"3", Listed("3", {File("W.TXT", "\\C\\D\\")})}},
       false,
       "",
       rk_ac::Catalogued,
       {"Cataloguing Tape TAPE01.", "Cataloguing A", "Volume 1 successfully catalogued.",
        "Volume 2 successfully catalogued.", "Volume 3 successfully catalogued.",
        "[ Volume 4 does NOT exist. ]", "Finished!", "Volumes catalogued: 3, not added: 0, not reached: 0."}},
      {"volumes catalogued before are replaced",
       "=1-3 /TAPE01",
       {{"1", Listed("1", {File("N.TXT", "\\NEW\\")})},
        {"2", Listed("2", {})},
        {"3", Listed("3", {File("M.TXT", "\\NEW\\")})}},
       true,
       "",
       rk_ac::Catalogued,
       {"Cataloguing Tape TAPE01.", "Cataloguing 1-3",
        "TAPE01 Tape ID already catalogued. Deleteing  1 volume.", "Catalogue of TAPE01 deleted.",
        "TAPE01 Tape ID already catalogued. Deleteing  3 volume.", "Catalogue of TAPE01 deleted.",
        "Volume 1 successfully catalogued.", "Volume 2 successfully catalogued.",
        "Volume 3 successfully catalogued.", "Volumes catalogued: 3, not added: 0, not reached: 0."}},
      {"an error line from the tape program",
       "=1-3 /TAPE01",
       {{"1", Listed("1", {File("N.TXT", "\\NEW\\")})},
        {"2", Lines({"TAPE 1.0", "Waiting for tape...", "Error: volume 2 is damaged", ""})}},
       true,
       "k",
       rk_ac::NotCatalogued,
       {"Cataloguing Tape TAPE01.", "Cataloguing 1-3",
        "TAPE01 Tape ID already catalogued. Deleteing  1 volume.", "Catalogue of TAPE01 deleted.",
        "TAPE01 Tape ID already catalogued. Deleteing  3 volume.", "Catalogue of TAPE01 deleted.",
        "Volume 1 successfully catalogued.", "[ ERROR! Volume 2 NOT added! ]", "Error: volume 2 is damaged",
        "Volumes catalogued: 1, not added: 1, not reached: 1 (volumes 3 to 3)."}},
      {"a listing that stops before its end",
       "/T1",
       {{"1", Listed("1", {File("A.TXT", "\\A\\")})}, {"2", withoutEnd}},
       false,
       "\r",
       rk_ac::ErrorReported,
       {"Cataloguing Tape T1.", "Cataloguing A", "Volume 1 successfully catalogued.",
        "WARNING! An Error has Occured in the All Vol Catalog Routines.",
        "read past the end of tempfile.lib"}},
      {"no \"/\" after the \"=\"",
       "=3",
       {},
       false,
       "\r",
       rk_ac::ErrorReported,
       {"WARNING! An Error has Occured in the Parameter edits.", "no volume part between \"=\" and \"/\""}},
  };
  for (const auto& c : cases) {
    const auto start = [&] {
      std::filesystem::remove("tempfile.lib");
      WriteFile("spooldb.key", c.seeded ? Seeded : KeyHeader(48));
      WriteFile("spooldb.dat", c.seeded ? SeededData : DataHeader);
      WriteFile("spooldb.kbk", "\"Initialization of Key backup file.\"\r\n");
      WriteFile("spooldb.dbk", "\"Initialization of Data backup file.\"\r\n");
    };
    Restart();
    tape = c.listings;
    start();
    machine->keys.type(c.keys);
    EXPECT_EQ(Run(c.tail), c.status) << c.name;
    const Files atTerminal = Catalogue();
    EXPECT_EQ(machine->keys.pending(), 0u) << c.name;

    start();
    const RealRun real = RunProgram(c.tail, WriteTapeProgram());
    EXPECT_EQ(real.status, c.status) << c.name;
    EXPECT_EQ(Catalogue(), atTerminal) << c.name;
    EXPECT_EQ(real.out, "") << c.name;
    EXPECT_EQ(SplitLines(real.err), c.events) << c.name << "\n" << real.err;
    // The fake machine keeps the same account of the run.
    EXPECT_EQ(machine->log.lines, c.events) << c.name;
    std::filesystem::remove_all(scratch.path() / "listings");
  }
}

// Without a terminal nobody reads a screen about a command line: what the
// run could not do as asked is refused in one line before the catalogue is
// looked at, in a folder with a catalogue and in one without.
TEST_F(UnattendedTest, CommandLinesThatCannotRunAsAskedAreRefusedBeforeTheCatalogueIsTouched) {
  const struct {
    std::string tail, message;
  } cases[] = {
      {"=5-2 /T", "rk_ac: the range 5-2 treats no volume: its first volume is above its last"},
      {"=0 /T", "rk_ac: volume 0 is not a number from 1 to 256"},
      {"=abc /T", "rk_ac: volume abc is not a number from 1 to 256"},
      {"=300 /T", "rk_ac: volume 300 is not a number from 1 to 256"},
      {"=1-257 /T", "rk_ac: volume 257 is not a number from 1 to 256"},
      {"=2.5 /T", "rk_ac: volume 2.5 is not a number from 1 to 256"},
      {"=3X /T", "rk_ac: volume 3X is not a number from 1 to 256"},
      {"=3- /T", "rk_ac: the range 3- has no last volume"},
      {"=-3 /T", "rk_ac: the range -3 has no first volume"},
      {"/MYTAPE6 extra", "rk_ac: words after the Tape ID MYTAPE6: extra"},
      {"=3 /", "rk_ac: no Tape ID: rk_ac [=VOLUMES] /TAPEID"},
      {"", "rk_ac: no Tape ID: rk_ac [=VOLUMES] /TAPEID"},
      {"/ABCDEFGHI", "rk_ac: the Tape ID ABCDEFGHI is longer than 8 characters"},
      {"/T\xc3\x84PE", "rk_ac: the Tape ID T??PE holds a character that is not printable ASCII"},
  };
  WriteFile("spooldb.key", Seeded);
  WriteFile("spooldb.dat", SeededData);
  const Files before = Catalogue();
  const std::string program = WriteTapeProgram();
  const std::filesystem::path empty = scratch.path() / "empty";
  std::filesystem::create_directories(empty);
  for (const auto& c : cases) {
    const std::string tail = "'" + c.tail + "'";
    const RealRun real = RunProgram(c.tail.empty() ? "" : tail, program);
    EXPECT_EQ(real.status, rk_ac::NotCatalogued) << c.tail;
    EXPECT_EQ(real.err, c.message + "\n") << c.tail;
    EXPECT_EQ(Catalogue(), before) << c.tail;
    EXPECT_FALSE(Exists("tempfile.lib")) << c.tail;

    const RealRun elsewhere = RunProgram(c.tail.empty() ? "" : tail, program, "", empty);
    EXPECT_EQ(elsewhere.status, rk_ac::NotCatalogued) << c.tail;
    EXPECT_TRUE(std::filesystem::is_empty(empty)) << c.tail;
  }
}

// A damaged volume in the middle of the tape: --keep-going catalogues the
// volumes after it, the damaged volume keeps its earlier entries, and the
// run's last line tells what was not added; without it the run ends there.
TEST_F(UnattendedTest, KeepGoingCataloguesTheVolumesAfterOneThatCannotBeAdded) {
  const std::map<std::string, std::string> listings = {
      {"1", Listed("1", {File("N.TXT", "\\NEW\\")})},
      {"2", Lines({"TAPE 1.0", "Waiting for tape...", "Error: volume 2 is damaged", ""})},
      {"3", Listed("3", {File("M.TXT", "\\NEW\\")})}};
  // Volumes 1 and 2 were catalogued before.
  const std::string earlier = KeyHeader(50) + KeyLine("0001", "TAPE01", "1") + KeyLine("0002", "TAPE01", "2");
  const struct {
    std::string options;
    std::vector<std::string> keyLines;  // after the header
    std::string lastEvent;
  } cases[] = {
      {"--keep-going",
       {KeyLine("0002", "TAPE01", "2"), KeyLine("0003", "TAPE01", "1"), KeyLine("0004", "TAPE01", "3")},
       "Volumes catalogued: 2, not added: 1, not reached: 0."},
      {"",
       {KeyLine("0002", "TAPE01", "2"), KeyLine("0003", "TAPE01", "1")},
       "Volumes catalogued: 1, not added: 1, not reached: 254 (volumes 3 to 256)."},
  };
  for (const auto& c : cases) {
    tape = listings;
    WriteFile("spooldb.key", earlier);
    WriteFile("spooldb.dat", DataHeader + DataLine("0001", "\\OLD\\", "A.TXT") +
                                 DataLine("0002", "\\OLD\\", "B.TXT"));
    const RealRun real = RunProgram("/TAPE01", WriteTapeProgram(), c.options);
    EXPECT_EQ(real.status, rk_ac::NotCatalogued) << c.options;
    const std::vector<std::string> events = SplitLines(real.err);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), c.lastEvent) << real.err;
    std::string keys;
    for (const std::string& line : c.keyLines) keys += line;
    // KeyLine's volume date and time are the fixture's.
    EXPECT_EQ(ReadFile("spooldb.key").substr(ReadFile("spooldb.key").find("\r\n") + 2), keys)
        << c.options << "\n" << real.err;
    std::filesystem::remove_all(scratch.path() / "listings");
  }
}

// A tape of 258 volumes: a catalogue holds 256 of them, and the run says how
// many it left out.
TEST_F(UnattendedTest, VolumesPast256AreCountedAndTold) {
  for (int v = 1; v <= 258; ++v) tape[std::to_string(v)] = Listed(std::to_string(v), {File("A.TXT", "\\")});
  const RealRun real = RunProgram("/BIG", WriteTapeProgram());
  EXPECT_EQ(real.status, rk_ac::Catalogued);
  const std::vector<std::string> events = SplitLines(real.err);
  ASSERT_GE(events.size(), 3u) << real.err;
  EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
            (std::vector<std::string>{
                "Volume 256 successfully catalogued.",
                "Left out: 2 volume(s) past volume 256; a catalogue holds volumes 1 to 256 of a tape.",
                "Volumes catalogued: 256, not added: 0, not reached: 0."}));
  EXPECT_NE(ReadFile("spooldb.key").find("\"BIG\",\"256\""), std::string::npos);
  EXPECT_EQ(ReadFile("spooldb.key").find("\"BIG\",\"257\""), std::string::npos);
}

}  // namespace
}  // namespace rk_ac_test
