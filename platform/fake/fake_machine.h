// The fake machine for tests: a scripted keyboard, a virtual clock, a
// recording speaker, display and printer, a scripted shell, and settings held
// in a map. Nothing here waits or touches the terminal.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace platform::fake {

// Thrown when a program asks for a key that the script does not hold. It is
// not a std::exception, so that no program's error trap can catch it: the
// test ends and shows the screen as it was.
struct ScriptExhausted {
  std::string screen;
};

// The 25 rows of the video buffer as UTF-8 text, one line each.
std::string ScreenText(const Video& video);
// Row `row` (1-based) of the screen as code page 437 bytes.
std::string RowText(const Video& video, int row);

class FakeDisplay : public Display {
 public:
  void present(const Video&) override { ++presents; }
  void animationStep(const Video& video) override {
    if (recordFrames) frames.push_back(video.memory);
  }
  bool recordFrames = false;
  std::vector<std::array<std::uint8_t, Video::Bytes>> frames;
  int presents = 0;
};

class ScriptedKeyboard : public Keyboard {
 public:
  explicit ScriptedKeyboard(const Video& video) : video_(video) {}
  // Each character of text is one key.
  void type(const std::string& text);
  // One key value as the keyboard delivers it ("\r", "\x1b", Keys::Up, ...).
  void press(const std::string& key);
  bool available() override { return !keys_.empty(); }
  std::string read() override;
  void waitAvailable() override;
  std::size_t pending() const { return keys_.size(); }

 private:
  void exhausted() const;
  const Video& video_;
  std::deque<std::string> keys_;
};

// Key values of the extended keys.
namespace Keys {
inline const std::string Enter = "\r";
inline const std::string Esc = "\x1b";
inline const std::string Backspace = "\b";
inline const std::string Up = std::string("\0H", 2);
inline const std::string Down = std::string("\0P", 2);
inline const std::string Left = std::string("\0K", 2);
inline const std::string Right = std::string("\0M", 2);
inline const std::string F1 = std::string("\0;", 2);
}  // namespace Keys

class RecordingSpeaker : public Speaker {
 public:
  struct Sound {
    int hertz;  // 0 for a beep
    int ticks;
  };
  void beep() override { sounds.push_back({0, 0}); }
  void tone(int hertz, int ticks) override { sounds.push_back({hertz, ticks}); }
  int beeps() const;
  std::vector<Sound> sounds;
};

class VirtualClock : public Clock {
 public:
  void sleepSeconds(double seconds) override {
    now += seconds;
    sleeps.push_back(seconds);
    if (onSleep) onSleep();
  }
  Date today() override { return date; }
  double now = 0;
  std::vector<double> sleeps;
  // Called after each sleep, for a test that changes the world meanwhile.
  std::function<void()> onSleep;
  Date date{2026, 12, 20};
};

class RecordingPrinter : public Printer {
 public:
  void open() override;
  void write(const std::string& bytes) override;
  void close() override { isOpen = false; }
  std::string output;
  bool isOpen = false;
  bool offline = false;  // every open and write fails while set
};

class ScriptedShell : public Shell {
 public:
  using Handler = std::function<int(const std::vector<std::string>& argv, const std::string& stdoutPath)>;
  int run(const std::vector<std::string>& argv, const std::string& stdoutPath) override;
  Handler handler;  // without one, every program is missing (-1)
  std::vector<std::vector<std::string>> calls;
};

class FakeDrives : public Drives {
 public:
  char currentDrive() override { return drive; }
  std::string currentDirectory() override { return directory; }
  bool changeDirectory(const std::string& dosPath) override;
  std::string folder(char letter) override { return folders.count(letter) ? folders.at(letter) : ""; }
  char drive = 'C';
  std::string directory;
  std::set<char> present{'A', 'B', 'C'};
  std::map<char, std::string> folders;
};

class FakeMemory : public Memory {
 public:
  long long freeBytes() override { return bytes; }
  long long bytes = 600000;
};

// The settings by their names ("RK_PRINTER").
class MapSettings : public Settings {
 public:
  std::string programDirectory() override { return programDir; }
  std::map<std::string, std::string> values;
  std::string programDir = ".";

 protected:
  std::optional<std::string> lookUp(const char* name) const override;
};

class RecordingEventLog : public EventLog {
 public:
  void line(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

class FakeMachine : public Machine {
 public:
  FakeMachine() : keys(video) {}
  Display& display() override { return screen; }
  Keyboard& keyboard() override { return keys; }
  Speaker& speaker() override { return sound; }
  Clock& clock() override { return time; }
  Printer& printer() override { return lpt; }
  Shell& shell() override { return programs; }
  Drives& drives() override { return disks; }
  Memory& memory() override { return ram; }
  Settings& settings() override { return config; }
  bool attended() override { return personAtTerminal; }
  EventLog& events() override { return log; }

  FakeDisplay screen;
  ScriptedKeyboard keys;
  RecordingSpeaker sound;
  VirtualClock time;
  RecordingPrinter lpt;
  ScriptedShell programs;
  FakeDrives disks;
  FakeMemory ram;
  MapSettings config;
  RecordingEventLog log;
  bool personAtTerminal = true;
};

}  // namespace platform::fake
