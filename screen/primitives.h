// The seven screen primitives: write, read and recolour cells of the text
// screen directly in the video buffer.
//
// Positions are 1-based. Nothing is clipped: a text that runs past column 80
// goes on in the next row's cells, as it did in video memory. Cells outside
// the page are ignored on writing and read as blanks, so a careless caller
// can never write outside the buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace screen {

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;
  bool operator==(const Cell&) const = default;
};

class Primitives {
 public:
  explicit Primitives(platform::Video& video) : video_(video) {}

  void QPRINT(int row, int column, const std::string& text, int attribute);
  void QPRINTC(int row, int left, int right, const std::string& text, int attribute);
  void QFILL(int row, int column, int height, int width, int character, int attribute);
  void QATTR(int row, int column, int height, int width, int attribute);
  void QSAVE(int row, int column, int height, int width, std::vector<Cell>& buffer) const;
  void QREST(int row, int column, int height, int width, const std::vector<Cell>& buffer,
             std::size_t start = 0);
  void RECOLOR(int oldAttribute, int newAttribute);

  platform::Video& video() { return video_; }

 private:
  // Byte offset of a cell, counting rows of 80 cells from the page start.
  static long Offset(int row, int column) { return (row - 1) * 160L + (column - 1) * 2L; }
  void Put(long offset, std::uint8_t character, std::uint8_t attribute);
  void PutAttribute(long offset, std::uint8_t attribute);
  Cell Get(long offset) const;

  platform::Video& video_;
};

}  // namespace screen
