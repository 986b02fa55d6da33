// Starting another program on a POSIX system: fork, exec the argument vector
// directly (no command interpreter), optionally with standard output sent
// to a file, and wait for it.
#pragma once

#include <sys/types.h>

#include "platform/machine.h"

namespace platform {

class PosixShell : public Shell {
 public:
  // argv[0] is looked up on PATH when it holds no "/". With stdoutPath
  // empty the child shares this process's terminal; otherwise its output
  // goes to a new file made at stdoutPath (see new_file.h), or to the
  // device that stdoutPath names. A file that cannot be made is removed,
  // and the program is not started. Returns the exit status,
  // 128 + the signal number when it was killed, or -1 when it could not be
  // started.
  int run(const std::vector<std::string>& argv, const std::string& stdoutPath) override;

  // The process id of the child being waited for, 0 when none; readable
  // from a signal handler, so that a signal can be passed on to it.
  static pid_t RunningChild();

  // When set, a child whose standard output goes to a file also has its
  // standard error sent to /dev/null, so that it cannot write over a screen
  // that the parent owns.
  bool discardStderrWhenRedirected = false;
};

}  // namespace platform
