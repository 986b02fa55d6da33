/*
 * Builds a machine whose display, keyboard, speaker, clock and shell are thin adapters over one
 * shared terminal session. Their calls all end in that session, which draws the current frame
 * before it waits, rings or hands the terminal over, so a program need not present first. The
 * factory settles the terminal's codes and the screen's owner before the session takes the
 * terminal. The session works through process-wide state, so only one machine may exist at a time.
 */
#include "platform/terminal/terminal_machine.h"

#include <errno.h>
#include <signal.h>

#include <cstdlib>
#include <ctime>
#include <iostream>

#include "platform/drive_map.h"
#include "platform/posix_shell.h"
#include "platform/terminal/host_services.h"
#include "platform/terminal/terminal_environment.h"
#include "platform/terminal/terminal_session.h"

namespace platform::terminal {

namespace {

constexpr double TicksPerSecond = 18.2;

class TerminalDisplay : public Display {
 public:
  explicit TerminalDisplay(TerminalSession& session) : session_(session) {}
  // The session shows the machine's own video buffer.
  void present(const Video&) override { session_.present(); }
  void animationStep(const Video&) override { session_.animationStep(); }

 private:
  TerminalSession& session_;
};

class TerminalKeyboard : public Keyboard {
 public:
  explicit TerminalKeyboard(TerminalSession& session) : session_(session) {}
  // More than a look at the queue: the session draws the frame and reads pending input before it
  // answers, without waiting for a key.
  bool available() override { return session_.keyAvailable(); }
  std::string read() override { return session_.readKey(); }
  void waitAvailable() override { session_.waitKey(); }

 private:
  TerminalSession& session_;
};

class TerminalSpeaker : public Speaker {
 public:
  explicit TerminalSpeaker(TerminalSession& session) : session_(session) {}
  void beep() override { session_.bell(); }
  // A terminal has one sound; the tone's length is kept as a pause.
  void tone(int, int ticks) override {
    session_.bell();
    // 91 ticks make a pause of 5 seconds. Keys typed during it are queued by the session, not
    // lost.
    session_.sleepFor(ticks / TicksPerSecond);
  }

 private:
  TerminalSession& session_;
};

class SystemClock : public Clock {
 public:
  explicit SystemClock(TerminalSession& session) : session_(session) {}
  void sleepSeconds(double seconds) override { session_.sleepFor(seconds); }
  Date today() override {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become the year 2024 and month 1.
    return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  }

 private:
  TerminalSession& session_;
};

// Runs a child with the terminal handed over to it. Like system(), the
// parent ignores Ctrl-C and Ctrl-\ meanwhile, so that they end the child
// and not the program waiting for it.
class TerminalShell : public Shell {
 public:
  explicit TerminalShell(TerminalSession& session) : session_(session) {
    runner_.discardStderrWhenRedirected = true;
  }
  int run(const std::vector<std::string>& argv, const std::string& stdoutPath) override {
    // The child must find the terminal in its own mode, so the session draws its last frame and
    // leaves raw mode before anything is started.
    session_.suspend();
    struct sigaction ignore {
    }, oldInt{}, oldQuit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    int status = runner_.run(argv, stdoutPath);
    // The earlier actions return before raw mode does, so that a Ctrl-C after resume() meets the
    // session's handler, which restores the terminal.
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    session_.resume();
    return status;
  }

 private:
  TerminalSession& session_;
  PosixShell runner_;
};

class TerminalMachine : public Machine {
 public:
  TerminalMachine(TerminalCodes codes, ScreenOwner owner)
      : session_(video, std::move(codes), owner),
        display_(session_),
        keyboard_(session_),
        speaker_(session_),
        clock_(session_),
        printer_(settings_),
        shell_(session_),
        drives_(DriveLetters(settings_)) {}

  Display& display() override { return display_; }
  Keyboard& keyboard() override { return keyboard_; }
  Speaker& speaker() override { return speaker_; }
  Clock& clock() override { return clock_; }
  Printer& printer() override { return printer_; }
  Shell& shell() override { return shell_; }
  Drives& drives() override { return drives_; }
  Memory& memory() override { return memory_; }
  Settings& settings() override { return settings_; }

 private:
  // Members are built in this order, whatever the initializer list says. The settings come first
  // because the printer and the drives are made from them, and the session precedes the adapters
  // that keep references to it; destruction runs in reverse, so it also outlives them.
  EnvironmentSettings settings_;
  TerminalSession session_;
  TerminalDisplay display_;
  TerminalKeyboard keyboard_;
  TerminalSpeaker speaker_;
  SystemClock clock_;
  DestinationPrinter printer_;
  TerminalShell shell_;
  MappedDrives drives_;
  SystemMemory memory_;
};

}  // namespace

std::unique_ptr<platform::Machine> MakeTerminalMachine() {
  // Asked before the session exists, so the message reaches a terminal that is still in its normal
  // mode.
  if (std::optional<std::string> why = WhyNoFullScreen()) {
    std::cerr << program_invocation_short_name << ": " << *why << '\n';
    std::exit(1);
  }
  TerminalDescription terminal = DescribeTerminal();
  const char* term = std::getenv("TERM");
  const char* colorterm = std::getenv("COLORTERM");
  // getenv gives null for an unset variable, and a string_view must not be built from null.
  ColourMode colours = DetectColourMode(term ? term : "", colorterm ? colorterm : "", terminal.colours);
  TerminalCodes codes = ChooseCodes(terminal, colours, Utf8Locale());
  // The launcher can hold the screen only if the terminal can both enter and leave an alternate
  // one. With Launcher as owner the session neither enters that screen at the start nor leaves it
  // at the end; in every other case the program does its own switching, where the terminal has it.
  bool alternate = !terminal.enterFullScreen.empty() && !terminal.leaveFullScreen.empty();
  ScreenOwner owner = alternate && ParentHoldsScreen() ? ScreenOwner::Launcher : ScreenOwner::Program;
  return std::make_unique<TerminalMachine>(std::move(codes), owner);
}

}  // namespace platform::terminal
