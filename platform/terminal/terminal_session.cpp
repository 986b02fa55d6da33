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

#include "platform/terminal/terminfo.h"

namespace platform::terminal {

namespace {

// What the signal handlers need, kept where they can reach it safely.
int g_out = -1;
int g_in = -1;
termios g_original{};
bool g_haveTermios = false;           // g_original holds the terminal's own mode
volatile sig_atomic_t g_raw = 0;      // the terminal is in raw mode and must be restored
volatile sig_atomic_t g_resized = 0;  // SIGWINCH seen
int g_wake[2] = {-1, -1};             // SIGWINCH wakes a waiting poll()
TerminalSession* g_session = nullptr;
bool g_atexitRegistered = false;

constexpr int ExitSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int CrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGQUIT};
struct sigaction g_previous[NSIG];

void WriteAllRaw(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Async-signal-safe: write() and tcsetattr() only.
void RestoreTerminal(int when) {
  if (!g_raw) return;
  WriteAllRaw(g_out, LeaveSequence.data(), LeaveSequence.size());
  tcsetattr(g_in, when, &g_original);
  g_raw = 0;
}

void OnExitSignal(int sig) {
  RestoreTerminal(TCSANOW);
  _exit(128 + sig);
}

void OnCrashSignal(int sig) {
  int saved = errno;
  RestoreTerminal(TCSANOW);
  // The handler was installed with SA_RESETHAND, so the signal now has its
  // default action; raised again it ends the process as it would have.
  raise(sig);
  errno = saved;
}

void OnResize(int) {
  int saved = errno;
  g_resized = 1;
  if (g_wake[1] >= 0) (void)!::write(g_wake[1], "w", 1);
  errno = saved;
}

void AtExit() {
  if (g_session) g_session->finish();
}

void Install(int sig, void (*handler)(int), int flags, bool respectIgnored) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(sig, nullptr, &g_previous[sig]);
  // A program started with SIGINT or SIGHUP ignored (in the background,
  // under nohup) keeps it ignored.
  if (respectIgnored && g_previous[sig].sa_handler == SIG_IGN) return;
  sigaction(sig, &action, nullptr);
}

termios RawMode(const termios& original) {
  termios raw = original;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // ISIG stays on: Ctrl-C still raises SIGINT, whose handler restores the
  // terminal. Ctrl-Z is made an ordinary key, since a stopped program would
  // leave the shell a raw terminal.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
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

KeyDecoder::Millis NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ColourMode ModeFromEnvironment() {
  const char* term = std::getenv("TERM");
  const char* colorterm = std::getenv("COLORTERM");
  std::string termText = term ? term : "";
  return DetectColourMode(termText, colorterm ? colorterm : "", TerminfoColours(termText));
}

}  // namespace

TerminalSession::TerminalSession(const Video& video) : video_(video), writer_(ModeFromEnvironment()) {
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

  for (int sig : ExitSignals) Install(sig, OnExitSignal, 0, sig != SIGTERM);
  for (int sig : CrashSignals) Install(sig, OnCrashSignal, SA_RESETHAND, sig == SIGQUIT);
  // SA_RESTART keeps a resize from interrupting other code's blocking calls;
  // poll() returns early regardless, and the wake pipe covers the rest.
  Install(SIGWINCH, OnResize, SA_RESTART, false);
  if (!g_atexitRegistered) {
    std::atexit(AtExit);
    g_atexitRegistered = true;
  }

  g_haveTermios = tcgetattr(in_, &g_original) == 0;
  if (g_haveTermios) EnterRawMode(in_);
  g_resized = 1;  // read the size before the first frame
}

TerminalSession::~TerminalSession() {
  finish();
  for (int sig : ExitSignals) sigaction(sig, &g_previous[sig], nullptr);
  for (int sig : CrashSignals) sigaction(sig, &g_previous[sig], nullptr);
  sigaction(SIGWINCH, &g_previous[SIGWINCH], nullptr);
  g_session = nullptr;
  for (int& fd : g_wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (ownFd_) ::close(in_);
  g_in = g_out = -1;
}

void TerminalSession::output(std::string_view bytes) { WriteAllRaw(out_, bytes.data(), bytes.size()); }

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

void TerminalSession::present(const Video& video) {
  presented_ = true;
  handleResize();
  if (!tooSmall_) output(writer_.frame(video));
}

void TerminalSession::animationStep(const Video& video) {
  present(video);
  std::this_thread::sleep_for(AnimationPause);
}

void TerminalSession::deliver(std::vector<std::string> keys) {
  // Keys typed while the screen cannot be shown are not the program's.
  if (tooSmall_) return;
  for (std::string& key : keys) keys_.push_back(std::move(key));
}

void TerminalSession::hangUp() {
  // The terminal is gone (end of input, or it was closed): nobody can answer
  // the program any more, so it ends as if the line had been hung up.
  std::exit(128 + SIGHUP);
}

void TerminalSession::pump(const SteadyClock::time_point* until, bool forKey) {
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

bool TerminalSession::keyAvailable(const Video& video) {
  present(video);
  SteadyClock::time_point now = SteadyClock::now();
  pump(&now, false);
  return !keys_.empty() && !tooSmall_;
}

std::string TerminalSession::readKey(const Video& video) {
  waitKey(video);
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

void TerminalSession::waitKey(const Video& video) {
  present(video);
  pump(nullptr, true);
}

void TerminalSession::sleepFor(double seconds, const Video& video) {
  present(video);
  SteadyClock::time_point until =
      SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                               std::chrono::duration<double>(std::max(0.0, seconds)));
  pump(&until, false);
}

void TerminalSession::bell(const Video& video) {
  present(video);
  output("\a");
}

void TerminalSession::suspend(const Video& video) {
  present(video);
  if (!g_raw) return;
  output("\x1b[0m\x1b[?25h");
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
