// The machine interface: what the programs need of the computer they run on.
//
// Everything the programs do to the outside world goes through one Machine:
// the 80x25 text video buffer, the keyboard, the speaker, the clock, the
// printer, the drive letters, starting another program, the free-memory
// figure and the settings. A terminal back end makes it real; a fake back end
// lets tests run a whole program in-process. Files in the current directory
// are used directly through the C++ library, since both back ends share the
// real file system.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/settings.h"

namespace platform {

// An unexpected run-time error (a file that cannot be opened, a bad number,
// the window stack bound, a printer that fails). The program frame catches it
// and shows the armed error report.
class RuntimeError : public std::runtime_error {
 public:
  explicit RuntimeError(const std::string& what) : std::runtime_error(what) {}
};

// Text video memory in mode 3: 25 rows of 80 cells, each cell a code page
// 437 character byte followed by an attribute byte (bits 0-3 foreground,
// 4-6 background, 7 blink). Rows and columns are numbered from 1.
class Video {
 public:
  static constexpr int Rows = 25;
  static constexpr int Columns = 80;
  static constexpr int Bytes = Rows * Columns * 2;

  std::array<std::uint8_t, Bytes> memory{};
  int mode = 3;  // 3 colour text, 7 monochrome; the layout is the same

  // Hardware cursor, 1-based; the back end shows it where it is.
  int cursorRow = 1;
  int cursorColumn = 1;
  bool cursorVisible = true;

  static int offset(int row, int column) { return (row - 1) * Columns * 2 + (column - 1) * 2; }
  std::uint8_t& character(int row, int column) { return memory[offset(row, column)]; }
  std::uint8_t& attribute(int row, int column) { return memory[offset(row, column) + 1]; }
  std::uint8_t character(int row, int column) const { return memory[offset(row, column)]; }
  std::uint8_t attribute(int row, int column) const { return memory[offset(row, column) + 1]; }
};

// Shows the video buffer. present() is called at every blocking point (key
// wait, sleep, child program); animationStep() after each growth step of a
// window's opening animation, and shows the frame for a moment.
class Display {
 public:
  virtual ~Display() = default;
  virtual void present(const Video& video) = 0;
  virtual void animationStep(const Video& video) = 0;
};

// Key values: one character for an ordinary key; NUL followed by the PC scan
// code for cursor and function keys (Up is "\0H"); Enter 13, Backspace 8,
// Esc 27.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  virtual bool available() = 0;
  // Waits for a key and takes it.
  virtual std::string read() = 0;
  // Waits until a key is there without taking it.
  virtual void waitAvailable() = 0;
};

class Speaker {
 public:
  virtual ~Speaker() = default;
  virtual void beep() = 0;
  // A tone of the given frequency for a number of clock ticks (18.2 a second).
  virtual void tone(int hertz, int ticks) = 0;
};

struct Date {
  int year = 1970;
  int month = 1;
  int day = 1;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void sleepSeconds(double seconds) = 0;
  virtual Date today() = 0;
};

// The printer port: a byte stream. Any failure raises RuntimeError.
class Printer {
 public:
  virtual ~Printer() = default;
  virtual void open() = 0;
  virtual void write(const std::string& bytes) = 0;
  virtual void close() = 0;
};

// Starting another program and waiting for it. The argument vector is
// executed directly, never through a command interpreter.
class Shell {
 public:
  virtual ~Shell() = default;
  // Runs argv[0] with the arguments; its standard output replaces the file
  // stdoutPath (when not empty). Returns the exit status, or -1 when the
  // program could not be started.
  virtual int run(const std::vector<std::string>& argv, const std::string& stdoutPath) = 0;
};

// DOS drive letters mapped onto directories.
class Drives {
 public:
  virtual ~Drives() = default;
  virtual char currentDrive() = 0;                               // 'C'
  virtual std::string currentDirectory() = 0;                    // without the leading "\"
  virtual bool changeDirectory(const std::string& dosPath) = 0;  // "D:\" style
  // The folder a drive letter stands for, where the back end has one; empty
  // otherwise. Only to name it in a message.
  virtual std::string folder(char /*letter*/) { return {}; }
};

class Memory {
 public:
  virtual ~Memory() = default;
  // Free memory in bytes that an outside program would find.
  virtual long long freeBytes() = 0;
};

// What a run does, told as plain lines for whoever reads the log of a run
// that nobody watches. A back end with a screen shows the screen instead and
// drops them.
class EventLog {
 public:
  virtual ~EventLog() = default;
  virtual void line(const std::string& text) = 0;
};

class SilentEventLog : public EventLog {
 public:
  void line(const std::string&) override {}
};

// One machine: the parts above, owned by the back end.
class Machine {
 public:
  virtual ~Machine() = default;
  Video video;
  virtual Display& display() = 0;
  virtual Keyboard& keyboard() = 0;
  virtual Speaker& speaker() = 0;
  virtual Clock& clock() = 0;
  virtual Printer& printer() = 0;
  virtual Shell& shell() = 0;
  virtual Drives& drives() = 0;
  virtual Memory& memory() = 0;
  virtual Settings& settings() = 0;

  // Whether a person is at a terminal to see the screen and press keys.
  // False on the back end without one, where waits end at once and the
  // events are the only account of the run.
  virtual bool attended() { return true; }
  virtual EventLog& events() { return silent_; }

  void present() { display().present(video); }

 private:
  SilentEventLog silent_;
};

}  // namespace platform
