// One program's screen session: the primitives, the console and the window
// stack over the machine's video buffer, the current routine name, and the
// prompt patterns every program repeats (text fields, one-key questions, key
// and ENTER waits, field errors).
#pragma once

#include <string>

#include "platform/console.h"
#include "platform/machine.h"
#include "screen/primitives.h"
#include "screen/windows.h"

namespace screen {

// Upper case as the suite compares keys and entries: a-z and the code page
// 437 letters that have an upper-case form in the page.
std::string UpperCase(const std::string& text);

// The one item a typed line yields: leading blanks, tabs and line feeds are
// skipped; a double quote starts a text that runs to the next one; otherwise
// the item runs to the first comma or the end of the line.
std::string FirstItem(const std::string& line);

// Message highlight attribute of field errors (red on cyan).
constexpr int MessageAttribute = 0x34;

// Key values the programs compare with.
inline const std::string EnterKey = "\r";
inline const std::string EscKey = "\x1b";

class Session;
// Opens a window from a program's window table.
void Open(Session& session, const WindowValues& values);
// Rebuilds a prompt window whose entry may have run past it: the window is
// closed, a band of ten rows from its top row is painted in the program's
// background, and the window is opened again with its title.
void RebuildWindow(Session& session, const WindowValues& values, const std::string& title,
                   int backgroundCharacter, int backgroundAttribute);

class Session {
 public:
  explicit Session(platform::Machine& machine);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  platform::Machine& machine;
  Primitives q;
  platform::Console console;
  WindowStack windows;

  // The sentence fragment that completes "WARNING! An Error has Occured in".
  std::string RoutineName;
  void SetRoutineName(const std::string& name) { RoutineName = name; }

  void Beep() { machine.speaker().beep(); }
  void Sleep(double seconds);

  // Reads one field whose first cell is at (row, column): cursor there,
  // colour 15 on 4, the line editor, and the line's first item.
  std::string ReadField(int row, int column);
  // The line editor alone, at the current cursor and colour; returns the
  // whole line.
  std::string ReadLine();
  // ENTER wait: a line read and discarded.
  void EnterWait() { ReadLine(); }
  // Waits for a key and returns it, without echo.
  std::string WaitKey();
  // Waits until a key is there without taking it: the next question reads it.
  void KeptKeyWait();
  // "(Y)/N": returns "Y" or "N"; ENTER answers "Y"; other keys are ignored.
  std::string AskYesNo();
  // A one-key question with its own letters (compared upper-cased). Returns
  // the upper-cased letter, or EnterKey when acceptEnter and ENTER came.
  std::string AskKey(const std::string& letters, bool acceptEnter);
  // A field error in the topmost window: the message centred on rowOffset,
  // a bar of barLength cells in the message attribute on that row from the
  // window's first interior column, and a beep.
  void ShowFieldError(int rowOffset, const std::string& message, int barLength);
  // A search-window message: the bottom border redrawn as Width - 2 double
  // lines, then "[" + message + "]"-style text centred on it, and a beep.
  void ShowBorderMessage(const std::string& bracketedMessage);

 private:
  static constexpr std::size_t MaxLine = 255;
};

}  // namespace screen
