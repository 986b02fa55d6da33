// The signals of a process that holds the terminal: the exit signals, the
// crash signals and Ctrl-Z. Two holders use it: the terminal session of
// every full-screen program, and the launcher, which keeps the alternate
// screen from one program to the next. Whatever ends or stops the process,
// the terminal must be as the user left it first; this module holds the
// handlers and the order of their steps, and each holder gives the steps
// that are its own as hooks.
//
// A process has one set of hooks: installing again replaces them. Every
// hook runs inside a signal handler and must be async-signal-safe.
#pragma once

#include <initializer_list>

namespace platform::terminal {

struct SignalHooks {
  // The terminal as the user left it: before the process ends or crashes.
  void (*putBack)() = nullptr;
  // On an exit signal, before putBack (the launcher ends the program it
  // runs there, which puts its own mode back first).
  void (*beforeEnd)(int sig) = nullptr;
  // On Ctrl-Z, before the process stops; false keeps it running.
  bool (*beforeStop)() = nullptr;
  // After the process is continued.
  void (*afterContinue)() = nullptr;
};

// A signal to handle, and whether one the process was started with ignored
// (in the background, under nohup) stays ignored.
struct SignalRule {
  int sig;
  bool keepIgnored;
};

// Exit signals end the process with status 128 + the signal after the
// hooks; crash signals end it by their default action after putBack.
void HandleEndings(const SignalHooks& hooks, std::initializer_list<SignalRule> exitSignals,
                   std::initializer_list<SignalRule> crashSignals);

// Ctrl-Z stops the process between beforeStop and afterContinue. False
// when the process was started with SIGTSTP ignored: it is left ignored.
bool HandleSuspend(const SignalHooks& hooks);

// Any other signal, with its action remembered for RestoreSignals.
void HandleSignal(int sig, void (*handler)(int), int flags, bool keepIgnored);

// Every signal handled through this module back to the action it had.
void RestoreSignals();

}  // namespace platform::terminal
