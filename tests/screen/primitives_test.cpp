/*
 * Checks the drawing routines directly on video memory, below the level of windows. Positions
 * count from 1, and areas are given as row, column, height and width.
 */
#include "screen/primitives.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_machine.h"

namespace {

using platform::fake::RowText;

struct CentredCase {
  int left, right;
  std::string text;
  int startColumn;
};

// The start is half the column sum less half the length, both rounded down: 80 / 2 - 11 / 2 = 40 -
// 5 = 35. For 200 and 100 the sum 300 becomes 44, giving 22 - 1 = 21.
TEST(Primitives, QprintcCentresBetweenTheColumns) {
  const CentredCase cases[] = {
      {13, 67, "ABCDEFGHIJK", 35},
      {1, 80, "X", 40},
      {10, 70, "AB", 39},
      {200, 100, "XY", 21},  // (left + right) is taken modulo 256
  };
  for (const auto& c : cases) {
    platform::Video video;
    screen::Primitives q(video);
    q.QPRINTC(3, c.left, c.right, c.text, 0x1F);
    EXPECT_EQ(video.character(3, c.startColumn), c.text[0]) << c.left << "-" << c.right << " " << c.text;
    if (c.startColumn > 1) {
      // An untouched cell of a fresh page holds 0, so the text did not begin earlier.
      EXPECT_EQ(video.character(3, c.startColumn - 1), 0) << c.text;
    }
    EXPECT_EQ(video.attribute(3, c.startColumn), 0x1F);
  }
}

TEST(Primitives, QprintWritesOnWithoutClipping) {
  platform::Video video;
  screen::Primitives q(video);
  q.QPRINT(1, 1, "", 0x1F);
  EXPECT_EQ(video.attribute(1, 1), 0);
  q.QPRINT(1, 1, std::string(90, 'A'), 0x1F);
  EXPECT_EQ(RowText(video, 1), std::string(80, 'A'));
  // Ten of the 90 characters run on into row 2, and the cell after them is still 0.
  EXPECT_EQ(RowText(video, 2).substr(0, 11), std::string(10, 'A') + '\0');
  // Past the end of the page nothing is written and nothing breaks.
  q.QPRINT(25, 79, "XYZ", 0x1F);
  EXPECT_EQ(video.character(25, 80), 'Y');
}

TEST(Primitives, FillAttrSaveRestoreAndRecolor) {
  platform::Video video;
  screen::Primitives q(video);
  q.QFILL(1, 1, 25, 80, 178, 0x07);
  q.QFILL(2, 3, 2, 4, 'x', 0x30);
  EXPECT_EQ(RowText(video, 2).substr(0, 8), "\xB2\xB2xxxx\xB2\xB2");
  std::vector<screen::Cell> saved;
  q.QSAVE(2, 2, 2, 6, saved);
  // Two rows of six cells, stored row by row, so index 1 is row 2, column 3.
  ASSERT_EQ(saved.size(), 12u);
  EXPECT_EQ(saved[1], (screen::Cell{'x', 0x30}));
  q.QATTR(2, 3, 1, 2, 0x4E);
  EXPECT_EQ(video.attribute(2, 3), 0x4E);
  EXPECT_EQ(video.character(2, 3), 'x');
  q.QFILL(2, 2, 2, 6, ' ', 0x00);
  q.QREST(2, 2, 2, 6, saved);
  EXPECT_EQ(video.attribute(2, 3), 0x30);
  EXPECT_EQ(RowText(video, 3).substr(0, 8), "\xB2\xB2xxxx\xB2\xB2");
  q.RECOLOR(0x30, 0x17);
  EXPECT_EQ(video.attribute(3, 3), 0x17);
  // Cells with another attribute are left alone.
  EXPECT_EQ(video.attribute(3, 1), 0x07);
}

}  // namespace
