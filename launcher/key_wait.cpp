#include "launcher/key_wait.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace launcher {

namespace {

// Reads one byte; false at the end of the input or on an error.
bool ReadByte(int fd, char& byte) {
  for (;;) {
    ssize_t got = read(fd, &byte, 1);
    if (got == 1) return true;
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

// A cursor or function key arrives as ESC and a few more bytes at once; they
// belong to the same key and must not reach the next program.
void TakeRestOfSequence(int fd) {
  char byte;
  pollfd waiting{fd, POLLIN, 0};
  for (int taken = 0; taken < 16 && poll(&waiting, 1, 30) == 1 && (waiting.revents & POLLIN); ++taken) {
    if (!ReadByte(fd, byte)) return;
  }
}

}  // namespace

void WaitForKey(int fd) {
  char byte;
  termios saved;
  if (!isatty(fd) || tcgetattr(fd, &saved) != 0) {
    ReadByte(fd, byte);
    return;
  }
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &raw);
  if (ReadByte(fd, byte) && byte == '\x1b') TakeRestOfSequence(fd);
  tcsetattr(fd, TCSANOW, &saved);
}

void Pause(std::ostream& out, int fd) {
  out << PausePrompt << std::flush;
  WaitForKey(fd);
  out << '\n' << std::flush;
}

}  // namespace launcher
