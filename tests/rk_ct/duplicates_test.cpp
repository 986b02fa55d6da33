// Replacing earlier entries of the tape or volumes being catalogued.
#include "tests/rk_ct/rk_ct_fixture.h"

namespace rk_ct_test {
namespace {

// One seeded catalogue entry: it becomes a single key line, plus one data line for each record,
// all tied together by keyId. An empty record list gives a key line with no data behind it.
struct Volume {
  std::string keyId, tape, volume;
  std::vector<std::pair<std::string, std::string>> records;  // path field, name
};

// Each test seeds the two catalogue files, scripts the answers to the program's questions, runs
// it, and compares the files left behind, backups included. The keys must be queued in the order
// the program asks, since a missing one stops the run at that question and a spare one would
// answer the next.
class DuplicatesTest : public CatalogueProgramTest {
 protected:
  // A catalogue of these volumes, with the counter at the last KeyId.
  void Seed(const std::vector<Volume>& volumes, int lastDigit) {
    // The counter is given as character codes: 48 is '0', so a lastDigit of 53 makes it 0005. It
    // should match the highest KeyId seeded, or new entries would not continue from there.
    std::string key = KeyHeader(48, 48, 48, lastDigit), dat = DataHeader;
    for (const Volume& v : volumes) {
      key += KeyLine(v.keyId, v.tape, v.volume);
      for (const auto& [path, name] : v.records) dat += DataLine(v.keyId, path, name);
    }
    WriteFile("spooldb.key", key);
    WriteFile("spooldb.dat", dat);
  }
  // The progress texts of the deleting window (row 19), in order.
  std::vector<std::string> Progress() const {
    std::vector<std::string> texts;
    // Row 19 also shows the background pattern and the questions, such as the tape prompt, so
    // those rows and the blank ones are dropped to leave only progress texts.
    for (const std::string& row : RowHistory(19, 11, 69))
      if (!row.empty() && row.find('\xB2') == std::string::npos && row.find("(Y)/N") == std::string::npos)
        texts.push_back(row);
    return texts;
  }
};

const Volume T1v1{"0001", "T1", "1", {{"\\A\\", "A1.TXT"}, {Mark, "A2.TXT"}}};
const Volume T1v2{"0002", "T1", "2", {{"\\B\\", "B1.TXT"}}};
const Volume T2v1{"0003", "T2", "1", {{"\\A\\", "C1.TXT"}}};
// A key without data records, which deletion must still find and count.
const Volume T1v5{"0004", "T1", "5", {}};
// Differs from T1v1 only in the case of the Tape ID, and counts as another tape.
const Volume t1v1{"0005", "t1", "1", {{"\\D\\", "D1.TXT"}}};

TEST_F(DuplicatesTest, WholeTapeDeletesEveryVolumeOfTheTapeAfterOneQuestion) {
  // Three of the five entries belong to T1: KeyIds 0001, 0002 and 0004. That is the "Found  3
  // keys" expected below, while 0003 and 0005 remain.
  Seed({T1v1, T1v2, T2v1, T1v5, t1v1}, 53);
  const Files before = Catalogue();
  Request("T1", "N", "A");
  machine.keys.type("Y");   // delete existing entries
  machine.keys.type("k");   // "[ Press any key to continue. ]"
  machine.keys.type("NN");  // no at the tape prompt, no other tape
  EXPECT_EQ(Run(), 0);

  EXPECT_EQ(Progress(),
            (std::vector<std::string>{"Working (getting keys)...", "Found  3 keys. Deleting key records...",
                                      "Keys deleted. Compacting data records...",
                                      "Data records deleted. Cleaning up...", "Catalogue of T1 deleted."}));
  const Files after = Catalogue();
  // The header line is kept: KeyIds are never handed out again.
  EXPECT_EQ(after.key, KeyHeader(48, 48, 48, 53) + KeyLine("0003", "T2", "1") + KeyLine("0005", "t1", "1"));
  EXPECT_EQ(after.dat,
            DataHeader + DataLine("0003", "\\A\\", "C1.TXT") + DataLine("0005", "\\D\\", "D1.TXT"));
  EXPECT_EQ(after.kbk, before.key);
  EXPECT_EQ(after.dbk, before.dat);
  EXPECT_FALSE(after.keyTmp || after.datTmp);
  EXPECT_TRUE(searches.empty());
}

// Of the range 1-3 only volumes 1 and 3 are catalogued for T1, so there are two questions, not
// three. T2 has a volume 2, which must neither raise a question nor be deleted.
TEST_F(DuplicatesTest, RangeAsksForEachCataloguedVolumeAndCommitsEachDeletion) {
  const Volume T1v3{"0004", "T1", "3", {{"\\E\\", "E1.TXT"}}};
  const Volume T2v2{"0005", "T2", "2", {{"\\F\\", "F1.TXT"}}};
  Seed({T1v1, T2v1, T1v3, T2v2}, 53);
  const Files start = Catalogue();
  Request("T1", "N", "1-3");
  machine.keys.type("YkYk");
  machine.keys.type("NN");
  EXPECT_EQ(Run(), 0);

  const std::vector<std::string> oneVolume = {"Working (saving key)...", "Deleting key record...",
                                              "Key deleted. Deleting data records...",
                                              "Data records deleted. Cleaning up..."};
  // The full sequence appears twice, one after the other: volume 1 is deleted through to its
  // cleanup before volume 3 is started.
  std::vector<std::string> expected = oneVolume;
  expected.push_back("Catalogue of T1/Vol# 1 deleted.");
  expected.insert(expected.end(), oneVolume.begin(), oneVolume.end());
  expected.push_back("Catalogue of T1/Vol# 3 deleted.");
  EXPECT_EQ(Progress(), expected);

  const Files after = Catalogue();
  EXPECT_EQ(after.key, KeyHeader(48, 48, 48, 53) + KeyLine("0003", "T2", "1") + KeyLine("0005", "T2", "2"));
  EXPECT_EQ(after.dat,
            DataHeader + DataLine("0003", "\\A\\", "C1.TXT") + DataLine("0005", "\\F\\", "F1.TXT"));
  // The backups hold the catalogue as it was before the run's first
  // deletion: putting them back undoes the run.
  EXPECT_EQ(after.kbk, start.key);
  EXPECT_EQ(after.dbk, start.dat);
}

TEST_F(DuplicatesTest, RefusalKeepsItsKeyForTheAnotherTapeQuestion) {
  const Volume T1v3{"0004", "T1", "3", {{"\\E\\", "E1.TXT"}}};
  Seed({T1v1, T2v1, T1v3}, 52);
  Request("T1", "N", "1-3");
  machine.keys.type("Yk");  // volume 1 deleted
  machine.keys.type("N");   // volume 3 kept: refused
  // The keys run out at the refusal message, which leaves its window on the screen to be checked.
  RunUntilWait();
  EXPECT_TRUE(ScreenHas("Can not create duplicate keys!"));
  EXPECT_TRUE(ScreenHas("Press any key to continue."));
  EXPECT_EQ(machine.sound.beeps(), 1);
  EXPECT_EQ(session.RoutineName, "the ID/Vol Delete Init Routines.");
  const Files refused = Catalogue();
  // Refusing volume 3 does not bring back volume 1, whose deletion was already complete.
  EXPECT_EQ(refused.key, KeyHeader(48, 48, 48, 52) + KeyLine("0003", "T2", "1") + KeyLine("0004", "T1", "3"));

  // N at the refusal is the answer to "Catalogue another Tape? (Y)/N".
  Seed({T1v1, T2v1, T1v3}, 52);
  // The first run was stopped halfway, so the second gets a machine and session of its own. After
  // "Yk" deletes volume 1, the first N refuses volume 3. The second N both leaves the refusal
  // message and answers the question about another tape, so no key may be left pending.
  RecordingMachine m;
  screen::Session s(m);
  m.keys.type("T1\rN1-3\rYkNN");
  EXPECT_EQ(testing_support::RunScripted([&] { return rk_ct::RunOn(s); }), 0);
  EXPECT_EQ(m.keys.pending(), 0u);
  EXPECT_EQ(Catalogue().key, refused.key);
  EXPECT_TRUE(searches.empty());
}

TEST_F(DuplicatesTest, OnlyTheSameTapeAndVolumeAreDuplicates) {
  // Each case misses the seeded T1/1, T1/2 and T2/1 in one way: another case of letters, a volume
  // number held only by the other tape, a number not catalogued, and a range lying wholly beyond
  // the catalogued ones.
  const struct {
    std::string tape, volumes;
  } cases[] = {{"t1", "A"}, {"T2", "2"}, {"T1", "3"}, {"T1", "3-4"}};
  Seed({T1v1, T1v2, T2v1}, 51);
  const Files before = Catalogue();
  for (const auto& c : cases) {
    RecordingMachine m;
    screen::Session s(m);
    m.keys.type(c.tape + "\rN" + c.volumes + "\r");
    // No answer follows the volume entry, so the run stops at whatever it asks next. The check of
    // row 19 shows that this is the tape prompt and not a question about deleting.
    EXPECT_THROW(rk_ct::RunOn(s), platform::fake::ScriptExhausted);
    EXPECT_NE(RowText(m.video, 19).find("Place tape " + c.tape + " in drive. Proceed? (Y)/N"),
              std::string::npos)
        << c.tape << " " << c.volumes;
    EXPECT_EQ(Catalogue(), before);
  }
}

TEST_F(DuplicatesTest, RecataloguedVolumeGetsANewKeyIdAndTheBackupsThePreviousFiles) {
  Seed({T1v1, T2v1}, 51);
  const Files before = Catalogue();
  tape["1"] = Listed("1", {File("NEW.TXT", "\\N\\")});
  Request("T1", "N", "1");
  machine.keys.type("Yk");  // delete, then the key after "deleted."
  machine.keys.type("Y");   // the tape prompt
  machine.keys.type("N");   // no other tape
  EXPECT_EQ(Run(), 0);
  const Files after = Catalogue();
  // This run changes the catalogue twice, by the deletion and then by the new entry. The backups
  // must show the state before the first change, with the old T1/1 still in it.
  EXPECT_EQ(after.kbk, before.key);
  EXPECT_EQ(after.dbk, before.dat);
  // KeyId 0001 is free again after the deletion, but the counter goes on from 3 to 4.
  EXPECT_EQ(after.key, KeyHeader(48, 48, 48, 52) + KeyLine("0003", "T2", "1") + KeyLine("0004", "T1", "1"));
  EXPECT_EQ(after.dat,
            DataHeader + DataLine("0003", "\\A\\", "C1.TXT") + DataLine("0004", "\\N\\", "NEW.TXT"));
}

TEST_F(DuplicatesTest, RecataloguedTapeReplacesAllItsVolumes) {
  Seed({T1v1, T2v1, T1v2}, 51);
  // T2's entry lies between the two of T1, so the deletion has to take out lines on both sides of
  // it.
  const Files before = Catalogue();
  tape["1"] = Listed("1", {File("ONE.TXT", "\\1\\")});
  tape["2"] = Listed("2", {File("TWO.TXT", "\\2\\")});
  Request("T1", "N", "A");
  machine.keys.type("YkY");  // delete, the key, the tape prompt
  machine.keys.type("N");    // kept at the end of the tape: no other tape
  EXPECT_EQ(Run(), 0);
  // With "A" no last volume is given: the program goes on until a search fails, here at volume 3,
  // which the scripted tape does not hold.
  EXPECT_EQ(searches, (std::vector<std::string>{"1", "2", "3"}));
  const Files after = Catalogue();
  EXPECT_EQ(after.kbk, before.key);
  EXPECT_EQ(after.dbk, before.dat);
  EXPECT_EQ(after.key, KeyHeader(48, 48, 48, 53) + KeyLine("0003", "T2", "1") + KeyLine("0004", "T1", "1") +
                           KeyLine("0005", "T1", "2"));
  EXPECT_EQ(after.dat, DataHeader + DataLine("0003", "\\A\\", "C1.TXT") +
                           DataLine("0004", "\\1\\", "ONE.TXT") + DataLine("0005", "\\2\\", "TWO.TXT"));
}

}  // namespace
}  // namespace rk_ct_test
