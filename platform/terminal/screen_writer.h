// Draws the 80x25 text video buffer on a terminal.
//
// What is sent is decided by the terminal's description (cursor addressing,
// colours, line drawing, the cursor's visibility; nothing for a capability
// the terminal lacks) and by the locale (Unicode glyphs only where the
// locale's characters are UTF-8). The writer remembers what the terminal
// shows, so that each frame sends only the cells that changed; after
// invalidate() (a resize, a child program that wrote to the terminal) the
// next frame redraws everything. It produces bytes and does no output
// itself, so that tests can look at exactly what would be sent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/machine.h"
#include "platform/terminal/terminfo.h"

namespace platform::terminal {

enum class ColourMode {
  Basic8,      // SGR 30-37/40-47, bright foreground as bold
  Indexed256,  // SGR 38;5/48;5 with the 16 standard indices
  TrueColour,  // SGR 38;2/48;2 with the exact VGA palette
  Monochrome,  // no colours: bold for a bright foreground, reverse video
               // where the background is the brighter colour, blink
};

// How code page 437 glyphs are drawn.
enum class Glyphs {
  Unicode,      // as UTF-8
  LineDrawing,  // lines, shades and symbols in the terminal's line-drawing set, the rest as ASCII
  Ascii,        // "+ - | #" and plain letters
};

// TERM, COLORTERM and the terminal database's colour count (-1 when unknown).
ColourMode DetectColourMode(std::string_view term, std::string_view colorterm, int terminfoColours);

// The SGR sequence that selects an attribute byte's colours and blink
// (the three colour modes).
std::string AttributeSgr(std::uint8_t attribute, ColourMode mode);

// The message shown instead of the screen when the terminal is too small.
std::string TooSmallMessage(int columns, int rows);

// Everything the writer needs to know of the terminal.
struct TerminalCodes {
  TerminalDescription terminal;
  ColourMode colours = ColourMode::Basic8;
  Glyphs glyphs = Glyphs::Unicode;
  // The terminal's character for each VT100 line-drawing letter; 0 where its
  // set has none.
  std::array<char, 128> lineDrawing{};
};

// The codes for a terminal: colours only where it can set them, line drawing
// only where it has the set and the switches in and out of it.
TerminalCodes ChooseCodes(const TerminalDescription& terminal, ColourMode colours, bool utf8Locale);

class ScreenWriter {
 public:
  // An ANSI terminal in a UTF-8 locale.
  explicit ScreenWriter(ColourMode mode);
  explicit ScreenWriter(TerminalCodes codes) : codes_(std::move(codes)) {}

  const TerminalCodes& codes() const { return codes_; }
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
  // Bytes that leave the terminal in plain text: line drawing off, default
  // attributes, the cursor shown. The writer then knows none of them.
  std::string plain();

 private:
  void moveTo(std::string& out, int row, int column);
  void writeCell(std::string& out, const Video& video, int row, int column);
  void resetAttributes(std::string& out);
  void lineDrawing(std::string& out, bool on);

  TerminalCodes codes_;
  int columns_ = Video::Columns;
  int rows_ = Video::Rows;
  bool valid_ = false;
  std::array<std::uint8_t, Video::Bytes> shown_{};
  int sgr_ = -1;                          // attribute the terminal draws in; -1 unknown
  int cursorRow_ = 0, cursorColumn_ = 0;  // terminal cursor; 0 unknown
  // Whether the terminal shows the cursor and draws in its line-drawing
  // set; nothing while that is not known.
  std::optional<bool> cursorShown_;
  std::optional<bool> lineDrawing_;
};

}  // namespace platform::terminal
