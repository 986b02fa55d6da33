#include "tape/target.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tape/dos_names.h"

namespace tape {
namespace {

// DOS takes "/" for "\" in a path as well. Both end a part here, so that
// no part can hold a "/".
constexpr const char* Separators = "\\/";
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// True when `folder` is `path` or one of its parents.
bool Holds(const std::string& folder, const std::string& path) {
  if (folder == "/") return true;
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The drive's folder itself may be reached through a link: it is the
// user's setting.
constexpr int kFolderFlagsFollowing = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Opens one folder of `dir` without following a link. A link there gives
// ELOOP or ENOTDIR; `link` tells it apart from a file in the way.
int OpenChild(int dir, const std::string& name, bool& link) {
  int fd = ::openat(dir, name.c_str(), kFolderFlags);
  link = false;
  if (fd < 0) {
    int saved = errno;
    struct stat info;
    link = ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
    errno = saved;
  }
  return fd;
}

// The entry of the open folder `dir` named `name`, or else one equal to it
// without regard to case (the first in byte order) that is not one of
// `others`, or nullopt.
std::optional<std::string> FindCaselessAt(int dir, const std::string& name,
                                          const std::vector<std::string>& others = {}) {
  const auto other = [&others](const std::string& found) {
    return std::find(others.begin(), others.end(), found) != others.end();
  };
  struct stat info;
  if (!other(name) && ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return name;
  int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return std::nullopt;
  DIR* listing = ::fdopendir(copy);
  if (!listing) {
    ::close(copy);
    return std::nullopt;
  }
  const std::string wanted = UpperAscii(name);
  std::optional<std::string> best;
  while (dirent* item = ::readdir(listing)) {
    std::string found = item->d_name;
    if (found == "." || found == "..") continue;
    if (UpperAscii(found) == wanted && (!best || found < *best) && !other(found)) best = found;
  }
  ::closedir(listing);
  return best;
}

std::atomic<ResolveWay> g_way{ResolveWay::Automatic};

// Whether the kernel has openat2, asked once: ENOSYS means it has not.
bool KernelHasOpenat2() {
  static const bool has = [] {
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    long fd = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
    if (fd >= 0) {
      ::close(static_cast<int>(fd));
      return true;
    }
    return errno != ENOSYS;
  }();
  return has;
}

}  // namespace

void SetResolveWay(ResolveWay way) { g_way = way; }

bool UsingOpenat2() { return g_way == ResolveWay::Automatic && KernelHasOpenat2(); }

DosTarget ParseDosTarget(const std::string& text) {
  DosTarget target;
  target.text = text;
  std::string rest = text;
  if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    target.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
    rest.erase(0, 2);
  }
  target.fromRoot = !rest.empty() && IsSeparator(rest[0]);
  std::size_t at = 0;
  while (at <= rest.size()) {
    std::size_t end = rest.find_first_of(Separators, at);
    if (end == std::string::npos) end = rest.size();
    target.written.push_back(rest.substr(at, end - at));
    at = end + 1;
  }
  return target;
}

void TakeFileName(DosTarget& target) {
  std::vector<std::string>& written = target.written;
  if (!target.fileName.empty() || written.empty() || written.back().empty() || written.back() == "." ||
      written.back() == "..")
    return;
  target.fileName = std::move(written.back());
  written.pop_back();
}

std::optional<std::vector<std::string>> FoldersFromRoot(const DosTarget& target) {
  if (!target.fromRoot || target.written.empty()) return std::nullopt;
  // The first part is the nothing before the leading separator.
  std::vector<std::string> names(target.written.begin() + 1, target.written.end());
  if (target.fileName.empty()) {
    if (names.empty() || !names.back().empty()) return std::nullopt;
    names.pop_back();  // the nothing after the closing separator
  }
  return names;
}

std::optional<DriveFolder> DriveFolder::ForTarget(const DosTarget& target, const std::map<char, std::string>& drives,
                                                  std::string& error) {
  std::error_code failure;
  const std::string here = std::filesystem::current_path(failure).string();
  // The current drive holds the current directory; when none does, it is
  // the first drive at its root, as on the suite's own drives.
  std::map<char, std::string> folders;
  for (const auto& [drive, folder] : drives) {
    std::error_code ignored;
    std::string real = std::filesystem::weakly_canonical(std::filesystem::absolute(folder), ignored).string();
    if (ignored || real.empty()) real = folder;
    while (real.size() > 1 && real.back() == '/') real.pop_back();
    folders[drive] = real;
  }
  char current = 0;
  std::size_t longest = 0;
  for (const auto& [drive, folder] : folders) {
    if (Holds(folder, here) && (current == 0 || folder.size() > longest)) {
      current = drive;
      longest = folder.size();
    }
  }
  const bool hereOnDrive = current != 0;
  if (!hereOnDrive && !folders.empty()) current = folders.begin()->first;
  const char letter = target.letter ? target.letter : current;
  auto drive = folders.find(letter);
  if (drive == folders.end()) {
    error = std::string("drive ") + (letter ? letter : '?') + ": is not set up (RK_DRIVES)";
    return std::nullopt;
  }
  const std::string& root = drive->second;
  std::optional<std::vector<std::string>> below;
  if (letter == current && hereOnDrive) {
    below.emplace();
    for (const auto& part : std::filesystem::path(here.substr(root == "/" ? 1 : root.size())))
      if (!part.empty() && part != "/") below->push_back(part.string());
  }
  // A folder that is not there yet is made only when the restore writes.
  const int fd = ::open(root.c_str(), kFolderFlagsFollowing);
  return DriveFolder(fd, letter, root, std::move(below));
}

bool DriveFolder::make(std::string& error) {
  if (fd_ >= 0) return true;
  std::error_code failure;
  std::filesystem::create_directories(path_, failure);
  fd_ = ::open(path_.c_str(), kFolderFlagsFollowing);
  if (fd_ < 0) {
    error = path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

DriveFolder::DriveFolder(DriveFolder&& other) noexcept
    : fd_(other.fd_), letter_(other.letter_), path_(std::move(other.path_)), here_(std::move(other.here_)) {
  other.fd_ = -1;
}

DriveFolder::~DriveFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::string DriveFolder::shown(const std::vector<std::string>& parts, std::size_t count) const {
  std::string text = path_;
  for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
    if (text.empty() || text.back() != '/') text += '/';
    text += parts[i];
  }
  return text;
}

int DriveFolder::openFolder(const std::vector<std::string>& parts, std::size_t count, bool make,
                            std::string& error, std::vector<std::size_t>* made) const {
  for (std::size_t i = 0; i < count; ++i) {
    if (!IsPlainName(parts[i])) {
      error = shown(parts, i + 1) + ": not a plain name";
      return -1;
    }
  }
  if (fd_ < 0) {
    error = path_ + ": " + std::strerror(ENOENT);
    return -1;
  }
  if (count == 0) return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (UsingOpenat2()) {
    std::string relative;
    for (std::size_t i = 0; i < count; ++i) {
      if (i) relative += '/';
      relative += parts[i];
    }
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
      fd = ::syscall(SYS_openat2, fd_, relative.c_str(), &how, sizeof how);
    } while (fd < 0 && (errno == EAGAIN || errno == EINTR));
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ELOOP || errno == EXDEV) {
      error = shown(parts, count) + ": the path goes through a symbolic link";
      return -1;
    }
    // A folder to be made, or a reason to be told part by part.
    if (!(errno == ENOENT && make) && errno != ENOTDIR && errno != ENOSYS) {
      error = shown(parts, count) + ": " + std::strerror(errno);
      return -1;
    }
  }
  return walk(parts, count, make, error, made);
}

int DriveFolder::walk(const std::vector<std::string>& parts, std::size_t count, bool make, std::string& error,
                      std::vector<std::size_t>* made) const {
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    error = path_ + ": " + std::strerror(errno);
    return -1;
  }
  for (std::size_t i = 0; i < count; ++i) {
    bool link = false;
    int next = OpenChild(fd, parts[i], link);
    if (next < 0 && errno == ENOENT && make) {
      if (::mkdirat(fd, parts[i].c_str(), 0700) == 0 && made) made->push_back(i + 1);
      next = OpenChild(fd, parts[i], link);
    }
    if (next < 0) {
      int saved = errno;
      error = shown(parts, i + 1) +
              (link ? ": the path goes through a symbolic link" : ": " + std::string(std::strerror(saved)));
      ::close(fd);
      return -1;
    }
    ::close(fd);
    fd = next;
  }
  return fd;
}

bool DriveFolder::resolve(const DosTarget& target, const std::vector<PreferredPart>& preferred,
                          ResolvedTarget& resolved, std::string& error) const {
  // The parts below the drive's folder, "." and ".." taken out.
  std::vector<std::string> parts;
  if (!target.fromRoot && here_) parts = *here_;
  for (const std::string& part : target.written) {
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      parts.push_back(part);
    } else if (!parts.empty()) {
      parts.pop_back();
    } else {
      error = target.text + ": \"..\" leads out of drive " + letter_ + ": (" + path_ + ")";
      return false;
    }
  }

  // Each part as it is on disk, looked up from a descriptor of the drive's
  // folder; from the first part that is missing on, as it is to be made.
  resolved.parts.clear();
  resolved.fileName = target.fileName;
  int fd = fd_ >= 0 ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const std::string& part = parts[index];
    const bool known = index < preferred.size();
    const std::string wanted = known ? preferred[index].name : part;
    static const std::vector<std::string> none;
    const std::vector<std::string>& others = known ? preferred[index].others : none;
    std::optional<std::string> existing;
    if (fd >= 0) {
      existing = FindCaselessAt(fd, wanted, others);
      if (!existing && wanted != part) existing = FindCaselessAt(fd, part, others);
    }
    resolved.parts.push_back(existing ? *existing : wanted);
    if (!existing) {
      if (fd >= 0) ::close(fd);
      fd = -1;
      continue;
    }
    bool link = false;
    int next = OpenChild(fd, *existing, link);
    ::close(fd);
    fd = next;
    if (fd < 0) {
      error = shown(resolved.parts, resolved.parts.size()) +
              (link ? ": the target path goes through a symbolic link" : ": not a folder");
      return false;
    }
  }
  // A last part that names an existing folder (not a link to one) is that folder.
  if (!target.fileName.empty() && fd >= 0) {
    std::optional<std::string> existing = FindCaselessAt(fd, target.fileName);
    struct stat info;
    if (existing && ::fstatat(fd, existing->c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(info.st_mode)) {
      resolved.parts.push_back(*existing);
      resolved.fileName.clear();
    }
  }
  if (fd >= 0) ::close(fd);
  return true;
}

}  // namespace tape
