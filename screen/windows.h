// The window stack: framed pop-up windows with a drop shadow, opened over
// the screen and closed in reverse order, restoring what was under them.
#pragma once

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/machine.h"
#include "screen/primitives.h"

namespace screen {

// Attribute byte from two colour numbers; a foreground above 15 blinks.
int ColorAttr(int foreground, int background);

// The eight OpenWindow arguments as one value, so that each program keeps
// its windows in a table.
struct WindowValues {
  int row, column, height, width, attribute, frame, shadow, opening;
};

struct WindowEntry {
  int Row = 0, Col = 0, Height = 0, Width = 0, Attr = 0, Frame = 0, Shadow = 0;
};

class WindowStack {
 public:
  static constexpr int MaxWindows = 19;
  static constexpr std::size_t SaveAreaCells = 10001;

  WindowStack(platform::Machine& machine, Primitives& q, platform::Console& console)
      : machine_(machine), q_(q), console_(console) {}

  // Raises platform::RuntimeError beyond 19 open windows or when the saved
  // areas would no longer fit the save area.
  void OpenWindow(int row, int column, int height, int width, int attribute, int frame, int shadow,
                  int opening);
  void CloseWindow();
  void DrawFrame(int row, int column, int height, int width, int attribute, int frame);
  void ClearWindow();
  void WindowPrint(int rowOffset, int columnOffset, const std::string& text);
  void WindowPrintCentred(int rowOffset, const std::string& text);
  void WindowBorderText(int position, const std::string& text);

  int WindowDepth() const { return static_cast<int>(entries_.size()); }
  const WindowEntry& Top() const;
  // Closes every open window, as many CloseWindow calls as there are.
  void CloseAll();

 private:
  struct Saved {
    int row, column, height, width;
  };
  static Saved SavedRectangle(const WindowEntry& e);

  platform::Machine& machine_;
  Primitives& q_;
  platform::Console& console_;
  std::vector<WindowEntry> entries_;
  std::vector<std::size_t> blockStarts_;
  std::vector<Cell> saveArea_;
};

}  // namespace screen
