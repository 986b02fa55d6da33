#include "platform/terminal/terminal_machine.h"

#include <signal.h>

#include <ctime>

#include "platform/drive_map.h"
#include "platform/posix_shell.h"
#include "platform/terminal/host_services.h"
#include "platform/terminal/terminal_session.h"

namespace platform::terminal {

namespace {

constexpr double TicksPerSecond = 18.2;

class TerminalDisplay : public Display {
 public:
  explicit TerminalDisplay(TerminalSession& session) : session_(session) {}
  void present(const Video& video) override { session_.present(video); }
  void animationStep(const Video& video) override { session_.animationStep(video); }

 private:
  TerminalSession& session_;
};

class TerminalKeyboard : public Keyboard {
 public:
  TerminalKeyboard(TerminalSession& session, const Video& video) : session_(session), video_(video) {}
  bool available() override { return session_.keyAvailable(video_); }
  std::string read() override { return session_.readKey(video_); }
  void waitAvailable() override { session_.waitKey(video_); }

 private:
  TerminalSession& session_;
  const Video& video_;
};

class TerminalSpeaker : public Speaker {
 public:
  TerminalSpeaker(TerminalSession& session, const Video& video) : session_(session), video_(video) {}
  void beep() override { session_.bell(video_); }
  // A terminal has one sound; the tone's length is kept as a pause.
  void tone(int, int ticks) override {
    session_.bell(video_);
    session_.sleepFor(ticks / TicksPerSecond, video_);
  }

 private:
  TerminalSession& session_;
  const Video& video_;
};

class SystemClock : public Clock {
 public:
  SystemClock(TerminalSession& session, const Video& video) : session_(session), video_(video) {}
  void sleepSeconds(double seconds) override { session_.sleepFor(seconds, video_); }
  Date today() override {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  }

 private:
  TerminalSession& session_;
  const Video& video_;
};

// Runs a child with the terminal handed over to it. Like system(), the
// parent ignores Ctrl-C and Ctrl-\ meanwhile, so that they end the child
// and not the program waiting for it.
class TerminalShell : public Shell {
 public:
  TerminalShell(TerminalSession& session, const Video& video) : session_(session), video_(video) {
    runner_.discardStderrWhenRedirected = true;
  }
  int run(const std::vector<std::string>& argv, const std::string& stdoutPath) override {
    session_.suspend(video_);
    struct sigaction ignore {
    }, oldInt{}, oldQuit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    int status = runner_.run(argv, stdoutPath);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    session_.resume();
    return status;
  }

 private:
  TerminalSession& session_;
  const Video& video_;
  PosixShell runner_;
};

class TerminalMachine : public Machine {
 public:
  TerminalMachine()
      : session_(video),
        display_(session_),
        keyboard_(session_, video),
        speaker_(session_, video),
        clock_(session_, video),
        printer_(settings_),
        shell_(session_, video),
        drives_(ParseDriveMap(settings_.get("RK_DRIVES").value_or(""))) {}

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

std::unique_ptr<platform::Machine> MakeTerminalMachine() { return std::make_unique<TerminalMachine>(); }

}  // namespace platform::terminal
