// The console: cursor, colour and teletype output into the video buffer, as
// the language's own PRINT, COLOR, CLS and LOCATE statements did.
#pragma once

#include <string>

#include "platform/machine.h"

namespace platform {

class Console {
 public:
  explicit Console(Video& video) : video_(video) {}

  // Foreground 0-31 (16 and up blink), background 0-7.
  void color(int foreground, int background);
  std::uint8_t attribute() const { return attribute_; }
  // Whole screen blank in the current colour, cursor home.
  void clear();
  void locate(int row, int column);
  // Teletype output at the cursor: wraps past column 80 and scrolls past
  // row 25. A line feed moves to column 1 of the next row.
  void print(const std::string& text);
  void newline();
  // Moves the cursor one cell back, to the end of the previous row at
  // column 1.
  void back();

 private:
  void put(char c);
  void advanceRow();
  Video& video_;
  std::uint8_t attribute_ = 0x07;
};

}  // namespace platform
