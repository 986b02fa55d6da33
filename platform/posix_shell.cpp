/*
 * Runs one program at a time and waits for it. The child sends errno through a pipe if it fails
 * before or at exec; the parent reads that pipe to its end, reaps the child, and only then chooses
 * the result. Meanwhile the child's process id sits in a variable shared by the whole process,
 * where a signal handler can read it.
 */
#include "platform/posix_shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {
volatile sig_atomic_t g_runningChild = 0;
}  // namespace

pid_t PosixShell::RunningChild() { return g_runningChild; }

int PosixShell::run(const std::vector<std::string>& argv, const std::string& stdoutPath) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // A pipe closed on exec tells the parent whether exec succeeded.
  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0) return -1;

  pid_t pid = fork();
  if (pid < 0) {
    close(status_pipe[0]);
    close(status_pipe[1]);
    return -1;
  }
  if (pid == 0) {
    close(status_pipe[0]);
    // Exec keeps ignored signals ignored, so the defaults are restored for the new program.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    if (!stdoutPath.empty()) {
      int fd = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
        int err = errno;
        (void)!write(status_pipe[1], &err, sizeof err);
        // _exit skips the atexit handlers and stream buffers copied from the parent, which must
        // not run or be flushed twice.
        _exit(127);
      }
      close(fd);
      if (discardStderrWhenRedirected) {
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDERR_FILENO) < 0) {
          int err = errno;
          (void)!write(status_pipe[1], &err, sizeof err);
          _exit(127);
        }
        close(null);
      }
    }
    execvp(args[0], args.data());
    int err = errno;
    (void)!write(status_pipe[1], &err, sizeof err);
    _exit(127);
  }
  g_runningChild = pid;
  // With this end still open, the read below would never see the end of the pipe.
  close(status_pipe[1]);
  int child_errno = 0;
  ssize_t got;
  do {
    got = read(status_pipe[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  close(status_pipe[0]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      g_runningChild = 0;
      return -1;
    }
  }
  g_runningChild = 0;
  // Tested before the status, because a program may itself exit with 127.
  if (got > 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // For example, SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace platform
