#include "platform/headless/headless_machine.h"

#include <unistd.h>

#include <ctime>
#include <iostream>

#include "platform/drive_map.h"
#include "platform/posix_shell.h"
#include "platform/terminal/host_services.h"
#include "platform/terminal/terminal_environment.h"
#include "platform/terminal/terminal_machine.h"

namespace platform::headless {

namespace {

class BlankDisplay : public Display {
 public:
  void present(const Video&) override {}
  void animationStep(const Video&) override {}
};

// Nobody types: a key is always there, and it is ENTER, which ends every
// wait of the programs (a key wait takes any key, the error report ENTER).
class EnterKeyboard : public Keyboard {
 public:
  bool available() override { return true; }
  std::string read() override { return "\r"; }
  void waitAvailable() override {}
};

class SilentSpeaker : public Speaker {
 public:
  void beep() override {}
  void tone(int, int) override {}
};

// The pauses are there for a reader of the screen; without one they only
// make the run longer.
class NoWaitClock : public Clock {
 public:
  void sleepSeconds(double) override {}
  Date today() override {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  }
};

class StreamEventLog : public EventLog {
 public:
  explicit StreamEventLog(std::ostream& out) : out_(out) {}
  void line(const std::string& text) override { out_ << text << '\n' << std::flush; }

 private:
  std::ostream& out_;
};

class HeadlessMachine : public Machine {
 public:
  explicit HeadlessMachine(std::ostream& events)
      : printer_(settings_), drives_(DriveLetters(settings_)), log_(events) {}

  Display& display() override { return display_; }
  Keyboard& keyboard() override { return keyboard_; }
  Speaker& speaker() override { return speaker_; }
  Clock& clock() override { return clock_; }
  Printer& printer() override { return printer_; }
  // The tape program's own messages on standard error go to the same log.
  Shell& shell() override { return shell_; }
  Drives& drives() override { return drives_; }
  Memory& memory() override { return memory_; }
  Settings& settings() override { return settings_; }
  bool attended() override { return false; }
  EventLog& events() override { return log_; }

 private:
  EnvironmentSettings settings_;
  BlankDisplay display_;
  EnterKeyboard keyboard_;
  SilentSpeaker speaker_;
  NoWaitClock clock_;
  terminal::DestinationPrinter printer_;
  PosixShell shell_;
  terminal::MappedDrives drives_;
  terminal::SystemMemory memory_;
  StreamEventLog log_;
};

}  // namespace

std::unique_ptr<platform::Machine> MakeHeadlessMachine(std::ostream& events) {
  return std::make_unique<HeadlessMachine>(events);
}

// The terminal back end's own test: no terminal on standard input or output,
// no TERM, or a terminal that cannot place the cursor (TERM=dumb). Where the
// full screen would be refused, the run goes on without one instead.
bool WithoutTerminal() { return terminal::WhyNoFullScreen().has_value(); }

std::unique_ptr<platform::Machine> MakeMachine(bool batch) {
  if (batch || WithoutTerminal()) return MakeHeadlessMachine(std::cerr);
  return terminal::MakeTerminalMachine();
}

}  // namespace platform::headless
