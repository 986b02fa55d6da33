/*
 * Keeps a stack of overlapping windows by saving the cells beneath each one before drawing it.
 * `entries_`, `blockStarts_` and `saveArea_` grow and shrink together, and a window's block start
 * marks where its saved cells begin. Windows therefore close strictly in reverse order of opening.
 * The printing methods act on the topmost window, with offsets counted from its top-left corner,
 * so offset 1 is the first interior row or column.
 */
#include "screen/windows.h"

#include <array>

namespace screen {

namespace {

// Top-left, top, top-right, left, right, bottom-left, bottom, bottom-right.
using FrameChars = std::array<std::uint8_t, 8>;
constexpr std::array<FrameChars, 10> FrameStyles = {{
    {0xDA, 0xC4, 0xBF, 0xB3, 0xB3, 0xC0, 0xC4, 0xD9},
    {0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC},
    {0xD6, 0xC4, 0xB7, 0xBA, 0xBA, 0xD3, 0xC4, 0xBD},
    {0xD5, 0xCD, 0xB8, 0xB3, 0xB3, 0xD4, 0xCD, 0xBE},
    {0x11, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC},
    {0xC9, 0xCD, 0x10, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC},
    {0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0x1F},
    {0x2A, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A},
    {0xDB, 0xDF, 0xDB, 0xDB, 0xDB, 0xDB, 0xDC, 0xDB},
    {0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0x1F, 0xCD, 0xBC},
}};

constexpr int ShadowAttribute = 0x08;

}  // namespace

// For foregrounds 16 to 31, adding 112 turns the surplus 16 into 128, the top bit of the
// attribute. Foreground 20 on background 1 gives 16 + 20 + 112 = 148, or 0x94: colour 4 on 1 with
// that bit set.
int ColorAttr(int foreground, int background) {
  return background * 16 + foreground + (foreground > 15 ? 112 : 0);
}

// Must cover each cell that OpenWindow paints, shadow included, and give the same answer at
// closing as at opening. A 5 by 60 window with shadow 2 takes 6 by 62, or 372 cells.
WindowStack::Saved WindowStack::SavedRectangle(const WindowEntry& e) {
  switch (e.Shadow) {
    case 1:
      return {e.Row, e.Col - 2, e.Height + 1, e.Width + 2};
    case 2:
      return {e.Row, e.Col, e.Height + 1, e.Width + 2};
    default:
      return {e.Row, e.Col, e.Height, e.Width};
  }
}

// The reference points into the stack, so it must not be kept across an open or close.
const WindowEntry& WindowStack::Top() const {
  if (entries_.empty()) throw platform::RuntimeError("no window open");
  return entries_.back();
}

void WindowStack::DrawFrame(int row, int col, int height, int width, int attr, int frame) {
  // The opening animation can pass through such sizes: a window six rows high starts at height 2,
  // and that step draws nothing.
  if (height <= 2 || width <= 2) return;
  if (frame < 1 || frame > 10) {
    q_.QFILL(row, col, height, width, ' ', attr);
    return;
  }
  // Styles count from 1, the table from 0.
  const FrameChars& f = FrameStyles[frame - 1];
  auto one = [](std::uint8_t c) { return std::string(1, static_cast<char>(c)); };
  q_.QPRINT(row, col, one(f[0]), attr);
  q_.QFILL(row, col + 1, 1, width - 2, f[1], attr);
  q_.QPRINT(row, col + width - 1, one(f[2]), attr);
  q_.QFILL(row + 1, col, height - 2, 1, f[3], attr);
  q_.QFILL(row + 1, col + width - 1, height - 2, 1, f[4], attr);
  q_.QPRINT(row + height - 1, col, one(f[5]), attr);
  q_.QFILL(row + height - 1, col + 1, 1, width - 2, f[6], attr);
  q_.QPRINT(row + height - 1, col + width - 1, one(f[7]), attr);
  // Blanking the interior also wipes the smaller frame left by the previous animation step.
  q_.QFILL(row + 1, col + 1, height - 2, width - 2, ' ', attr);
}

void WindowStack::OpenWindow(int row, int col, int height, int width, int attr, int frame, int shadow,
                             int opening) {
  // Both limits are checked before anything changes, so a refused window leaves stack and screen
  // as they were.
  if (WindowDepth() >= MaxWindows) throw platform::RuntimeError("subscript out of range: window stack full");
  WindowEntry entry{row, col, height, width, attr, frame, shadow};
  Saved s = SavedRectangle(entry);
  std::size_t start = saveArea_.size();
  if (start + static_cast<std::size_t>(s.height) * static_cast<std::size_t>(s.width) > SaveAreaCells)
    throw platform::RuntimeError("window save area full");
  entries_.push_back(entry);
  blockStarts_.push_back(start);
  // Has to run before the first drawing. It appends exactly the block whose start was just
  // recorded.
  q_.QSAVE(s.row, s.column, s.height, s.width, saveArea_);

  if (opening == 1) {
    // Grow from the centre: one row per step at each end, up to four
    // columns per step at each side.
    int top = row + height / 2;
    // `bottom` and `right` lie one past the last row and column, so the differences below are
    // sizes.
    int bottom = row + height - height / 2;
    int left = col + width / 2;
    int right = col + width - width / 2;
    // Wide windows grow faster sideways. For 5 by 60 the quotient gives 13, cut to 4: the rows are
    // complete after two steps, the columns after eight. The height must not be 0 here.
    int step = std::min(width / height + 1, 4);
    do {
      if (row < top) --top;
      if (row + height > bottom) ++bottom;
      if (col < left) left -= step;
      // A step can overshoot the edge; without this clamp the equality test that ends the loop
      // would never hold.
      if (left < col) left = col;
      if (col + width > right) right += step;
      if (right > col + width) right = col + width;
      DrawFrame(top, left, bottom - top, right - left, attr, frame);
      machine_.display().animationStep(machine_.video);
    } while (!(top == row && bottom == row + height && left == col && right == col + width));
  } else {
    DrawFrame(row, col, height, width, attr, frame);
  }

  // Shadows change attributes only, so the characters beneath stay visible. They lie outside the
  // frame but inside the saved rectangle.
  if (shadow == 1) {
    q_.QATTR(row + 1, col - 2, height - 1, 2, ShadowAttribute);
    q_.QATTR(row + height, col - 2, 1, width, ShadowAttribute);
  } else if (shadow == 2) {
    q_.QATTR(row + 1, col + width, height - 1, 2, ShadowAttribute);
    q_.QATTR(row + height, col + 2, 1, width, ShadowAttribute);
  }
}

// With no window open it prints a notice on the console instead of throwing, unlike the methods
// that use Top.
void WindowStack::CloseWindow() {
  if (entries_.empty()) {
    console_.print("NO WINDOW TO REMOVE");
    console_.newline();
    return;
  }
  Saved s = SavedRectangle(entries_.back());
  std::size_t start = blockStarts_.back();
  q_.QREST(s.row, s.column, s.height, s.width, saveArea_, start);
  // Cut back only after the restore has read the block; the next window then saves from this same
  // start.
  saveArea_.resize(start);
  entries_.pop_back();
  blockStarts_.pop_back();
}

void WindowStack::CloseAll() {
  // Taken once, because each close lowers the depth.
  int count = WindowDepth();
  for (int i = 0; i < count; ++i) CloseWindow();
}

// Clears the interior only; the frame and any texts on it remain.
void WindowStack::ClearWindow() {
  const WindowEntry& e = Top();
  q_.QFILL(e.Row + 1, e.Col + 1, e.Height - 2, e.Width - 2, ' ', e.Attr);
}

void WindowStack::WindowPrint(int rowOffset, int columnOffset, const std::string& text) {
  const WindowEntry& e = Top();
  q_.QPRINT(e.Row + rowOffset, e.Col + columnOffset, text, e.Attr);
}

void WindowStack::WindowPrintCentred(int rowOffset, const std::string& text) {
  const WindowEntry& e = Top();
  // The right edge passed is one past the window, while border texts use the last column. With Col
  // 10 and Width 60, a text of 20 characters starts at column 30 here and at 29 on the border.
  q_.QPRINTC(e.Row + rowOffset, e.Col, e.Col + e.Width, text, e.Attr);
}

// Positions 1 to 3 are left, centre and right on the top border, 4 to 6 the same on the bottom;
// other values draw nothing. Long texts are not cut and can overwrite the corners.
void WindowStack::WindowBorderText(int position, const std::string& text) {
  const WindowEntry& e = Top();
  int length = static_cast<int>(text.size());
  int top = e.Row;
  int bottom = e.Row + e.Height - 1;
  switch (position) {
    case 1:
      q_.QPRINT(top, e.Col + 2, text, e.Attr);
      break;
    case 2:
      q_.QPRINTC(top, e.Col, e.Col + e.Width - 1, text, e.Attr);
      break;
    case 3:
      // Ends at Col + Width - 3, leaving one border cell before the corner, as on the left side.
      q_.QPRINT(top, e.Col + e.Width - length - 2, text, e.Attr);
      break;
    case 4:
      q_.QPRINT(bottom, e.Col + 2, text, e.Attr);
      break;
    case 5:
      q_.QPRINTC(bottom, e.Col, e.Col + e.Width - 1, text, e.Attr);
      break;
    case 6:
      q_.QPRINT(bottom, e.Col + e.Width - length - 2, text, e.Attr);
      break;
    default:
      break;
  }
}

}  // namespace screen
