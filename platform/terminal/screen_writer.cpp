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

int AnsiIndex(int vga) { return AnsiOrder[vga & 7] + (vga & 8); }

std::string Rgb(std::uint32_t rgb) {
  return std::to_string((rgb >> 16) & 0xff) + ";" + std::to_string((rgb >> 8) & 0xff) + ";" +
         std::to_string(rgb & 0xff);
}

std::string Cup(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace

ColourMode DetectColourMode(std::string_view term, std::string_view colorterm, int terminfoColours) {
  if (colorterm == "truecolor" || colorterm == "24bit") return ColourMode::TrueColour;
  if (!colorterm.empty() || term.find("256color") != std::string_view::npos || terminfoColours >= 256)
    return ColourMode::Indexed256;
  return ColourMode::Basic8;
}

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
  }
  if (blink) sgr += ";5";
  return sgr + "m";
}

std::string TooSmallMessage(int columns, int rows) {
  return "Reelkeep needs a terminal of at least 80 x 25 (this one is " + std::to_string(columns) + " x " +
         std::to_string(rows) + "). Please enlarge it.";
}

void ScreenWriter::setTerminalSize(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  valid_ = false;
}

void ScreenWriter::moveTo(std::string& out, int row, int column) {
  if (row == cursorRow_ && column == cursorColumn_) return;
  out += Cup(row, column);
  cursorRow_ = row;
  cursorColumn_ = column;
}

void ScreenWriter::writeCell(std::string& out, const Video& video, int row, int column) {
  moveTo(out, row, column);
  std::uint8_t attribute = video.attribute(row, column);
  if (attribute != sgr_) {
    out += AttributeSgr(attribute, mode_);
    sgr_ = attribute;
  }
  out += Cp437ToUtf8(video.character(row, column));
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
    out += "\x1b[?25l";
    cursorShown_ = 0;
    for (int row = 1; row <= Video::Rows; ++row) {
      for (int column = 1; column <= Video::Columns; ++column) writeCell(out, video, row, column);
      // Whatever the shell left right of the page or below it is cleared in
      // the terminal's default colours; the page itself is only overwritten,
      // so that nothing flashes.
      if (columns_ > Video::Columns) {
        out += "\x1b[0m\x1b[K";
        sgr_ = -1;
      }
    }
    if (rows_ > Video::Rows) {
      moveTo(out, Video::Rows + 1, 1);
      out += "\x1b[0m\x1b[J";
      sgr_ = -1;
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
    int row = std::clamp(video.cursorRow, 1, Video::Rows);
    int column = std::clamp(video.cursorColumn, 1, Video::Columns);
    moveTo(out, row, column);
    if (cursorShown_ != 1) out += "\x1b[?25h";
    cursorShown_ = 1;
  } else if (cursorShown_ != 0) {
    out += "\x1b[?25l";
    cursorShown_ = 0;
  }
  return out;
}

std::string ScreenWriter::tooSmallScreen() {
  // Word-wrap the message to the terminal's width.
  std::vector<std::string> lines;
  std::istringstream words(TooSmallMessage(columns_, rows_));
  std::string word, line;
  int width = std::max(columns_, 1);
  while (words >> word) {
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

  std::string out = "\x1b[0m\x1b[?25l\x1b[H\x1b[2J";
  int top = (height - static_cast<int>(lines.size())) / 2 + 1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    int left = (width - static_cast<int>(lines[i].size())) / 2 + 1;
    out += Cup(top + static_cast<int>(i), left) + lines[i];
  }
  valid_ = false;
  return out;
}

}  // namespace platform::terminal
