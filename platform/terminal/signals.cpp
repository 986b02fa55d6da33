#include "platform/terminal/signals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace platform::terminal {

namespace {

SignalHooks g_hooks;
struct sigaction g_previous[NSIG];
bool g_changed[NSIG];

void OnExit(int sig) {
  if (g_hooks.beforeEnd) g_hooks.beforeEnd(sig);
  if (g_hooks.putBack) g_hooks.putBack();
  _exit(128 + sig);
}

void OnCrash(int sig) {
  int saved = errno;
  if (g_hooks.putBack) g_hooks.putBack();
  // Installed with SA_RESETHAND, so the signal now has its default action;
  // raised again it ends the process as it would have.
  raise(sig);
  errno = saved;
}

void OnSuspend(int sig);

void InstallSuspend() {
  struct sigaction action {};
  action.sa_handler = OnSuspend;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &action, nullptr);
}

// The stop Ctrl-Z asks for, between the holder's two hooks: the default
// action for the moment, the signal unblocked (it is blocked while its
// handler runs), raised, and this handler back once the process continues.
void OnSuspend(int sig) {
  int saved = errno;
  if (g_hooks.beforeStop && !g_hooks.beforeStop()) {
    errno = saved;
    return;
  }
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(sig, &stop, nullptr);
  sigset_t unblock, previous;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  sigprocmask(SIG_UNBLOCK, &unblock, &previous);
  raise(sig);  // stops here until SIGCONT
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  InstallSuspend();
  if (g_hooks.afterContinue) g_hooks.afterContinue();
  errno = saved;
}

}  // namespace

void HandleSignal(int sig, void (*handler)(int), int flags, bool keepIgnored) {
  struct sigaction previous {};
  sigaction(sig, nullptr, &previous);
  if (keepIgnored && previous.sa_handler == SIG_IGN) return;
  if (!g_changed[sig]) {
    g_previous[sig] = previous;
    g_changed[sig] = true;
  }
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(sig, &action, nullptr);
}

void HandleEndings(const SignalHooks& hooks, std::initializer_list<SignalRule> exitSignals,
                   std::initializer_list<SignalRule> crashSignals) {
  g_hooks = hooks;
  for (SignalRule rule : exitSignals) HandleSignal(rule.sig, OnExit, 0, rule.keepIgnored);
  for (SignalRule rule : crashSignals) HandleSignal(rule.sig, OnCrash, SA_RESETHAND, rule.keepIgnored);
}

bool HandleSuspend(const SignalHooks& hooks) {
  g_hooks = hooks;
  HandleSignal(SIGTSTP, OnSuspend, SA_RESTART, true);
  return g_changed[SIGTSTP];
}

void RestoreSignals() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!g_changed[sig]) continue;
    sigaction(sig, &g_previous[sig], nullptr);
    g_changed[sig] = false;
  }
}

}  // namespace platform::terminal
