/*
 * Checks the window stack against the fake machine's video memory. Opening a window saves the
 * cells it will cover, then draws frame, interior and shadow; closing puts the saved cells back,
 * last window first. Text calls work on the top window and count rows and columns from its border.
 * The number of windows and the cells saved for them are both limited.
 */
#include "screen/windows.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_machine.h"

namespace {

using platform::fake::FakeMachine;
using platform::fake::RowText;

// The order of the members matters, since each is built from those above it.
class Windows : public ::testing::Test {
 protected:
  FakeMachine machine;
  screen::Primitives q{machine.video};
  platform::Console console{machine.video};
  screen::WindowStack windows{machine, q, console};
  // Fills the page with character 178 (0xB2) in grey, so that a cell no window has touched can be
  // recognised.
  void Background() { q.QFILL(1, 1, 25, 80, 178, 0x07); }
};

// A recorded frame has the layout of video memory, so it is indexed with the same offset as the
// live page.
std::uint8_t Char(const std::array<std::uint8_t, platform::Video::Bytes>& frame, int row, int column) {
  return frame[platform::Video::offset(row, column)];
}

TEST_F(Windows, OpeningAnimationGrowsFromTheCentre) {
  Background();
  machine.screen.recordFrames = true;
  windows.OpenWindow(8, 13, 4, 55, 0x30, 2, 2, 1);
  // Two steps of rows and seven steps of up to four columns: seven frames.
  ASSERT_EQ(machine.screen.frames.size(), 7u);
  // The first step is two rows high and draws nothing.
  EXPECT_EQ(Char(machine.screen.frames[0], 10, 40), 0xB2);
  // Then the full height, with the left edge at 32, 28, ..., 13 and the
  // right edge at 48, 52, ..., 67.
  const int lefts[] = {32, 28, 24, 20, 16, 13};
  const int rights[] = {48, 52, 56, 60, 64, 67};
  for (int i = 0; i < 6; ++i) {
    // Frame 0 is the step that draws nothing, hence i + 1; the messages count frames from 1, hence
    // i + 2.
    const auto& frame = machine.screen.frames[i + 1];
    EXPECT_EQ(Char(frame, 8, lefts[i]), 0xC9) << "frame " << i + 2;
    EXPECT_EQ(Char(frame, 8, rights[i]), 0xBB) << "frame " << i + 2;
    EXPECT_EQ(Char(frame, 11, lefts[i]), 0xC8) << "frame " << i + 2;
    // The cell outside the left edge must still be background, so no step draws wider than its
    // turn. The last step moves only three columns, from 16 to 13.
    if (lefts[i] > 13) {
      EXPECT_EQ(Char(frame, 9, lefts[i] - 1), 0xB2) << "frame " << i + 2;
    }
  }
  // The finished window: double frame on rows 8 and 11, columns 13 and 67,
  // a blank cyan interior, the shadow in dark grey.
  const auto& v = machine.video;
  EXPECT_EQ(RowText(v, 8).substr(12, 55), "\xC9" + std::string(53, '\xCD') + "\xBB");
  EXPECT_EQ(RowText(v, 9).substr(12, 55), "\xBA" + std::string(53, ' ') + "\xBA");
  EXPECT_EQ(RowText(v, 11).substr(12, 55), "\xC8" + std::string(53, '\xCD') + "\xBC");
  EXPECT_EQ(v.attribute(9, 40), 0x30);
  // The shadow is two columns wide on the right and one row deep below, and is set off from the
  // window: it starts one row down and two columns in.
  for (int row = 9; row <= 11; ++row) {
    EXPECT_EQ(v.attribute(row, 68), 0x08);
    EXPECT_EQ(v.attribute(row, 69), 0x08);
    EXPECT_EQ(v.attribute(row, 70), 0x07);
  }
  for (int column = 15; column <= 69; ++column) EXPECT_EQ(v.attribute(12, column), 0x08) << column;
  EXPECT_EQ(v.attribute(12, 14), 0x07);
  EXPECT_EQ(v.attribute(8, 68), 0x07);
  EXPECT_EQ(v.character(12, 20), 0xB2);  // the shadow keeps the characters
}

// The shadow lies outside the window, so its cells have to be saved as well. Comparing the whole
// memory finds a single character or attribute that was not put back.
TEST_F(Windows, CloseRestoresTheScreenExactlyForEveryShadow) {
  for (int shadow : {0, 1, 2}) {
    Background();
    q.QPRINT(5, 1, "some text under the window", 0x1E);
    auto before = machine.video.memory;
    windows.OpenWindow(4, 5, 6, 30, 0x4F, 2, shadow, 1);
    windows.WindowPrintCentred(2, "inside");
    // Lies inside the first window, so the two must be closed in reverse order for both saved
    // areas to fit.
    windows.OpenWindow(6, 10, 3, 20, 0x30, 1, 2, 0);
    windows.CloseWindow();
    windows.CloseWindow();
    EXPECT_EQ(machine.video.memory, before) << "shadow " << shadow;
    EXPECT_EQ(windows.WindowDepth(), 0);
  }
}

TEST_F(Windows, ShadowOneLiesLeftAndBelow) {
  Background();
  // Covers columns 10 to 29, so the side shadow takes columns 8 and 9 and the lower one ends at
  // 27, two short of the right edge.
  windows.OpenWindow(5, 10, 4, 20, 0x1F, 1, 1, 0);
  EXPECT_EQ(machine.video.attribute(6, 8), 0x08);
  EXPECT_EQ(machine.video.attribute(6, 9), 0x08);
  EXPECT_EQ(machine.video.attribute(5, 8), 0x07);
  EXPECT_EQ(machine.video.attribute(9, 8), 0x08);
  EXPECT_EQ(machine.video.attribute(9, 27), 0x08);
  EXPECT_EQ(machine.video.attribute(9, 28), 0x07);
}

TEST_F(Windows, FrameStylesAndPlainWindows) {
  Background();
  windows.DrawFrame(2, 2, 2, 10, 0x1F, 2);  // too small: nothing
  windows.DrawFrame(5, 2, 8, 2, 0x1F, 2);
  EXPECT_EQ(RowText(machine.video, 2), std::string(80, '\xB2'));
  EXPECT_EQ(machine.video.character(6, 2), 0xB2);
  // Top and bottom are separate because style 9 uses different characters for them.
  struct Corners {
    int style;
    std::uint8_t topLeft, topRight, bottomLeft, bottomRight, top, bottom;
  };
  const Corners styles[] = {{1, 0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xC4}, {3, 0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xC4},
                            {4, 0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xCD}, {5, 0x11, 0xBB, 0xC8, 0xBC, 0xCD, 0xCD},
                            {6, 0xC9, 0x10, 0xC8, 0xBC, 0xCD, 0xCD}, {7, 0xC9, 0xBB, 0xC8, 0x1F, 0xCD, 0xCD},
                            {8, '*', '*', '*', '*', '*', '*'},       {9, 0xDB, 0xDB, 0xDB, 0xDB, 0xDF, 0xDC},
                            {10, 0xC9, 0xBB, 0x1F, 0xBC, 0xCD, 0xCD}};
  for (const auto& s : styles) {
    // Four rows by ten columns from row 3, column 5 put the far corners at row 6 and column 14.
    // Each style is drawn over the one before, so every cell checked must be written anew.
    windows.DrawFrame(3, 5, 4, 10, 0x1F, s.style);
    const auto& v = machine.video;
    EXPECT_EQ(v.character(3, 5), s.topLeft) << s.style;
    EXPECT_EQ(v.character(3, 14), s.topRight) << s.style;
    EXPECT_EQ(v.character(6, 5), s.bottomLeft) << s.style;
    EXPECT_EQ(v.character(6, 14), s.bottomRight) << s.style;
    EXPECT_EQ(v.character(3, 9), s.top) << s.style;
    EXPECT_EQ(v.character(6, 9), s.bottom) << s.style;
    EXPECT_EQ(v.character(4, 9), ' ') << s.style;
  }
  // Style 0: a plain blank rectangle whose first row is an ordinary row.
  windows.OpenWindow(10, 10, 3, 20, 0x30, 0, 0, 0);
  EXPECT_EQ(RowText(machine.video, 10).substr(9, 20), std::string(20, ' '));
  // Border text works without a frame and simply lands on the first row.
  windows.WindowBorderText(2, "AB");
  EXPECT_EQ(machine.video.character(10, 18), 'A');
}

// Positions 1 to 3 are left, centre and right on the top border, and 4 to 6 the same on the
// bottom. Left text starts two columns after the corner at 10, and right text ends at 47, two
// before the corner at 49.
TEST_F(Windows, BorderTextPositions) {
  Background();
  windows.OpenWindow(5, 10, 6, 40, 0x30, 2, 0, 0);
  const std::string ten = "0123456789";
  struct Place {
    int position, row, column;
  };
  const Place places[] = {{1, 5, 12}, {2, 5, 24}, {3, 5, 38}, {4, 10, 12}, {5, 10, 24}, {6, 10, 38}};
  for (const auto& p : places) {
    // Wipes the previous text off the border, so each position is checked alone.
    windows.DrawFrame(5, 10, 6, 40, 0x30, 2);
    windows.WindowBorderText(p.position, ten);
    EXPECT_EQ(RowText(machine.video, p.row).substr(p.column - 1, 10), ten) << "position " << p.position;
  }
  auto before = machine.video.memory;
  // A position past 6 is ignored and does not fall back to another place.
  windows.WindowBorderText(7, ten);
  EXPECT_EQ(machine.video.memory, before);
}

TEST_F(Windows, PrintInsideCountsFromTheBorder) {
  windows.OpenWindow(8, 13, 5, 55, 0x30, 2, 2, 0);
  // Row 8 + 2 = 10 and column 13 + 2 = 15; row 1 is thus the first row inside the frame.
  windows.WindowPrint(2, 2, "Enter");
  EXPECT_EQ(RowText(machine.video, 10).substr(14, 5), "Enter");
  windows.WindowPrintCentred(1, "ABCDEFGHIJK");  // between 13 and 68
  EXPECT_EQ(machine.video.character(9, 35), 'A');
  windows.ClearWindow();
  EXPECT_EQ(RowText(machine.video, 9).substr(13, 53), std::string(53, ' '));
  // Clearing stops at the frame.
  EXPECT_EQ(machine.video.character(9, 13), 0xBA);
}

TEST_F(Windows, ColorAttr) {
  EXPECT_EQ(screen::ColorAttr(7, 1), 0x17);
  EXPECT_EQ(screen::ColorAttr(15, 1), 0x1F);
  // A foreground of 16 or more sets the blink bit: 20 is 16 + 4, so 0x80 + 0x10 for background 1 +
  // 0x04 gives 0x94.
  EXPECT_EQ(screen::ColorAttr(20, 1), 0x94);
}

TEST_F(Windows, CapacityAndEmptyStack) {
  // Closing with nothing open prints a message and goes on, it does not throw.
  windows.CloseWindow();
  EXPECT_EQ(RowText(machine.video, 1).substr(0, 19), "NO WINDOW TO REMOVE");
  EXPECT_EQ(machine.video.cursorRow, 2);
  for (int i = 0; i < 19; ++i) windows.OpenWindow(1 + i, 1, 3, 10, 0x1F, 1, 0, 0);
  EXPECT_THROW(windows.OpenWindow(1, 1, 3, 10, 0x1F, 1, 0, 0), platform::RuntimeError);
  // The refused window has left the stack as it was.
  EXPECT_EQ(windows.WindowDepth(), 19);
  // This must also release the saved cells: the 19 windows hold 19 x 30 = 570, and with those
  // still taken the next five would not fit.
  windows.CloseAll();
  // The save area holds 10,001 cells: five full screens do not fit.
  for (int i = 0; i < 5; ++i) windows.OpenWindow(1, 1, 25, 80, 0x1F, 1, 0, 0);
  // Five screens use 5 x 2,000 = 10,000 cells, so a sixth is refused, while the single cell left
  // over is enough for the 1 by 1 window after it.
  EXPECT_THROW(windows.OpenWindow(1, 1, 25, 80, 0x1F, 1, 0, 0), platform::RuntimeError);
  windows.OpenWindow(1, 1, 1, 1, 0x1F, 1, 0, 0);  // one more cell still fits
  EXPECT_EQ(windows.WindowDepth(), 6);
}

}  // namespace
