/*
 * Writes teletype text into video memory at a 1-based cursor kept in the shared Video. Each
 * printed character takes one path that wraps at the right edge and scrolls at the bottom. A
 * colour change affects only cells written afterwards.
 */
#include "platform/console.h"

#include <algorithm>

namespace platform {

void Console::color(int foreground, int background) {
  // For example, color(30, 1) gives 10h for the background, 0Eh for the foreground and 80h for
  // blinking, together 9Eh.
  attribute_ =
      static_cast<std::uint8_t>(((background & 7) << 4) | (foreground & 15) | ((foreground & 16) ? 0x80 : 0));
}

void Console::clear() {
  for (int row = 1; row <= Video::Rows; ++row)
    for (int column = 1; column <= Video::Columns; ++column) {
      video_.character(row, column) = ' ';
      video_.attribute(row, column) = attribute_;
    }
  locate(1, 1);
}

void Console::locate(int row, int column) {
  video_.cursorRow = std::clamp(row, 1, Video::Rows);
  video_.cursorColumn = std::clamp(column, 1, Video::Columns);
}

void Console::print(const std::string& text) {
  for (char c : text) put(c);
}

void Console::newline() {
  video_.cursorColumn = 1;
  advanceRow();
}

void Console::back() {
  // At row 1, column 1 the cursor stays put, and the cell it moves to is not erased.
  if (video_.cursorColumn > 1) {
    --video_.cursorColumn;
  } else if (video_.cursorRow > 1) {
    --video_.cursorRow;
    video_.cursorColumn = Video::Columns;
  }
}

void Console::put(char c) {
  if (c == '\n') {
    newline();
    return;
  }
  if (c == '\r') {
    video_.cursorColumn = 1;
    return;
  }
  video_.character(video_.cursorRow, video_.cursorColumn) = static_cast<std::uint8_t>(c);
  video_.attribute(video_.cursorRow, video_.cursorColumn) = attribute_;
  // Filling column 80 wraps at once, so a character in the last cell of row 25 scrolls the page.
  if (++video_.cursorColumn > Video::Columns) newline();
}

void Console::advanceRow() {
  if (video_.cursorRow < Video::Rows) {
    ++video_.cursorRow;
    return;
  }
  // Scroll the page up one row; the new bottom row is blank.
  std::copy(video_.memory.begin() + Video::Columns * 2, video_.memory.end(), video_.memory.begin());
  for (int column = 1; column <= Video::Columns; ++column) {
    video_.character(Video::Rows, column) = ' ';
    video_.attribute(Video::Rows, column) = attribute_;
  }
}

}  // namespace platform
