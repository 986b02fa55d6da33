/*
 * Checks what Session makes of typed keys, from the line editor to single-key questions and error
 * messages. ReadField collects a line up to Enter, echoes it in place and returns its first item
 * by the FirstItem rule. The questions pass over keys that do not fit, and a kept wait leaves its
 * key for whoever asks next.
 */
#include <gtest/gtest.h>

#include "platform/fake/fake_machine.h"
#include "screen/session.h"

namespace {

using platform::fake::FakeMachine;
namespace Keys = platform::fake::Keys;
using platform::fake::RowText;

// Leading blanks are dropped and a comma ends the item, but blanks before the comma stay, as in
// "AB  ". Quotes protect a comma only when they open the item, and a missing closing quote lets it
// run to the end of the line.
TEST(FirstItem, TheItemRuleOfATypedLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"  AB", "AB"},     {"AB,CD", "AB"}, {"\"A,B\" C", "A,B"}, {"\t\nX", "X"},         {"AB  ,CD", "AB  "},
      {"\"open", "open"}, {"", ""},        {"   ", ""},          {"A \"B\"", "A \"B\""}, {",X", ""},
  };
  for (const auto& [line, item] : cases) EXPECT_EQ(screen::FirstItem(line), item) << "[" << line << "]";
}

TEST(UpperCase, LettersOfTheCodePage) {
  // The brace comes directly after z in the character set, so it would catch a letter range that
  // is one too wide.
  EXPECT_EQ(screen::UpperCase("abz{AZ09"), "ABZ{AZ09");
  EXPECT_EQ(screen::UpperCase("\x84\x94\x81\x82\xA4\x86\x87"), "\x8E\x99\x9A\x90\xA5\x8F\x80");
  // Characters without a capital in the code page come back unchanged.
  EXPECT_EQ(screen::UpperCase("\x85\xE1"), "\x85\xE1");
}

class Prompts : public ::testing::Test {
 protected:
  // The machine must be declared before the session, which is built on it.
  FakeMachine machine;
  screen::Session session{machine};
};

TEST_F(Prompts, FieldEchoesPastTheTemplateInWhiteOnRed) {
  session.windows.OpenWindow(8, 13, 5, 55, 0x30, 2, 2, 1);
  // The text starts at column 13 + 2 = 15, and its 42 characters up to ">" put the first dot at
  // column 57, where the field is read below.
  session.windows.WindowPrint(2, 2, "Enter Tape ID (MAX 8 chars., ENTER=Exit) >........<");
  machine.keys.type(std::string(30, 'W'));
  machine.keys.press(Keys::Enter);
  // All 30 characters come back: the field does not enforce the 8 of the prompt, so a caller has
  // to check the length.
  EXPECT_EQ(session.ReadField(10, 57), std::string(30, 'W'));
  // The echo ran over "<", the border and the shadow.
  EXPECT_EQ(RowText(machine.video, 10).substr(56, 24), std::string(24, 'W'));
  // Columns 57 to 80 hold 24 characters; the other 6 continue on the next row.
  EXPECT_EQ(RowText(machine.video, 11).substr(0, 6), std::string(6, 'W'));
  EXPECT_EQ(machine.video.attribute(10, 57), 0x4F);
  EXPECT_EQ(machine.video.attribute(10, 55), 0x30);  // the prompt keeps the window attribute
  // Enter leaves the cursor on column 1 of the next row.
  EXPECT_EQ(machine.video.cursorRow, 12);
  EXPECT_EQ(machine.video.cursorColumn, 1);
}

// Left erases like Backspace, and erasing an empty line does nothing: A, B and three Lefts leave
// room for D alone. Esc clears the line without ending it. The last two cases lose text through
// the item rule, not through the editor.
TEST_F(Prompts, LineEditorKeys) {
  struct Case {
    std::vector<std::string> keys;
    std::string result;
  };
  const Case cases[] = {
      {{"A", "B", Keys::Backspace, "C"}, "AC"},
      {{"A", "B", Keys::Left, Keys::Left, Keys::Left, "D"}, "D"},
      {{"A", "B", "C", Keys::Esc}, ""},
      {{"A", Keys::Up, Keys::F1, "\t", "B"}, "AB"},
      {{" ", " ", "A", "B"}, "AB"},
      {{"A", "B", ",", "C", "D"}, "AB"},
  };
  for (const auto& c : cases) {
    for (const auto& k : c.keys) machine.keys.press(k);
    machine.keys.press(Keys::Enter);
    EXPECT_EQ(session.ReadField(5, 10), c.result);
  }
}

TEST_F(Prompts, BackspaceRemovesTheEcho) {
  machine.keys.type("ABC\b\b");
  machine.keys.press(Keys::Enter);
  session.ReadField(5, 10);
  EXPECT_EQ(RowText(machine.video, 5).substr(9, 3), "A  ");
}

TEST_F(Prompts, TheLineHoldsAtMost255Characters) {
  // The Y and Z find the line full and are dropped, while Enter is still accepted.
  machine.keys.type(std::string(255, 'x') + "YZ");
  machine.keys.press(Keys::Enter);
  std::string item = session.ReadField(1, 1);
  EXPECT_EQ(item, std::string(255, 'x'));
}

// Enter alone counts as yes, and Esc is not a no: it is passed over like any other key that does
// not fit.
TEST_F(Prompts, YesNoQuestion) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"y"}, "Y"}, {{Keys::Enter}, "Y"}, {{"n"}, "N"}, {{Keys::F1, "x", "N"}, "N"}, {{Keys::Esc, "Y"}, "Y"}};
  for (const auto& [keys, answer] : cases) {
    for (const auto& k : keys) machine.keys.press(k);
    EXPECT_EQ(session.AskYesNo(), answer);
    // Passed-over keys are used up and cannot reach the next question.
    EXPECT_EQ(machine.keys.pending(), 0u);
  }
  machine.keys.type("xr");
  EXPECT_EQ(session.AskKey("RP", true), "R");
}

TEST_F(Prompts, KeptKeyWaitLeavesTheKeyForTheNextQuestion) {
  machine.keys.type("N");
  session.KeptKeyWait();
  EXPECT_EQ(machine.keys.pending(), 1u);
  EXPECT_EQ(session.AskYesNo(), "N");
}

TEST_F(Prompts, FieldErrorShowsTheMessageBarAndBeeps) {
  session.windows.OpenWindow(8, 13, 5, 55, 0x30, 2, 2, 1);
  session.ShowFieldError(3, "Tape ID is too long!", 50);
  EXPECT_NE(RowText(machine.video, 11).find("Tape ID is too long!"), std::string::npos);
  EXPECT_EQ(machine.video.attribute(11, 14), 0x34);
  EXPECT_EQ(machine.video.attribute(11, 63), 0x34);
  EXPECT_EQ(machine.video.attribute(11, 64), 0x30);
  EXPECT_EQ(machine.sound.beeps(), 1);
}

TEST_F(Prompts, BorderMessageRewritesTheBottomBorder) {
  session.windows.OpenWindow(8, 10, 6, 61, 0x30, 2, 2, 1);
  session.ShowBorderMessage("[ A long message that will be replaced ]");
  // The shorter text would leave the ends of the longer one standing if the border were not drawn
  // again first.
  session.ShowBorderMessage("[ Short ]");
  std::string bottom = RowText(machine.video, 13).substr(9, 61);
  EXPECT_EQ(bottom.find("replaced"), std::string::npos);
  EXPECT_NE(bottom.find("[ Short ]"), std::string::npos);
  EXPECT_EQ(machine.sound.beeps(), 2);
}

}  // namespace
