// A look at the terminal back end by eye or by script: all 256 code page 437
// glyphs, the 16 x 8 colour grid, a blinking cell, and the value of every
// key read, in hex on row 25. "q" ends it.
#include <cstdio>
#include <string>

#include "platform/machine.h"
#include "platform/terminal/terminal_machine.h"

namespace {

void Put(platform::Video& video, int row, int column, const std::string& text, std::uint8_t attribute) {
  for (unsigned char c : text) {
    if (column > platform::Video::Columns) break;
    video.character(row, column) = c;
    video.attribute(row, column) = attribute;
    ++column;
  }
}

const char* Hex = "0123456789ABCDEF";

}  // namespace

int main() {
  auto machine = platform::terminal::MakeTerminalMachine();
  platform::Video& video = machine->video;
  for (int row = 1; row <= platform::Video::Rows; ++row) Put(video, row, 1, std::string(80, ' '), 0x07);

  Put(video, 1, 1, " Terminal check: glyphs, colours, keys.  Press q to quit." + std::string(23, ' '), 0x1F);
  // Rows 3-10: the glyphs, 32 to a row, each after its row's first code.
  for (int code = 0; code < 256; ++code) {
    int row = 3 + code / 32, column = 8 + (code % 32) * 2;
    if (code % 32 == 0) Put(video, row, 2, std::string{Hex[code >> 4], Hex[code & 15], 'h'}, 0x0B);
    video.character(row, column) = static_cast<std::uint8_t>(code);
    video.attribute(row, column) = 0x07;
  }
  // Rows 12-19: foreground 0-F across, background 0-7 down.
  for (int background = 0; background < 8; ++background)
    for (int foreground = 0; foreground < 16; ++foreground)
      Put(video, 12 + background, 8 + foreground * 4, std::string{' ', Hex[background], Hex[foreground], ' '},
          static_cast<std::uint8_t>(background << 4 | foreground));
  Put(video, 21, 8, " BLINK ", 0xCE);
  Put(video, 21, 16, "<- blinking yellow on red", 0x07);

  int count = 0;
  video.cursorRow = 25;
  video.cursorColumn = 1;
  for (;;) {
    std::string key = machine->keyboard().read();
    if (key == "q") return 0;
    std::string line = "Key " + std::to_string(++count) + ":";
    for (unsigned char c : key) line += std::string{' ', Hex[c >> 4], Hex[c & 15]};
    Put(video, 25, 1, line + std::string(80 - line.size(), ' '), 0x07);
    video.cursorColumn = static_cast<int>(line.size()) + 1;
  }
}
