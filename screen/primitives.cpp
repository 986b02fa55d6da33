/*
 * Moves character and attribute byte pairs between callers and video memory. Drawing, saving and
 * restoring go through three small accessors that hold the bounds check; RECOLOR scans the memory
 * itself. QSAVE and QREST walk a rectangle in the same row-by-row order, so a block saved by one
 * can be replayed by the other.
 */
#include "screen/primitives.h"

namespace screen {

// Both bytes of the cell must lie in the buffer, or neither is written.
void Primitives::Put(long offset, std::uint8_t character, std::uint8_t attribute) {
  if (offset < 0 || offset + 1 >= platform::Video::Bytes) return;
  video_.memory[offset] = character;
  video_.memory[offset + 1] = attribute;
}

void Primitives::PutAttribute(long offset, std::uint8_t attribute) {
  if (offset < 0 || offset + 1 >= platform::Video::Bytes) return;
  video_.memory[offset + 1] = attribute;
}

Cell Primitives::Get(long offset) const {
  if (offset < 0 || offset + 1 >= platform::Video::Bytes) return Cell{};
  return Cell{video_.memory[offset], video_.memory[offset + 1]};
}

void Primitives::QPRINT(int row, int column, const std::string& text, int attribute) {
  long offset = Offset(row, column);
  for (char c : text) {
    Put(offset, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(attribute));
    offset += 2;
  }
}

void Primitives::QPRINTC(int row, int left, int right, const std::string& text, int attribute) {
  if (text.empty()) return;
  // Each half is rounded down by itself: between 10 and 70, a text of 33 characters starts at 40 -
  // 16 = 24. A text wider than the span starts left of `left`.
  int start = ((left + right) % 256) / 2 - static_cast<int>(text.size()) / 2;
  QPRINT(row, start, text, attribute);
}

void Primitives::QFILL(int row, int column, int height, int width, int character, int attribute) {
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c)
      Put(Offset(row + r, column) + c * 2L, static_cast<std::uint8_t>(character),
          static_cast<std::uint8_t>(attribute));
}

void Primitives::QATTR(int row, int column, int height, int width, int attribute) {
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c)
      PutAttribute(Offset(row + r, column) + c * 2L, static_cast<std::uint8_t>(attribute));
}

// Appends to the buffer, so several saved blocks can share it; the caller must note the size
// beforehand to find its block. Cells off the page are stored as blanks, which keeps the block at
// height * width cells.
void Primitives::QSAVE(int row, int column, int height, int width, std::vector<Cell>& buffer) const {
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) buffer.push_back(Get(Offset(row + r, column) + c * 2L));
}

// Needs the same rectangle that was saved, and `start` at its first cell.
void Primitives::QREST(int row, int column, int height, int width, const std::vector<Cell>& buffer,
                       std::size_t start) {
  std::size_t i = start;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c, ++i) {
      if (i >= buffer.size()) return;
      Put(Offset(row + r, column) + c * 2L, buffer[i].character, buffer[i].attribute);
    }
}

void Primitives::RECOLOR(int oldAttribute, int newAttribute) {
  auto from = static_cast<std::uint8_t>(oldAttribute);
  auto to = static_cast<std::uint8_t>(newAttribute);
  // Attributes sit at odd offsets; starting at 1 leaves characters of equal value alone.
  for (int i = 1; i < platform::Video::Bytes; i += 2)
    if (video_.memory[i] == from) video_.memory[i] = to;
}

}  // namespace screen
