// Replacing a tape's earlier entries loses nothing: each volume's entries go
// out in the commit that brings its new listing in, the volumes the tape no
// longer has go out at the end of the tape, and a run that fails (no tape, a
// damaged listing, a wrong tape, a kill) leaves every volume it did not
// catalogue again as it was. And one writer at a time.
#include <sys/wait.h>
#include <unistd.h>

#include "catalogue/store/recovery.h"
#include "tests/rk_ac/rk_ac_fixture.h"

namespace rk_ac_test {
namespace {

const std::string Seeded = KeyHeader(51) + KeyLine("0001", "TAPE01", "1") + KeyLine("0002", "TAPE01", "2") +
                           KeyLine("0003", "TAPE01", "3");
const std::string SeededData = DataHeader + DataLine("0001", "\\ONE\\", "A.TXT") +
                               DataLine("0002", "\\TWO\\", "B.TXT") + DataLine("0002", Mark, "C.TXT") +
                               DataLine("0003", "\\THREE\\", "D.TXT");
const std::string Volume1Added = DataLine("0004", "\\NEW\\", "N.TXT");

class ReplacingTest : public AutoCatalogueTest {
 protected:
  void Seed() {
    WriteFile("spooldb.key", Seeded);
    WriteFile("spooldb.dat", SeededData);
  }
};

TEST_F(ReplacingTest, AFailedRunKeepsTheEntriesOfEveryVolumeNotCataloguedAgain) {
  std::string broken = Listed("2", {File("X.TXT", "\\X\\"), File("Y.TXT", "\\X\\")});
  broken.resize(broken.size() - (EndLine.size() + 2));
  const std::string noTape = Lines({"TAPE 1.0", "Waiting for tape...", "Error: no tape in drive", ""});
  const struct {
    std::string name;
    std::map<std::string, std::string> listings;
    int status;
    bool volume1Replaced;
  } cases[] = {
      {"no tape in the drive", {{"1", noTape}, {"2", noTape}}, rk_ac::NotCatalogued, false},
      {"another tape (a wrong volume number)",
       {{"1", Listed("5", {File("Z.TXT", "\\Z\\")})}},
       rk_ac::NotCatalogued,
       false},
      {"a damaged listing of volume 2",
       {{"1", Listed("1", {File("N.TXT", "\\NEW\\")})}, {"2", broken}},
       rk_ac::ErrorReported,
       true},
      {"an error line for volume 2",
       {{"1", Listed("1", {File("N.TXT", "\\NEW\\")})}, {"2", noTape}},
       rk_ac::NotCatalogued,
       true},
  };
  for (const auto& c : cases) {
    Restart();
    Seed();
    const Files before = Catalogue();
    tape = c.listings;
    machine->keys.type("\r");
    EXPECT_EQ(Run("/TAPE01"), c.status) << c.name;
    // The deletion texts are shown as before.
    EXPECT_TRUE(ShownAtSomePoint("Catalogue of TAPE01 deleted.")) << c.name;
    const Files after = Catalogue();
    if (!c.volume1Replaced) {
      EXPECT_EQ(after, before) << c.name;
      continue;
    }
    EXPECT_EQ(after.key, KeyHeader(52) + KeyLine("0002", "TAPE01", "2") + KeyLine("0003", "TAPE01", "3") +
                             KeyLine("0004", "TAPE01", "1"))
        << c.name;
    EXPECT_EQ(after.dat, DataHeader + DataLine("0002", "\\TWO\\", "B.TXT") + DataLine("0002", Mark, "C.TXT") +
                             DataLine("0003", "\\THREE\\", "D.TXT") + Volume1Added)
        << c.name;
    EXPECT_EQ(after.kbk, before.key) << c.name;
    EXPECT_EQ(after.dbk, before.dat) << c.name;
    EXPECT_FALSE(after.keyTmp || after.datTmp) << c.name;
  }
}

// A kill while volume 2 is being read: the run ends there, and the next
// start finds volume 1 replaced and volumes 2 and 3 as they were.
TEST_F(ReplacingTest, AKillWhileTheTapeIsReadKeepsTheVolumesNotReached) {
  Seed();
  tape["1"] = Listed("1", {File("N.TXT", "\\NEW\\")});
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    machine->programs.handler = [this](const std::vector<std::string>& argv, const std::string& out) {
      if (argv.at(3) == "/p/s/v=2") _exit(9);
      return TapeProgram(argv, out);
    };
    Run("/TAPE01");
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
  catalogue::Recover();
  const Files after = Catalogue();
  EXPECT_EQ(after.key, KeyHeader(52) + KeyLine("0002", "TAPE01", "2") + KeyLine("0003", "TAPE01", "3") +
                           KeyLine("0004", "TAPE01", "1"));
  EXPECT_EQ(after.dat, DataHeader + DataLine("0002", "\\TWO\\", "B.TXT") + DataLine("0002", Mark, "C.TXT") +
                           DataLine("0003", "\\THREE\\", "D.TXT") + Volume1Added);
}

// A tape catalogued again with one earlier volume among new ones: the new
// volume 1 is appended first, then volume 2 replaced. The backups are the
// catalogue before the run (as it was before volume 1 went in), not before
// the replacement: putting them back undoes the whole run.
TEST_F(ReplacingTest, TheBackupsAfterAManyVolumeRunAreTheCatalogueBeforeIt) {
  WriteFile("spooldb.key", KeyHeader(49) + KeyLine("0001", "TAPE01", "2"));
  WriteFile("spooldb.dat", DataHeader + DataLine("0001", "\\TWO\\", "B.TXT"));
  const Files before = Catalogue();
  tape["1"] = Listed("1", {File("N.TXT", "\\NEW\\")});
  tape["2"] = Listed("2", {File("M.TXT", "\\NEW\\")});
  EXPECT_EQ(Run("=1-2 /TAPE01"), rk_ac::Catalogued);
  const Files after = Catalogue();
  EXPECT_EQ(after.key, KeyHeader(51) + KeyLine("0002", "TAPE01", "1") + KeyLine("0003", "TAPE01", "2"));
  EXPECT_EQ(after.kbk, before.key);
  EXPECT_EQ(after.dbk, before.dat);
}

TEST_F(ReplacingTest, AtTheEndOfTheTapeTheVolumesItNoLongerHasGo) {
  Seed();
  const Files before = Catalogue();
  tape["1"] = Listed("1", {File("N.TXT", "\\NEW\\")});
  EXPECT_EQ(Run("/TAPE01"), rk_ac::Catalogued);
  const Files after = Catalogue();
  EXPECT_EQ(after.key, KeyHeader(52) + KeyLine("0004", "TAPE01", "1"));
  EXPECT_EQ(after.dat, DataHeader + Volume1Added);
  // The backups are the pair from before the run: putting them back undoes
  // the replacement and both deletions.
  EXPECT_EQ(after.kbk, before.key);
  EXPECT_EQ(after.dbk, before.dat);
  EXPECT_TRUE(ShownAtSomePoint("Finished!"));
}

// Another writer holds the catalogue. Unattended, the run waits at most the
// time set and then gives up, telling so, without running the tape program;
// at a terminal it shows a window and waits until the other one is done.
TEST_F(ReplacingTest, ASecondWriterWaitsForTheFirst) {
  Seed();
  tape["1"] = Listed("1", {File("N.TXT", "\\NEW\\")});
  const Files before = Catalogue();
  auto other = std::make_unique<catalogue::WriterLock>();
  ASSERT_TRUE(other->TryAcquire());

  machine->personAtTerminal = false;
  machine->config.values["RK_LOCK_WAIT"] = "1";
  EXPECT_EQ(Run("=1 /TAPE01"), rk_ac::CatalogueBusy);
  EXPECT_EQ(Catalogue(), before);
  EXPECT_TRUE(searches.empty());
  ASSERT_GE(machine->log.lines.size(), 2u);
  EXPECT_EQ(machine->log.lines.end()[-2],
            "The catalogue is in use by another program. Waiting for it to finish...");
  EXPECT_EQ(machine->log.lines.back(),
            "The catalogue is in use by another program. Gave up after 1 seconds.");

  Restart();
  // The other writer ends after the third second of waiting.
  int sleepsWhileHeld = 0;
  machine->time.onSleep = [&] {
    if (other && RowText(machine->video, 12).find("in use by another") != std::string::npos &&
        ++sleepsWhileHeld == 3)
      other.reset();
  };
  EXPECT_EQ(Run("=1 /TAPE01"), rk_ac::Catalogued);
  EXPECT_EQ(sleepsWhileHeld, 3);
  const std::optional<platform::Video> waiting =
      FirstShownWith("The catalogue is in use by another program.");
  ASSERT_TRUE(waiting);
  EXPECT_NE(RowText(*waiting, 13).find("Waiting for it to finish..."), std::string::npos);
  EXPECT_EQ(searches, std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace rk_ac_test
