#include "platform/terminal/host_services.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/drive_map.h"
#include "platform/new_file.h"

namespace platform::terminal {

namespace fs = std::filesystem;

long long ParseMemAvailable(const std::string& meminfo) {
  std::istringstream in(meminfo);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("MemAvailable:", 0) != 0) continue;
    std::istringstream fields(line.substr(13));
    long long kilobytes = -1;
    std::string unit;
    if (!(fields >> kilobytes) || kilobytes < 0) return -1;
    fields >> unit;
    return unit == "kB" ? kilobytes * 1024 : kilobytes;
  }
  return -1;
}

long long SystemMemory::freeBytes() {
  std::ifstream in("/proc/meminfo");
  std::ostringstream text;
  text << in.rdbuf();
  long long bytes = ParseMemAvailable(text.str());
  if (bytes >= 0) return bytes;
  // Kernels before 3.14 have no MemAvailable.
  struct sysinfo info {};
  if (sysinfo(&info) != 0) throw RuntimeError("cannot read the free memory");
  return static_cast<long long>(info.freeram) * info.mem_unit;
}

// Drives.

MappedDrives::MappedDrives(const std::map<char, std::string>& folders) {
  for (const auto& [letter, folder] : folders) {
    std::error_code error;
    fs::path path = fs::weakly_canonical(fs::absolute(folder), error);
    if (error) path = fs::absolute(folder).lexically_normal();
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    folders_[letter] = text;
  }
}

std::optional<std::pair<char, std::string>> MappedDrives::holder() const {
  std::error_code error;
  std::string cwd = fs::current_path(error).string();
  char best = 0;
  std::size_t bestLength = 0;
  std::string rest;
  for (const auto& [letter, folder] : folders_) {
    bool holds = folder == "/" ? cwd.rfind('/', 0) == 0 : cwd == folder || cwd.rfind(folder + "/", 0) == 0;
    if (!holds || (best && folder.size() <= bestLength)) continue;
    best = letter;
    bestLength = folder.size();
    rest = cwd.substr(folder == "/" ? 1 : std::min(cwd.size(), folder.size() + 1));
  }
  if (!best) return std::nullopt;
  for (char& c : rest)
    if (c == '/') c = '\\';
  return std::pair{best, rest};
}

std::pair<char, std::string> MappedDrives::locate() const {
  if (auto held = holder()) return *held;
  return {folders_.empty() ? 'C' : folders_.begin()->first, ""};
}

char MappedDrives::currentDrive() { return locate().first; }

std::string MappedDrives::currentDirectory() { return locate().second; }

std::string MappedDrives::folder(char letter) {
  auto it = folders_.find(letter);
  return it == folders_.end() ? "" : it->second;
}

bool MappedDrives::changeDirectory(const std::string& dosPath) {
  auto [current, currentRest] = locate();
  char letter = current;
  std::string path = dosPath;
  if (path.size() >= 2 && path[1] == ':') {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    path = path.substr(2);
  }
  auto it = folders_.find(letter);
  if (it == folders_.end()) return false;

  // Walk the DOS path from the drive's root (or from the current directory
  // for a relative path on the current drive), never above the root.
  std::vector<std::string> parts;
  bool relative = path.empty() || (path[0] != '\\' && path[0] != '/');
  if (relative && letter == current) {
    std::istringstream in(currentRest);
    std::string part;
    while (std::getline(in, part, '\\'))
      if (!part.empty()) parts.push_back(part);
  }
  std::string part;
  auto take = [&]() {
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
    return true;
  };
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!take()) return false;
    } else {
      part += c;
    }
  }
  if (!take()) return false;

  std::string target = it->second;
  for (const std::string& p : parts) target += (target == "/" ? "" : "/") + p;
  // The default drive C: is made when it is first needed: the drive probe
  // of a restore reaches it first.
  if (parts.empty()) {
    std::error_code error;
    fs::path standard = fs::weakly_canonical(fs::absolute(DefaultDriveFolder()), error);
    if (!error && standard.string() == target && !fs::exists(standard, error))
      fs::create_directories(standard, error);
  }

  // As on DOS, a change on another drive leaves the current drive, and so
  // the real current directory, where it is; it only has to be there. The
  // same holds for the current drive's root while no folder holds the
  // current directory: that root is where the directory is reported to be,
  // and moving there would lose the folder (the catalogue's) for good.
  if (letter != current || (!holder() && parts.empty())) {
    std::error_code error;
    return fs::is_directory(target, error);
  }
  return ::chdir(target.c_str()) == 0;
}

// Printer.

namespace {

// Writes everything, with SIGPIPE ignored for the moment so that a printer
// command that has gone away shows up as an error, not as the end of the
// program. The printer gathers what it is given into large writes, so this
// happens once for many lines.
bool WriteAllToPrinter(int fd, const std::string& bytes) {
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previous);
  const bool ok = WriteAll(fd, bytes);
  sigaction(SIGPIPE, &previous, nullptr);
  return ok;
}

std::vector<std::string> SplitOnBlanks(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

}  // namespace

DestinationPrinter::~DestinationPrinter() {
  try {
    close();
  } catch (const RuntimeError&) {
    // Nobody is left to tell.
  }
}

void DestinationPrinter::open() {
  close();
  const std::string destination = PrinterDestination(settings_);
  if (destination[0] == '|') {
    openCommand(destination.substr(1));
    return;
  }
  // Every print is added to the one file, so it is not made new: a link at
  // its name, or a second name of a file elsewhere (another user's, in a
  // shared folder), is refused instead.
  fd_ = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd_ < 0 && errno == ELOOP) throw RuntimeError("a link, not a file: " + destination);
  if (fd_ < 0) throw RuntimeError(std::string(std::strerror(errno)) + ": " + destination);
  struct stat info {};
  if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 1) {
    ::close(fd_);
    fd_ = -1;
    throw RuntimeError("a second name of another file: " + destination);
  }
}

void DestinationPrinter::openCommand(const std::string& commandLine) {
  std::vector<std::string> words = SplitOnBlanks(commandLine);
  if (words.empty()) throw RuntimeError("no printer command after |");
  command_.clear();
  for (const std::string& w : words) command_ += (command_.empty() ? "" : " ") + w;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int data[2], status[2];
  if (pipe2(data, O_CLOEXEC) != 0) throw RuntimeError(std::string(std::strerror(errno)) + ": " + command_);
  if (pipe2(status, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(data[0]);
    ::close(data[1]);
    throw RuntimeError(std::string(std::strerror(err)) + ": " + command_);
  }
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    for (int fd : {data[0], data[1], status[0], status[1]}) ::close(fd);
    throw RuntimeError(std::string(std::strerror(err)) + ": " + command_);
  }
  if (pid == 0) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP}) signal(sig, SIG_DFL);
    int null = ::open("/dev/null", O_WRONLY);
    if (dup2(data[0], STDIN_FILENO) < 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0 ||
        dup2(null, STDERR_FILENO) < 0) {
      int err = errno;
      (void)!::write(status[1], &err, sizeof err);
      _exit(127);
    }
    execvp(argv[0], argv.data());
    int err = errno;
    (void)!::write(status[1], &err, sizeof err);
    _exit(127);
  }
  ::close(data[0]);
  ::close(status[1]);
  int childErrno = 0;
  ssize_t got;
  do {
    got = ::read(status[0], &childErrno, sizeof childErrno);
  } while (got < 0 && errno == EINTR);
  ::close(status[0]);
  if (got > 0) {
    ::close(data[1]);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw RuntimeError(std::string(std::strerror(childErrno)) + ": " + command_);
  }
  fd_ = data[1];
  child_ = pid;
}

std::string DescribeExit(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

void DestinationPrinter::write(const std::string& bytes) {
  if (fd_ < 0) throw RuntimeError("printer not open");
  pending_ += bytes;
  if (pending_.size() >= FlushBytes) Flush();
}

void DestinationPrinter::Flush() {
  // The buffer keeps its memory for the next bytes, so that each piece is
  // not asked of the system again.
  const bool written = pending_.empty() || WriteAllToPrinter(fd_, pending_);
  pending_.clear();
  if (written) return;
  int err = errno;
  // A command that stopped reading has mostly ended, or is ending; its
  // status says why. It is given a moment to end.
  int status = 0;
  bool ended = false;
  for (int tries = 0; child_ >= 0 && err == EPIPE && tries < 100 && !ended; ++tries) {
    ended = waitpid(child_, &status, WNOHANG) == child_;
    if (!ended) ::usleep(10000);
  }
  if (ended) {
    child_ = -1;
    ::close(fd_);
    fd_ = -1;
    bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    throw RuntimeError((succeeded ? "ended before reading it all" : DescribeExit(status)) + ": " + command_);
  }
  if (child_ >= 0 && err == EPIPE) throw RuntimeError("stopped reading: " + command_);
  throw RuntimeError(std::string(std::strerror(err)) + ": " + (child_ >= 0 ? command_ : "printer file"));
}

void DestinationPrinter::close() {
  if (fd_ < 0) {
    pending_.clear();
    return;
  }
  try {
    Flush();
  } catch (const RuntimeError&) {
    // The failure to report is the write's; the printer is closed all the
    // same.
    try {
      close();
    } catch (const RuntimeError&) {
    }
    throw;
  }
  int closed = ::close(fd_);
  fd_ = -1;
  if (child_ < 0) {
    if (closed != 0) throw RuntimeError(std::string(std::strerror(errno)) + ": printer file");
    return;
  }
  int status = 0;
  pid_t pid = child_;
  child_ = -1;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw RuntimeError("lost the printer command: " + command_);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw RuntimeError(DescribeExit(status) + ": " + command_);
}

}  // namespace platform::terminal
