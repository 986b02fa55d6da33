// The terminal itself: raw keyboard mode, the alternate screen, screen
// output through the ScreenWriter, key input through the KeyDecoder, the
// resize, suspend and exit signals, and handing the terminal to a child
// program and back.
//
// Only one session exists at a time: the signal handlers that restore the
// terminal reach it through process-wide state.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

#include "platform/machine.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/screen_writer.h"

namespace platform::terminal {

// How long each growth step of an opening window stays on the screen.
inline constexpr std::chrono::milliseconds AnimationPause{12};

// Whose alternate screen the program draws on.
enum class ScreenOwner {
  Program,   // its own: entered at the start, left at the end
  Launcher,  // the launcher's, which keeps it between programs
};

class TerminalSession {
 public:
  // `video` is the buffer shown before every wait, after a resize or a
  // suspend, and at the end.
  TerminalSession(const Video& video, TerminalCodes codes, ScreenOwner owner);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  void present();
  void animationStep();

  // Every wait below first presents the screen.
  bool keyAvailable();
  std::string readKey();
  void waitKey();
  // Lets the time pass; keys typed meanwhile are kept.
  void sleepFor(double seconds);

  void bell();

  // Around a child program: the terminal in its original mode, then back in
  // raw mode with a full redraw at the next present.
  void suspend();
  void resume();

  // Shows the last screen and leaves the terminal as the shell expects it.
  // Safe to call more than once.
  void finish();

 private:
  using SteadyClock = std::chrono::steady_clock;
  // The one place every wait goes through: presents the screen, then reads
  // the terminal until a key is queued (`forKey`) or `until` passes.
  void wait(const SteadyClock::time_point* until, bool forKey);
  void handleResize();
  void deliver(std::vector<std::string> keys);
  void output(std::string_view bytes);
  void hangUp();

  const Video& video_;
  int in_ = -1, out_ = -1;
  bool ownFd_ = false;
  ScreenWriter writer_;
  KeyDecoder decoder_;
  std::deque<std::string> keys_;
  bool tooSmall_ = false;
  bool presented_ = false;  // the program has taken over the screen
};

}  // namespace platform::terminal
