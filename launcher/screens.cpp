#include "launcher/screens.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/posix_shell.h"
#include "platform/shared_names.h"
#include "platform/terminal/signals.h"
#include "platform/terminal/terminal_environment.h"

namespace launcher {

namespace {

// What the signal handlers need.
volatile sig_atomic_t g_enabled = 0;  // the terminal has an alternate screen and it is ours
volatile sig_atomic_t g_onFull = 0;   // the alternate screen is shown
char g_enter[128], g_leave[128];
std::size_t g_enterSize = 0, g_leaveSize = 0;

void LeaveFullScreen() {
  if (!g_onFull) return;
  platform::terminal::WriteAllToTerminal(STDOUT_FILENO, g_leave, g_leaveSize);
  g_onFull = 0;
}

// Ended from outside: the program running is ended the same way and waited
// for (it puts the terminal's mode back), then the normal screen comes back.
void EndRunningChild(int sig) {
  pid_t child = platform::PosixShell::RunningChild();
  if (child > 0) {
    kill(child, sig);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

// Ctrl-Z stops the whole job, rk and the program it runs. rk stops only
// once that program has stopped, after it has put the terminal back, so
// that the shell, which learns of the stop from rk, finds its terminal as
// it left it. A program that does not stop keeps rk running too.
bool ChildStopped() {
  pid_t child = platform::PosixShell::RunningChild();
  if (child <= 0) return true;
  int saved = errno;
  siginfo_t info{};
  // WNOWAIT: the program's end, if it comes first, is left for the wait
  // that started it.
  while (waitid(P_PID, static_cast<id_t>(child), &info, WSTOPPED | WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  errno = saved;
  return info.si_code == CLD_STOPPED;
}

constexpr platform::terminal::SignalHooks Hooks{LeaveFullScreen, EndRunningChild, ChildStopped, nullptr};

bool Copy(const std::string& from, char* to, std::size_t& size) {
  if (from.empty() || from.size() > sizeof g_enter) return false;
  from.copy(to, from.size());
  size = from.size();
  return true;
}

}  // namespace

Screens::Screens(std::ostream& flushFirst) : flushFirst_(flushFirst) {
  platform::terminal::HandleSuspend(Hooks);
  if (platform::terminal::WhyNoFullScreen()) return;
  platform::terminal::TerminalDescription terminal = platform::terminal::DescribeTerminal();
  if (!Copy(terminal.enterFullScreen, g_enter, g_enterSize) ||
      !Copy(terminal.leaveFullScreen, g_leave, g_leaveSize))
    return;
  setenv(platform::ScreenHolderVariable, std::to_string(getpid()).c_str(), 1);
  g_enabled = 1;
  // Ctrl-backslash (SIGQUIT) ends the program running and rk alike.
  platform::terminal::HandleEndings(
      Hooks, {{SIGTERM, false}, {SIGHUP, false}},
      {{SIGSEGV, false}, {SIGABRT, false}, {SIGBUS, false}, {SIGFPE, false}, {SIGQUIT, false}});
}

Screens::~Screens() { textScreen(); }

void Screens::fullScreen() {
  if (!g_enabled || g_onFull) return;
  flushFirst_.flush();
  g_onFull = 1;
  platform::terminal::WriteAllToTerminal(STDOUT_FILENO, g_enter, g_enterSize);
}

void Screens::textScreen() {
  if (!g_onFull) return;
  flushFirst_.flush();
  LeaveFullScreen();
}

int ScreenShell::run(const std::vector<std::string>& argv, const std::string& stdoutPath) {
  if (!argv.empty() && fullScreenPrograms_.count(argv[0]))
    screens_.fullScreen();
  else
    screens_.textScreen();
  return inner_.run(argv, stdoutPath);
}

TextScreenBuffer::int_type TextScreenBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  screens_.textScreen();
  return inner_.sputc(traits_type::to_char_type(c));
}

std::streamsize TextScreenBuffer::xsputn(const char* s, std::streamsize n) {
  screens_.textScreen();
  return inner_.sputn(s, n);
}

}  // namespace launcher
