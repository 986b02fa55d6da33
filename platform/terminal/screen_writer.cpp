/*
 * Turns a text page of characters and VGA attributes into the bytes that make a terminal show it.
 * The terminal's colours and character sets are settled once as codes; after that each frame is
 * compared with a copy of the last one and only changed runs of cells are sent. The writer
 * remembers the cursor, attribute and character set that its earlier output left behind, so every
 * returned string must reach the terminal, in order. A new size or the too-small message discards
 * that copy, and the next frame repaints the whole page.
 */
#include "platform/terminal/screen_writer.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "platform/cp437.h"

namespace platform::terminal {

namespace {

// VGA colour numbers in terminal order: VGA 1 is blue, ANSI 1 is red.
constexpr std::array<int, 8> AnsiOrder = {0, 4, 2, 6, 1, 5, 3, 7};

// The 16 text colours of the VGA (CGA palette), as 0xRRGGBB.
constexpr std::array<std::uint32_t, 16> VgaPalette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// A run of unchanged cells shorter than this between two changed ones is
// rewritten rather than skipped with a cursor move.
constexpr int BridgeGap = 4;

// Only the low three bits are reordered; the bright bit stays, so VGA 9 becomes 4 + 8 = 12.
int AnsiIndex(int vga) { return AnsiOrder[vga & 7] + (vga & 8); }

std::string Rgb(std::uint32_t rgb) {
  return std::to_string((rgb >> 16) & 0xff) + ";" + std::to_string((rgb >> 8) & 0xff) + ";" +
         std::to_string(rgb & 0xff);
}

// Perceived brightness of a VGA colour, for the monochrome choice of
// reverse video.
int Brightness(int vga) {
  // The weights add up to 1000, so the values stay below 256000: red 0xAA0000 gives 170 * 299 =
  // 50830, blue 0x0000AA only 19380.
  std::uint32_t rgb = VgaPalette[vga & 15];
  return static_cast<int>(((rgb >> 16) & 0xff) * 299 + ((rgb >> 8) & 0xff) * 587 + (rgb & 0xff) * 114);
}

}  // namespace

// The most specific sign wins: an exact colorterm word, then any other non-empty colorterm, a
// 256color name or the terminfo count. Monochrome is never returned here; ChooseCodes decides on
// that.
ColourMode DetectColourMode(std::string_view term, std::string_view colorterm, int terminfoColours) {
  if (colorterm == "truecolor" || colorterm == "24bit") return ColourMode::TrueColour;
  if (!colorterm.empty() || term.find("256color") != std::string_view::npos || terminfoColours >= 256)
    return ColourMode::Indexed256;
  return ColourMode::Basic8;
}

// The low four bits are the foreground, the next three the background, the top one blink. The
// leading 0 clears earlier attributes, so the result doesn't depend on what was set before. In
// Basic8, 0x1E (foreground 14, background 1) gives 0;1;33;44, with bold standing in for the bright
// bit.
std::string AttributeSgr(std::uint8_t attribute, ColourMode mode) {
  int foreground = attribute & 0x0f;
  int background = (attribute >> 4) & 0x07;
  bool blink = (attribute & 0x80) != 0;
  std::string sgr = "\x1b[0";
  switch (mode) {
    case ColourMode::Basic8:
      if (foreground & 8) sgr += ";1";
      sgr += ";3" + std::to_string(AnsiOrder[foreground & 7]);
      sgr += ";4" + std::to_string(AnsiOrder[background]);
      break;
    case ColourMode::Indexed256:
      sgr += ";38;5;" + std::to_string(AnsiIndex(foreground));
      sgr += ";48;5;" + std::to_string(AnsiIndex(background));
      break;
    case ColourMode::TrueColour:
      sgr += ";38;2;" + Rgb(VgaPalette[foreground]);
      sgr += ";48;2;" + Rgb(VgaPalette[background]);
      break;
    case ColourMode::Monochrome:
      // No colours; the writer sends the terminal's own bold, reverse and
      // blink instead.
      break;
  }
  if (blink) sgr += ";5";
  return sgr + "m";
}

TerminalCodes ChooseCodes(const TerminalDescription& terminal, ColourMode colours, bool utf8Locale) {
  TerminalCodes codes;
  codes.terminal = terminal;
  // A negative colour count doesn't rule colour out; a count from 0 to 7 does, as does a missing
  // foreground or background capability.
  bool canColour = !terminal.foreground.empty() && !terminal.background.empty() &&
                   (terminal.colours < 0 || terminal.colours >= 8);
  codes.colours = canColour ? colours : ColourMode::Monochrome;
  const std::string& pairs = terminal.lineDrawingChars;
  // The string holds pairs: a line-drawing letter, then the byte this terminal draws it with. An
  // odd last character is ignored, and letters beyond the table are skipped.
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    auto letter = static_cast<unsigned char>(pairs[i]);
    if (letter < codes.lineDrawing.size()) codes.lineDrawing[letter] = pairs[i + 1];
  }
  bool canDrawLines = !pairs.empty() && !terminal.lineDrawingOn.empty() && !terminal.lineDrawingOff.empty();
  codes.glyphs = utf8Locale ? Glyphs::Unicode : canDrawLines ? Glyphs::LineDrawing : Glyphs::Ascii;
  return codes;
}

ScreenWriter::ScreenWriter(ColourMode mode) : codes_(ChooseCodes(AnsiTerminal(), mode, true)) {}

std::string TooSmallMessage(int columns, int rows) {
  return "Reelkeep needs a terminal of at least 80 x 25 (this one is " + std::to_string(columns) + " x " +
         std::to_string(rows) + "). Please enlarge it, or press Esc or q to leave.";
}

void ScreenWriter::setTerminalSize(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  // Even an unchanged size forces a full repaint with the next frame.
  valid_ = false;
}

// Rows and columns count from 1 here and from 0 in the capability. A remembered position of 0, 0
// means unknown; it equals no real cell, so the move is then always sent.
void ScreenWriter::moveTo(std::string& out, int row, int column) {
  if (row == cursorRow_ && column == cursorColumn_) return;
  out += ExpandCapability(codes_.terminal.cursorAddress, row - 1, column - 1);
  cursorRow_ = row;
  cursorColumn_ = column;
}

void ScreenWriter::resetAttributes(std::string& out) {
  out += codes_.terminal.resetAttributes;
  // No attribute byte equals -1, so the next cell sends its attributes again.
  sgr_ = -1;
  // A terminal's reset may switch its character set back as well.
  if (lineDrawing_ == true) lineDrawing_.reset();
}

void ScreenWriter::lineDrawing(std::string& out, bool on) {
  // An unset state equals neither true nor false, so the first cell after a reset always sends the
  // switch.
  if (lineDrawing_ == on) return;
  out += on ? codes_.terminal.lineDrawingOn : codes_.terminal.lineDrawingOff;
  lineDrawing_ = on;
}

void ScreenWriter::writeCell(std::string& out, const Video& video, int row, int column) {
  moveTo(out, row, column);
  std::uint8_t attribute = video.attribute(row, column);
  if (attribute != sgr_) {
    if (codes_.colours == ColourMode::Monochrome) {
      // Bold, reverse and blink only add up, so the old ones must be cleared first.
      resetAttributes(out);
      const TerminalDescription& t = codes_.terminal;
      if (attribute & 0x08) out += t.bold;
      // Reverse marks a background brighter than its text: 0x70 (grey behind black) is reversed,
      // 0x1F (blue behind white) is not.
      if (Brightness((attribute >> 4) & 7) > Brightness(attribute & 15)) out += t.reverse;
      if (attribute & 0x80) out += t.blink;
    } else {
      out += AttributeSgr(attribute, codes_.colours);
    }
    sgr_ = attribute;
  }
  std::uint8_t character = video.character(row, column);
  switch (codes_.glyphs) {
    case Glyphs::Unicode:
      out += Cp437ToUtf8(character);
      break;
    case Glyphs::LineDrawing: {
      char letter = Cp437LineDrawing(character);
      // A character without a line-drawing letter, or whose letter this terminal lacks, falls back
      // to ASCII in the normal set.
      char drawn = letter ? codes_.lineDrawing[static_cast<unsigned char>(letter)] : 0;
      lineDrawing(out, drawn != 0);
      out += drawn ? drawn : Cp437ToAscii(character);
      break;
    }
    case Glyphs::Ascii:
      out += Cp437ToAscii(character);
      break;
  }
  // In the last column of an 80-column terminal the cursor waits to wrap;
  // where it stands is then best not assumed.
  if (column == Video::Columns && columns_ <= Video::Columns)
    cursorRow_ = cursorColumn_ = 0;
  else
    ++cursorColumn_;
}

std::string ScreenWriter::frame(const Video& video) {
  std::string out;
  if (!valid_) {
    sgr_ = -1;
    cursorRow_ = cursorColumn_ = 0;
    lineDrawing_.reset();
    if (codes_.glyphs == Glyphs::LineDrawing) out += codes_.terminal.enableLineDrawing;
    out += codes_.terminal.hideCursor;
    cursorShown_ = false;
    for (int row = 1; row <= Video::Rows; ++row) {
      for (int column = 1; column <= Video::Columns; ++column) writeCell(out, video, row, column);
      // Whatever the shell left right of the page or below it is cleared in
      // the terminal's default colours; the page itself is only overwritten,
      // so that nothing flashes.
      if (columns_ > Video::Columns && !codes_.terminal.clearToLineEnd.empty()) {
        resetAttributes(out);
        out += codes_.terminal.clearToLineEnd;
      }
    }
    if (rows_ > Video::Rows && !codes_.terminal.clearToScreenEnd.empty()) {
      moveTo(out, Video::Rows + 1, 1);
      resetAttributes(out);
      out += codes_.terminal.clearToScreenEnd;
    }
  } else {
    for (int row = 1; row <= Video::Rows; ++row) {
      auto changed = [&](int column) {
        int at = Video::offset(row, column);
        return video.memory[at] != shown_[at] || video.memory[at + 1] != shown_[at + 1];
      };
      int column = 1;
      while (column <= Video::Columns) {
        if (!changed(column)) {
          ++column;
          continue;
        }
        // A run of changed cells, bridging short unchanged gaps.
        int end = column;
        // The distance is measured from the last changed cell: with changes at 10 and 14 the three
        // cells between are rewritten, while a change at 15 starts a new run.
        for (int next = column + 1; next <= Video::Columns && next - end <= BridgeGap; ++next)
          if (changed(next)) end = next;
        for (int c = column; c <= end; ++c) writeCell(out, video, row, c);
        column = end + 1;
      }
    }
  }
  shown_ = video.memory;
  valid_ = true;

  if (video.cursorVisible) {
    // This comes after the cells, since writing them moves the cursor.
    int row = std::clamp(video.cursorRow, 1, Video::Rows);
    int column = std::clamp(video.cursorColumn, 1, Video::Columns);
    moveTo(out, row, column);
    if (cursorShown_ != true) out += codes_.terminal.showCursor;
    cursorShown_ = true;
  } else if (cursorShown_ != false) {
    out += codes_.terminal.hideCursor;
    cursorShown_ = false;
  }
  return out;
}

// Leaves the terminal with normal attributes and a visible cursor, and marks what was remembered
// of them as unknown. The copy of the page stays valid, so the next frame still sends only
// differences unless setTerminalSize is called first.
std::string ScreenWriter::plain() {
  std::string out;
  if (codes_.glyphs == Glyphs::LineDrawing) out += codes_.terminal.lineDrawingOff;
  out += codes_.terminal.resetAttributes;
  out += codes_.terminal.showCursor;
  sgr_ = -1;
  lineDrawing_.reset();
  cursorShown_.reset();
  cursorRow_ = cursorColumn_ = 0;
  return out;
}

std::string ScreenWriter::tooSmallScreen() {
  // Word-wrap the message to the terminal's width.
  std::vector<std::string> lines;
  std::istringstream words(TooSmallMessage(columns_, rows_));
  std::string word, line;
  int width = std::max(columns_, 1);
  while (words >> word) {
    // A word wider than the terminal is cut, so no line can wrap by itself.
    if (static_cast<int>(word.size()) > width) word.resize(width);
    if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  int height = std::max(rows_, 1);
  if (static_cast<int>(lines.size()) > height) lines.resize(height);

  std::string out;
  if (codes_.glyphs == Glyphs::LineDrawing) lineDrawing(out, false);
  resetAttributes(out);
  out += codes_.terminal.hideCursor + codes_.terminal.clearScreen;
  cursorShown_ = false;
  // Centres the block, counting from 1: three lines on ten rows start at (10 - 3) / 2 + 1 = 4.
  int top = (height - static_cast<int>(lines.size())) / 2 + 1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    int left = (width - static_cast<int>(lines[i].size())) / 2 + 1;
    out +=
        ExpandCapability(codes_.terminal.cursorAddress, top + static_cast<int>(i) - 1, left - 1) + lines[i];
  }
  cursorRow_ = cursorColumn_ = 0;
  valid_ = false;
  return out;
}

}  // namespace platform::terminal
