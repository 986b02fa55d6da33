// What the terminal database says about a terminal: the capabilities the
// back end sends, read straight from the compiled terminfo entry, and the
// expansion of a parameterised capability such as cursor_address.
#pragma once

#include <optional>
#include <string>

namespace platform::terminal {

// The capabilities the back end uses; an empty string is one the terminal
// lacks, and nothing is sent for it.
struct TerminalDescription {
  int colours = -1;               // max_colors; -1 when the entry does not say
  std::string cursorAddress;      // cup, two parameters (row, column from 0)
  std::string hideCursor;         // civis
  std::string showCursor;         // cnorm
  std::string resetAttributes;    // sgr0
  std::string clearToLineEnd;     // el
  std::string clearToScreenEnd;   // ed
  std::string clearScreen;        // clear
  std::string enterFullScreen;    // smcup: the alternate screen
  std::string leaveFullScreen;    // rmcup: the user's screen as it was
  std::string lineDrawingOn;      // smacs
  std::string lineDrawingOff;     // rmacs
  std::string enableLineDrawing;  // enacs
  std::string lineDrawingChars;   // acsc: pairs of a VT100 letter and the terminal's
  std::string foreground;         // setaf
  std::string background;         // setab
  std::string bold;
  std::string blink;
  std::string reverse;  // rev
  std::string bell;     // bel
};

// The description in a compiled entry's bytes, padding ($<5>) dropped;
// nothing when they are not one.
std::optional<TerminalDescription> ParseTerminfoEntry(const std::string& entry);
// The compiled entry of `term` in the usual terminfo directories.
std::optional<std::string> ReadTerminfoEntry(const std::string& term);
// The description of `term`; nothing when the database has no entry.
std::optional<TerminalDescription> LookUpTerminal(const std::string& term);

// The description the back end assumes for a terminal the database does not
// know: an ANSI terminal with colours, line drawing through the VT100
// alternate character set and an alternate screen.
TerminalDescription AnsiTerminal();

// max_colors of the entry `term`; -1 when the entry is not found or does not
// say. The same, from the bytes of a compiled entry.
int TerminfoColours(const std::string& term);
int TerminfoColoursFromEntry(const std::string& entry);

// A capability with its parameters put in (the terminfo % language: %p, %d,
// %c, %i, constants, arithmetic, comparisons and %? %t %e %;). Padding
// ($<n>) is dropped: the terminals this runs on do not need it. The text
// comes from outside: arithmetic wraps around, constants stop at the largest
// int and a printf field is at most 64 columns wide.
std::string ExpandCapability(const std::string& capability, int p1 = 0, int p2 = 0);

}  // namespace platform::terminal
