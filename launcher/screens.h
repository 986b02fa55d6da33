// The two screens of a terminal as the launcher uses them: the suite's
// full-screen programs draw on the alternate screen, which the launcher
// enters once and keeps from one program to the next, so that nothing
// flashes in between; its own text (echo, pause, messages) and the programs
// that write text (the tape program, the user's shell) are on the user's
// normal screen. When the launcher ends, is killed or crashes, the normal
// screen is what is left.
#pragma once

#include <ostream>
#include <set>
#include <streambuf>
#include <string>

#include "platform/machine.h"

namespace launcher {

class Screens {
 public:
  // On a terminal with an alternate screen, takes charge of it and tells
  // the programs it starts (ScreenHolderVariable); elsewhere does nothing.
  explicit Screens(std::ostream& flushFirst);
  ~Screens();
  Screens(const Screens&) = delete;
  Screens& operator=(const Screens&) = delete;

  void fullScreen();
  void textScreen();

 private:
  std::ostream& flushFirst_;
};

// A shell that puts each program on its screen before running it.
class ScreenShell : public platform::Shell {
 public:
  ScreenShell(platform::Shell& inner, Screens& screens, std::set<std::string> fullScreenPrograms)
      : inner_(inner), screens_(screens), fullScreenPrograms_(std::move(fullScreenPrograms)) {}
  int run(const std::vector<std::string>& argv, const std::string& stdoutPath) override;

 private:
  platform::Shell& inner_;
  Screens& screens_;
  std::set<std::string> fullScreenPrograms_;
};

// Text written through it goes to the normal screen.
class TextScreenBuffer : public std::streambuf {
 public:
  TextScreenBuffer(std::streambuf& inner, Screens& screens) : inner_(inner), screens_(screens) {}

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override { return inner_.pubsync(); }

 private:
  std::streambuf& inner_;
  Screens& screens_;
};

}  // namespace launcher
