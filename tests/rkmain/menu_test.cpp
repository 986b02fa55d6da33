/*
 * Drives the main menu on a fake machine through scripted keys and checks the highlight bar, the
 * screen text, the exit status and the files left in a scratch folder. Keys are queued before a
 * run starts. A run then either ends with a status or stops at the first key wait the script
 * cannot fill, which leaves that screen in place to be inspected. The machine and the folder live
 * for a whole test, so loops rewrite the catalogue before each case, and a second run in the same
 * test starts the program afresh with newly queued keys.
 */
#include <filesystem>

#include "tests/rkmain/rkmain_fixture.h"
#include "tests/support/planted_links.h"

namespace rkmain_test {
namespace {

// The row of the highlight bar: attribute 0x1F on columns 24 to 56.
int HighlightedItem(const platform::Video& video) {
  // Stays 0 when no row is fully lit, so a missing bar fails the caller's comparison with an item
  // number.
  int found = 0;
  for (int item = 1; item <= 7; ++item) {
    bool lit = true;
    // Item 1 is on screen row 12 and item 7 on row 18. One cell of another colour is enough to
    // make the row count as unlit.
    for (int column = 24; column <= 56; ++column) lit = lit && video.attribute(11 + item, column) == 0x1F;
    if (lit) {
      EXPECT_EQ(found, 0) << "two items highlighted";
      found = item;
    }
    // The cells just outside the bar must keep 0x17 on every row, lit or not, so a bar drawn one
    // column too wide is caught.
    EXPECT_EQ(video.attribute(11 + item, 23), 0x17);
    EXPECT_EQ(video.attribute(11 + item, 57), 0x17);
  }
  return found;
}

TEST(StartItem, FromTheCommandTail) {
  // The match is exact: lower case, a trailing blank or a further word all fall back to item 1.
  const std::pair<std::string, int> cases[] = {
      {"", 1},    {"/CT", 1}, {"/PT", 3},  {"/ST", 4},   {"/CFT", 5},
      {"/SD", 6}, {"/pt", 1}, {"/PT ", 1}, {"/PT x", 1}, {"/XYZ", 1},
  };
  for (const auto& [tail, item] : cases) EXPECT_EQ(rkmain::StartItemFor(tail), item) << "[" << tail << "]";
}

TEST_F(MainProgramTest, TheCommandTailChoosesTheFirstHighlight) {
  // Unlike the trailing blank above, leading blanks in an argument do not spoil the match, while a
  // second argument does.
  const std::pair<std::vector<std::string>, int> cases[] = {{{}, 1},       {{"/PT"}, 3},      {{"  /SD"}, 6},
                                                            {{"/CFT"}, 5}, {{"/PT", "x"}, 1}, {{"/pt"}, 1}};
  for (const auto& [args, item] : cases) {
    CatalogueReady();
    RunUntilWait(args);
    EXPECT_EQ(HighlightedItem(machine.video), item);
  }
}

TEST_F(MainProgramTest, MenuKeysMoveTheBarAndWrap) {
  // Every case starts on item 1 of 7. Two Lefts go 1, 7, 6, and "-", "8", "4" go 1, 7, 6, 5.
  // Upper-case H, K, P and M move the bar, but the lower-case letters leave it alone.
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{Keys::Up}, 7},
      {{Keys::Down}, 2},
      {{Keys::Left, Keys::Left}, 6},
      {{Keys::Right}, 2},
      {{"H"}, 7},
      {{"P", "M"}, 3},
      {{"K"}, 7},
      {{"h", "k", "p", "m", "x", "1", "3"}, 1},
      {{"+", "2", "6"}, 4},
      {{"-", "8", "4"}, 5},
      {{Keys::Down, Keys::Down, Keys::Down, Keys::Down, Keys::Down, Keys::Down, Keys::Down}, 1},
  };
  for (const auto& [keys, item] : cases) {
    CatalogueReady();
    for (const auto& k : keys) machine.keys.press(k);
    RunUntilWait();
    EXPECT_EQ(HighlightedItem(machine.video), item) << keys.size() << " keys, first " << keys[0];
  }
}

TEST_F(MainProgramTest, HandOverItemsWriteTheBatchFileByteForByte) {
  const std::string box = "echo  " + std::string(76, '*') + "\r\n";
  const std::pair<int, std::string> cases[] = {
      {1, "@echo off\r\nrk_ct.exe\r\nrk.bat /CT\r\n"},
      {3, "@echo off\r\nrk_pt.exe\r\nrk.bat /PT\r\n"},
      {4, "@echo off\r\ntape.exe\r\nrk.bat /ST\r\n"},
      {5, "@echo off\r\nconfig.exe\r\nrk.bat /CFT\r\n"},
      {6, "@echo off\r\ncls\r\necho.\r\n" + box +
              "echo  * Type EXIT and press ENTER to return to the Reelkeep.                     *\r\n"
              "echo  * (but you MUST be attached to the current drive & directory when you do!) *\r\n" +
              box + "echo.\r\npause\r\ncommand.com\r\nrk.bat /SD\r\n"},
  };
  for (const auto& [item, contents] : cases) {
    CatalogueReady();
    WriteFile("rkrestor.bat", std::string(5000, 'x'));  // an old, longer file
    // The bar starts on item 1, so item n takes n - 1 presses.
    for (int i = 1; i < item; ++i) machine.keys.press(Keys::Down);
    machine.keys.press(Keys::Enter);
    ASSERT_EQ(Run(), 0) << "item " << item;
    EXPECT_EQ(ReadFile("rkrestor.bat"), contents) << "item " << item;
    // No closing window on a hand-over: the main screen stays as it was.
    EXPECT_TRUE(ScreenHas("Reelkeep  Version 1.3"));
    EXPECT_FALSE(ScreenHas("Press any key to clear screen..."));
  }
  // The box lines are 82 characters long.
  std::string file = ReadFile("rkrestor.bat");
  // The file is the one left by the last case, item 6, the only one with a box. "echo" and two
  // blanks are 6 characters, and the 76 of the box make 82.
  std::size_t start = file.find("echo  * Type");
  EXPECT_EQ(file.find("\r\n", start) - start, 82u);
}

// A link another user planted at rkrestor.bat, in a shared folder, is
// replaced by the hand-over file; nothing outside the folder changes.
TEST_F(MainProgramTest, HandOverReplacesAPlantedLinkNeverWritingThroughIt) {
  using testing_support::LinkTo;
  for (LinkTo to : testing_support::EveryLink) {
    CatalogueReady();
    testing_support::PlantedLinks links;
    links.Plant("rkrestor.bat", to);
    machine.keys.press(Keys::Enter);
    ASSERT_EQ(Run(), 0) << Name(to);
    EXPECT_TRUE(links.OutsideUnchanged()) << Name(to);
    // is_symlink looks at the name itself without following it, so this shows that the link is
    // gone, where reading the contents alone could not.
    EXPECT_FALSE(std::filesystem::is_symlink("rkrestor.bat")) << Name(to);
    EXPECT_EQ(ReadFile("rkrestor.bat"), "@echo off\r\nrk_ct.exe\r\nrk.bat /CT\r\n") << Name(to);
  }
}

TEST_F(MainProgramTest, ExitAndEscEndThroughTheClosingWindowWithoutABatchFile) {
  for (bool esc : {false, true}) {
    CatalogueReady();
    std::filesystem::remove("rkrestor.bat");
    if (esc) {
      machine.keys.press(Keys::Esc);
    } else {
      // Up from item 1 wraps to item 7, the exit item.
      machine.keys.press(Keys::Up);
      machine.keys.press(Keys::Enter);
    }
    RunUntilWait();
    EXPECT_TRUE(ScreenHas("Press any key to clear screen..."));
    EXPECT_TRUE(ScreenHas("Reelkeep  Version 1.3"));
    machine.keys.type("x");
    // Only the x just typed is pending, so the first run used up all its keys. The next run reads
    // this x at the menu, where it does nothing, and the last x closes the window.
    EXPECT_EQ(machine.keys.pending(), 1u);
    if (esc) {
      machine.keys.press(Keys::Esc);
    } else {
      machine.keys.press(Keys::Up);
      machine.keys.press(Keys::Enter);
    }
    machine.keys.type("x");
    EXPECT_EQ(Run(), 0);
    EXPECT_FALSE(Exists("rkrestor.bat"));
    EXPECT_FALSE(ScreenHas("Reelkeep"));  // the screen is cleared at the end
  }
}

TEST_F(MainProgramTest, SearchAndRestoreReturnsToAVerifiedMainScreen) {
  CatalogueReady();
  WriteFile("rkfndfil.cfg", "500\r\n");
  machine.keys.press(Keys::Down);
  machine.keys.press(Keys::Enter);
  // With no more keys queued, the run stops at the next wait, which must be the menu again.
  machine.keys.press(Keys::Enter);  // ENTER at the search type question leaves the search
  RunUntilWait();
  // Back at the menu with the highlight on item 2.
  EXPECT_EQ(HighlightedItem(machine.video), 2);
  EXPECT_TRUE(ScreenHas("Reelkeep  Version 1.3"));
  // The files are verified again on the way back: a missing backup is made.
  std::filesystem::remove("spooldb.kbk");
  machine.keys.press(Keys::Down);
  machine.keys.press(Keys::Enter);
  machine.keys.press(Keys::Enter);
  // Esc is read at the menu after the search returns, and the x after it answers the closing
  // window.
  machine.keys.press(Keys::Esc);
  machine.keys.type("x");
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Exists("spooldb.kbk"));
}

TEST_F(MainProgramTest, MissingFindLimitFileEndsThroughTheClosingWindow) {
  // The catalogue set up here has no rkfndfil.cfg, and each test has its own scratch folder, so
  // choosing item 2 meets the missing file.
  CatalogueReady();
  machine.keys.press(Keys::Down);
  machine.keys.press(Keys::Enter);
  RunUntilWait();
  EXPECT_TRUE(ScreenHas("Can't find configuration file, RKFNDFIL.CFG"));
  EXPECT_TRUE(ScreenHas("Press any key to continue."));
  // The first run stopped at the message, so the keys are given again with one more to get past
  // it.
  machine.keys.press(Keys::Down);
  machine.keys.press(Keys::Enter);
  machine.keys.type("x");  // the message's key
  RunUntilWait();
  EXPECT_TRUE(ScreenHas("Press any key to clear screen..."));
}

}  // namespace
}  // namespace rkmain_test
