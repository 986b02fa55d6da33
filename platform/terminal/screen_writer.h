// Draws the 80x25 text video buffer on a terminal with ANSI sequences.
//
// The writer remembers what the terminal shows, so that each frame sends only
// the cells that changed; after invalidate() (a resize, a child program that
// wrote to the terminal) the next frame redraws everything. It produces bytes
// and does no output itself, so that tests can look at exactly what would be
// sent.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/machine.h"

namespace platform::terminal {

enum class ColourMode {
  Basic8,      // SGR 30-37/40-47, bright foreground as bold
  Indexed256,  // SGR 38;5/48;5 with the 16 standard indices
  TrueColour,  // SGR 38;2/48;2 with the exact VGA palette
};

// TERM, COLORTERM and the terminal database's colour count (-1 when unknown).
ColourMode DetectColourMode(std::string_view term, std::string_view colorterm, int terminfoColours);

// The SGR sequence that selects an attribute byte's colours and blink.
std::string AttributeSgr(std::uint8_t attribute, ColourMode mode);

// The message shown instead of the screen when the terminal is too small.
std::string TooSmallMessage(int columns, int rows);

// Bytes that leave the terminal fit for the shell: attributes reset, cursor
// shown, on the line below the drawn area.
inline constexpr std::string_view LeaveSequence = "\x1b[0m\x1b[?25h\x1b[25;1H\r\n";

class ScreenWriter {
 public:
  explicit ScreenWriter(ColourMode mode) : mode_(mode) {}

  ColourMode mode() const { return mode_; }
  // The terminal's size; the next frame is a full redraw.
  void setTerminalSize(int columns, int rows);
  // Forget what the terminal shows; the next frame is a full redraw.
  void invalidate() { valid_ = false; }

  // The bytes that bring the terminal from what it shows to `video`; empty
  // when nothing changed.
  std::string frame(const Video& video);
  // The too-small message, centred as far as it fits; afterwards the
  // terminal holds no frame.
  std::string tooSmallScreen();

 private:
  void moveTo(std::string& out, int row, int column);
  void writeCell(std::string& out, const Video& video, int row, int column);

  ColourMode mode_;
  int columns_ = Video::Columns;
  int rows_ = Video::Rows;
  bool valid_ = false;
  std::array<std::uint8_t, Video::Bytes> shown_{};
  int sgr_ = -1;                          // attribute the terminal draws in; -1 unknown
  int cursorRow_ = 0, cursorColumn_ = 0;  // terminal cursor; 0 unknown
  int cursorShown_ = -1;                  // 1 shown, 0 hidden, -1 unknown
};

}  // namespace platform::terminal
