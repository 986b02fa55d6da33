// The questions: Tape ID, rename, volumes.
#include "tests/rk_ct/rk_ct_fixture.h"

namespace rk_ct_test {
namespace {

using QuestionsTest = CatalogueProgramTest;

// A program run of its own, for tables of cases in one test.
struct Rig {
  RecordingMachine machine;
  screen::Session session{machine};
  bool RunUntilWait() {
    try {
      rk_ct::RunOn(session);
    } catch (const platform::fake::ScriptExhausted&) {
      return true;
    }
    return false;
  }
  std::string Row(int row) const { return RowText(machine.video, row); }
};

TEST_F(QuestionsTest, TapeIdIsTakenAsTypedOrRefusedWithAMessage) {
  const struct {
    std::string typed;
    std::string taken;    // the Tape ID taken, or empty
    std::string message;  // the message on row 11 otherwise
  } cases[] = {
      {"ABCDEFGH", "ABCDEFGH", ""},
      {"ABCDEFGHI", "", "Tape ID is too long!"},
      {"tape01", "tape01", ""},
      {"  AB", "AB", ""},
      {"AB,CD", "AB", ""},
      {"\"Q T\"", "Q T", ""},
      {"AB\"C", "", "Tape ID can not hold a quote!"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.machine.keys.type(c.typed + "\r");
    ASSERT_TRUE(rig.RunUntilWait()) << c.typed;
    if (!c.taken.empty()) {
      EXPECT_NE(rig.Row(9).find("Cataloguing Tape " + c.taken + "."), std::string::npos) << c.typed;
      EXPECT_NE(rig.Row(13).find("Rename Tape? (Y)/N"), std::string::npos) << c.typed;
      EXPECT_EQ(rig.machine.sound.beeps(), 0) << c.typed;
    } else {
      EXPECT_NE(rig.Row(11).find(c.message), std::string::npos) << c.typed;
      EXPECT_EQ(rig.machine.video.attribute(11, 14), 0x34) << c.typed;
      EXPECT_EQ(rig.machine.video.attribute(11, 63), 0x34) << c.typed;
      EXPECT_EQ(rig.machine.video.attribute(11, 64), 0x30) << c.typed;
      EXPECT_EQ(rig.machine.sound.beeps(), 1) << c.typed;
      // Asked again: the prompt stands anew with its dots.
      EXPECT_EQ(rig.Row(10).substr(56, 9), "........<") << c.typed;
      EXPECT_EQ(rig.session.RoutineName, "the Tape Id Routines.");
    }
  }
}

TEST_F(QuestionsTest, TooLongTapeIdRebuildsTheWindowOnACleanBand) {
  machine.keys.type(std::string(30, 'W') + "\r");
  RunUntilWait();
  // The echo ran past the window; the rebuilt window stands on fresh
  // background, with the message and its bar.
  testing_support::ExpectGoldenScreen(machine.video, "rk_ct_tape_id_too_long");
}

TEST_F(QuestionsTest, EmptyTapeIdEndsTheProgram) {
  machine.keys.type("\r");
  EXPECT_EQ(Run(), 0);
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(RowText(machine.video, row), std::string(80, '\xB2'));
  EXPECT_EQ(machine.video.attribute(12, 40), 0x07);
  EXPECT_TRUE(searches.empty());
}

TEST_F(QuestionsTest, RenameAnswerIsShownBesideTheRequest) {
  const struct {
    std::string key;
    std::string shown;
  } cases[] = {
      {"\r", "Tape will be Renamed."}, {"y", "Tape will be Renamed."}, {"xn", "Tape will NOT be Renamed."}};
  for (const auto& c : cases) {
    Rig rig;
    rig.machine.keys.type("T1\r" + c.key);
    ASSERT_TRUE(rig.RunUntilWait());
    EXPECT_NE(rig.Row(9).find(c.shown), std::string::npos) << c.shown;
    EXPECT_NE(rig.Row(13).find("[ VOLUME # ]"), std::string::npos);
  }
}

TEST_F(QuestionsTest, VolumeEntriesAreTakenOrAnsweredWithTheirMessage) {
  const std::string invalid = " Volume number is invalid! ";
  const std::string rangeInvalid = " Volume number range is invalid! ";
  const struct {
    std::string typed;
    std::string taken;    // the row of the taken window, or empty
    std::string message;  // the message on row 16 otherwise
  } cases[] = {
      {"7", "Volume #7 will be cataloged.", ""},
      {"   007", "Volume #7 will be cataloged.", ""},
      {"256", "Volume #256 will be cataloged.", ""},
      {"2.5", "Volume #2.5 will be cataloged.", ""},
      {"a", "ALL volumes will be catalogued.", ""},
      {"2-3", "Volumes 2-3 will be cataloged.", ""},
      {"3--5", "Volumes 3-5 will be cataloged.", ""},
      {"257", "", "Volume number is too large!"},
      {"0", "", invalid},
      {"X", "", invalid},
      {"-5", "", rangeInvalid},
      {"5-", "", rangeInvalid},
      {"7-3", "", rangeInvalid},
      {"0-3", "", rangeInvalid},
      {"3-300", "", "Volume number range is too large!"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.machine.keys.type("T1\rN" + c.typed + "\r");
    ASSERT_TRUE(rig.RunUntilWait()) << c.typed;
    if (!c.taken.empty()) {
      EXPECT_NE(rig.Row(14).find(c.taken), std::string::npos) << c.typed << ": " << rig.Row(14);
      // No earlier entries: the tape prompt follows at once.
      EXPECT_NE(rig.Row(19).find("Place tape T1 in drive. Proceed? (Y)/N"), std::string::npos) << c.typed;
      EXPECT_EQ(rig.machine.sound.beeps(), 0) << c.typed;
    } else {
      EXPECT_NE(rig.Row(16).find(c.message), std::string::npos) << c.typed << ": " << rig.Row(16);
      EXPECT_EQ(rig.machine.video.attribute(16, 13), 0x30) << c.typed;
      EXPECT_EQ(rig.machine.video.attribute(16, 14), 0x34) << c.typed;
      EXPECT_EQ(rig.machine.video.attribute(16, 63), 0x34) << c.typed;
      EXPECT_EQ(rig.machine.sound.beeps(), 1) << c.typed;
      EXPECT_EQ(rig.Row(15).substr(59, 8), ".......<") << c.typed;
      EXPECT_EQ(rig.session.windows.WindowDepth(), 4) << c.typed;
    }
  }
}

TEST_F(QuestionsTest, EmptyVolumeEntryAsksForTheTapeIdAgain) {
  machine.keys.type("T1\rY\r");
  RunUntilWait();
  // The three windows of the request are gone; the Tape ID entry stands on
  // the title window, and the routine name is still the volume entry's.
  EXPECT_EQ(session.windows.WindowDepth(), 2);
  EXPECT_NE(RowText(machine.video, 10).find("Enter Tape ID (MAX 8 chars., ENTER=Exit) >........<"),
            std::string::npos);
  EXPECT_FALSE(ScreenHas("Cataloguing Tape"));
  EXPECT_EQ(session.RoutineName, "the Volumes Routines.");
}

}  // namespace
}  // namespace rk_ct_test
