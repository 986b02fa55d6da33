#include "platform/terminal/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/cut_on_exit.h"
#include "platform/terminal/signals.h"
#include "platform/terminal/terminal_environment.h"

namespace platform::terminal {

namespace {

// Bytes kept where a signal handler can send them.
struct SignalBytes {
  char data[512];
  std::size_t size = 0;
  void set(std::string_view bytes) {
    size = std::min(bytes.size(), sizeof data);
    std::copy_n(bytes.data(), size, data);
  }
};

// What the signal handlers need, kept where they can reach it safely.
int g_out = -1;
int g_in = -1;
termios g_original{};
bool g_haveTermios = false;            // g_original holds the terminal's own mode
bool g_canSuspend = false;             // Ctrl-Z stops the program (SIGTSTP is not ignored)
volatile sig_atomic_t g_raw = 0;       // the terminal is in raw mode and must be restored
volatile sig_atomic_t g_onScreen = 0;  // the program's screen is up and must be put away
volatile sig_atomic_t g_resized = 0;   // SIGWINCH seen, or continued after a stop: redraw
int g_wake[2] = {-1, -1};              // a signal wakes a waiting poll()
SignalBytes g_plain;                   // line drawing off, default attributes, cursor shown
SignalBytes g_leave;                   // after g_plain at the end: the user's screen back
SignalBytes g_suspendLeave;            // after g_plain at a stop
SignalBytes g_resumeEnter;             // on continuing after a stop
TerminalSession* g_session = nullptr;
bool g_atexitRegistered = false;

void Send(const SignalBytes& bytes) { WriteAllToTerminal(g_out, bytes.data, bytes.size); }

void Wake() {
  if (g_wake[1] >= 0) (void)!::write(g_wake[1], "w", 1);
}

termios RawMode(const termios& original) {
  termios raw = original;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // ISIG stays on: Ctrl-C still raises SIGINT, whose handler restores the
  // terminal, and Ctrl-Z raises SIGTSTP, whose handler restores it before
  // the program stops. Where stopping is not possible (SIGTSTP ignored),
  // Ctrl-Z is an ordinary key.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (!g_canSuspend) raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  return raw;
}

// Raw mode on. The flag is raised first: a signal that comes while the mode
// changes then restores the terminal's own mode, which is never wrong, where
// the other order could leave the shell a raw terminal.
void EnterRawMode(int fd) {
  termios raw = RawMode(g_original);
  g_raw = 1;
  if (tcsetattr(fd, TCSADRAIN, &raw) != 0) g_raw = 0;
}

// Async-signal-safe: write() and tcsetattr() only.
void RestoreTerminal(int when) {
  if (g_onScreen) {
    Send(g_plain);
    Send(g_leave);
    g_onScreen = 0;
  }
  if (g_raw) {
    tcsetattr(g_in, when, &g_original);
    g_raw = 0;
  }
}

// Async-signal-safe: the terminal back and the files cut, before the
// process ends or crashes.
void PutBack() {
  RestoreTerminal(TCSANOW);
  CutFilesNow();
}

void OnResize(int) {
  int saved = errno;
  g_resized = 1;
  Wake();
  errno = saved;
}

// Ctrl-Z: the user's screen and the terminal's own mode back before the
// stop; on continuing, the program's screen and raw mode again and a full
// redraw. While a child program runs the terminal is already the child's;
// the child stops with this process.
volatile sig_atomic_t g_wasRaw = 0, g_wasOnScreen = 0;

bool BeforeStop() {
  g_wasRaw = g_raw;
  g_wasOnScreen = g_onScreen;
  if (g_wasOnScreen) {
    Send(g_plain);
    Send(g_suspendLeave);
  }
  if (g_wasRaw) {
    tcsetattr(g_in, TCSADRAIN, &g_original);
    g_raw = 0;
  }
  return true;
}

void AfterContinue() {
  if (g_wasOnScreen) Send(g_resumeEnter);
  if (g_wasRaw) EnterRawMode(g_in);
  g_resized = 1;
  Wake();
}

constexpr SignalHooks Hooks{PutBack, nullptr, BeforeStop, AfterContinue};

void AtExit() {
  if (g_session) g_session->finish();
}

KeyDecoder::Millis NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TerminalSession::TerminalSession(const Video& video, TerminalCodes codes, ScreenOwner owner)
    : video_(video), writer_(std::move(codes)) {
  int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0) {
    in_ = out_ = tty;
    ownFd_ = true;
  } else {
    in_ = STDIN_FILENO;
    out_ = STDOUT_FILENO;
  }
  g_in = in_;
  g_out = out_;
  g_session = this;
  if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;

  // The bytes that put the screen away and bring it back. Without an
  // alternate screen the program leaves its last frame and the shell goes
  // on below it.
  const TerminalDescription& t = writer_.codes().terminal;
  bool alternate = !t.enterFullScreen.empty() && !t.leaveFullScreen.empty();
  std::string below = ExpandCapability(t.cursorAddress, Video::Rows - 1, 0) + "\r\n";
  g_plain.set(writer_.plain());
  g_leave.set(owner == ScreenOwner::Launcher ? "" : alternate ? t.leaveFullScreen : below);
  g_suspendLeave.set(alternate ? t.leaveFullScreen : below);
  g_resumeEnter.set(alternate ? t.enterFullScreen : "");

  // A program started with SIGINT or SIGHUP ignored (in the background,
  // under nohup) keeps it ignored.
  HandleEndings(Hooks, {{SIGINT, true}, {SIGTERM, false}, {SIGHUP, true}},
                {{SIGSEGV, false}, {SIGABRT, false}, {SIGBUS, false}, {SIGFPE, false}, {SIGQUIT, true}});
  // SA_RESTART keeps a resize from interrupting other code's blocking calls;
  // poll() returns early regardless, and the wake pipe covers the rest.
  HandleSignal(SIGWINCH, OnResize, SA_RESTART, false);
  g_canSuspend = HandleSuspend(Hooks);
  if (!g_atexitRegistered) {
    std::atexit(AtExit);
    g_atexitRegistered = true;
  }

  g_haveTermios = tcgetattr(in_, &g_original) == 0;
  if (g_haveTermios) EnterRawMode(in_);
  g_onScreen = 1;
  if (owner == ScreenOwner::Program && alternate) output(t.enterFullScreen);
  g_resized = 1;  // read the size before the first frame
}

TerminalSession::~TerminalSession() {
  finish();
  RestoreSignals();
  g_session = nullptr;
  for (int& fd : g_wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (ownFd_) ::close(in_);
  g_in = g_out = -1;
}

void TerminalSession::output(std::string_view bytes) { WriteAllToTerminal(out_, bytes.data(), bytes.size()); }

void TerminalSession::handleResize() {
  if (!g_resized) return;
  g_resized = 0;
  winsize size{};
  int columns = Video::Columns, rows = Video::Rows;
  if (ioctl(out_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  }
  writer_.setTerminalSize(columns, rows);
  tooSmall_ = columns < Video::Columns || rows < Video::Rows;
  if (!presented_) return;
  output(tooSmall_ ? writer_.tooSmallScreen() : writer_.frame(video_));
}

void TerminalSession::present() {
  presented_ = true;
  handleResize();
  if (!tooSmall_) output(writer_.frame(video_));
}

void TerminalSession::animationStep() {
  present();
  std::this_thread::sleep_for(AnimationPause);
}

void TerminalSession::deliver(std::vector<std::string> keys) {
  // Keys typed while the screen cannot be shown are not the program's; Esc
  // or q there leaves the program (status 1), the terminal put back.
  if (tooSmall_) {
    for (const std::string& key : keys)
      if (key == "\x1b" || key == "q" || key == "Q") std::exit(1);
    return;
  }
  for (std::string& key : keys) keys_.push_back(std::move(key));
}

void TerminalSession::hangUp() {
  // The terminal is gone (end of input, or it was closed): nobody can answer
  // the program any more, so it ends as if the line had been hung up.
  std::exit(128 + SIGHUP);
}

void TerminalSession::wait(const SteadyClock::time_point* until, bool forKey) {
  // Whatever the program drew is on the terminal before it waits, so that
  // no message is ever hidden behind a wait.
  present();
  for (;;) {
    handleResize();
    if (forKey && !keys_.empty() && !tooSmall_) return;

    int timeout = -1;
    KeyDecoder::Millis now = NowMillis();
    if (until) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - SteadyClock::now()).count();
      timeout = static_cast<int>(std::max<long long>(0, left));
    }
    if (auto deadline = decoder_.deadline()) {
      int wait = static_cast<int>(std::max<KeyDecoder::Millis>(0, *deadline - now));
      timeout = timeout < 0 ? wait : std::min(timeout, wait);
    }

    pollfd fds[2] = {{in_, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    int ready = poll(fds, g_wake[0] >= 0 ? 2 : 1, timeout);
    if (ready < 0 && errno != EINTR) hangUp();
    if (ready > 0) {
      if (fds[1].revents & POLLIN) {
        char drain[64];
        while (::read(g_wake[0], drain, sizeof drain) > 0) {
        }
      }
      if (fds[0].revents & POLLNVAL) hangUp();
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char bytes[256];
        ssize_t n = ::read(in_, bytes, sizeof bytes);
        if (n > 0)
          deliver(decoder_.feed(std::string_view(bytes, static_cast<std::size_t>(n)), NowMillis()));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
          hangUp();
      }
    }
    deliver(decoder_.expire(NowMillis()));

    if (until && SteadyClock::now() >= *until) {
      handleResize();
      return;
    }
  }
}

bool TerminalSession::keyAvailable() {
  SteadyClock::time_point now = SteadyClock::now();
  wait(&now, false);
  return !keys_.empty() && !tooSmall_;
}

std::string TerminalSession::readKey() {
  waitKey();
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

void TerminalSession::waitKey() { wait(nullptr, true); }

void TerminalSession::sleepFor(double seconds) {
  SteadyClock::time_point until =
      SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                               std::chrono::duration<double>(std::max(0.0, seconds)));
  wait(&until, false);
}

void TerminalSession::bell() {
  present();
  output(writer_.codes().terminal.bell);
}

void TerminalSession::suspend() {
  present();
  if (!g_raw) return;
  output(writer_.plain());
  tcsetattr(in_, TCSADRAIN, &g_original);
  g_raw = 0;
}

void TerminalSession::resume() {
  if (g_haveTermios) EnterRawMode(in_);
  decoder_.reset();
  writer_.invalidate();
  g_resized = 1;  // the size may have changed while the child ran
}

void TerminalSession::finish() {
  if (presented_ && g_raw && !tooSmall_) output(writer_.frame(video_));
  RestoreTerminal(TCSADRAIN);
}

}  // namespace platform::terminal
