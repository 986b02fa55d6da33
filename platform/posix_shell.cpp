#include "platform/posix_shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/new_file.h"

namespace platform {

namespace {
volatile sig_atomic_t g_runningChild = 0;

// `path` opened for writing when it is a character device itself (not a
// link to one), else -1.
int OpenDevice(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && fcntl(fd, F_SETFL, O_WRONLY) == 0) return fd;
  close(fd);
  return -1;
}

}  // namespace

pid_t PosixShell::RunningChild() { return g_runningChild; }

int PosixShell::run(const std::vector<std::string>& argv, const std::string& stdoutPath) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The output file is made here, before the child starts: new, so that a
  // link planted at its name is replaced and not written through; a device
  // named (/dev/null) is written as it is.
  int output = -1;
  if (!stdoutPath.empty()) {
    output = OpenDevice(stdoutPath);
    if (output < 0) output = MakeNewFile(stdoutPath);
    if (output < 0) {
      // No listing of before may pass for this program's.
      unlink(stdoutPath.c_str());
      return -1;
    }
  }

  // A pipe closed on exec tells the parent whether exec succeeded.
  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0) {
    if (output >= 0) close(output);
    return -1;
  }

  pid_t pid = fork();
  if (pid < 0) {
    close(status_pipe[0]);
    close(status_pipe[1]);
    if (output >= 0) close(output);
    return -1;
  }
  if (pid == 0) {
    close(status_pipe[0]);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    if (output >= 0) {
      if (dup2(output, STDOUT_FILENO) < 0) {
        int err = errno;
        (void)!write(status_pipe[1], &err, sizeof err);
        _exit(127);
      }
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
  close(status_pipe[1]);
  if (output >= 0) close(output);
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
  if (got > 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace platform
