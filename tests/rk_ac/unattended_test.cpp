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

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

class UnattendedTest : public AutoCatalogueTest {
 protected:
  struct RealRun {
    int status;
    std::string out, err;
  };
  RealRun RunProgram(const std::string& tail, const std::string& tapeProgram,
                     const std::string& options = "") {
    const std::string out = (scratch.path() / "listings" / "stdout").string();
    const std::string err = (scratch.path() / "listings" / "stderr").string();
    const std::string command = "RK_TAPE='" + tapeProgram + "' '" RK_AC_PROGRAM "' " + options + " " + tail +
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
        "[ Volume 4 does NOT exist. ]", "Finished!"}},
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
        "Volume 3 successfully catalogued."}},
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
        "Volume 1 successfully catalogued.", "[ ERROR! Volume 2 NOT added! ]", "Error: volume 2 is damaged"}},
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
      {"an empty Tape ID", "=3 /", {}, false, "k", rk_ac::NotCatalogued, {"No Tape ID Found. Aborting..."}},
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

}  // namespace
}  // namespace rk_ac_test
