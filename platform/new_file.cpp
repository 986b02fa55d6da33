/*
 * Makes, overwrites and reads files without following a link that stands at the final name.
 * CreateWorkFile and RenameOver are two halves that MakeNewFile runs back to back, while
 * MadeNewFile leaves a gap between them for a writer to open the work file by name. ScratchFile
 * overwrites an existing file that passes its checks, or else hands over to MadeNewFile, so its
 * user opens writePath() and calls Adopt before writing.
 */
#include "platform/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#include "platform/cut_on_exit.h"
#include "platform/machine.h"

namespace platform {

namespace {

// Creates a work file beside `path` under a name of its own; -1 with
// errno set when none can be made.
int CreateWorkFile(const std::string& path, std::string& work) {
  static std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
    work = path + suffix;
    const int fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // With O_EXCL a taken name fails with EEXIST, the one error that another random suffix can
    // cure; any other goes back at once with its errno.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Renames the work file over `path`; on failure it is removed, -1 and errno.
int RenameOver(const std::string& work, const std::string& path) {
  if (::rename(work.c_str(), path.c_str()) == 0) return 0;
  // unlink may change errno, and the caller must see why the rename failed.
  const int error = errno;
  ::unlink(work.c_str());
  errno = error;
  return -1;
}

}  // namespace

int MakeNewFile(const std::string& path) {
  std::string work;
  const int fd = CreateWorkFile(path, work);
  if (fd < 0) return -1;
  if (RenameOver(work, path) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    // A write may take only part: of 10 bytes with 4 written, the next pass sends the last 6.
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

bool SameFile(int a, int b) {
  struct stat first {};
  struct stat second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

MadeNewFile::MadeNewFile(std::string path) : path_(std::move(path)) {
  fd_ = CreateWorkFile(path_, work_);
  if (fd_ < 0) throw RuntimeError("cannot write " + path_);
}

MadeNewFile::~MadeNewFile() {
  ::close(fd_);
  if (!inPlace_) ::unlink(work_.c_str());
}

void MadeNewFile::PutInPlace(int fd) {
  // The identity check comes first, so a wrong descriptor leaves the file at path_ untouched.
  if (!SameFile(fd, fd_) || RenameOver(work_, path_) != 0) throw RuntimeError("cannot write " + path_);
  inPlace_ = true;
}

ScratchFile::ScratchFile(std::string path) : path_(std::move(path)) {
  // There is no O_TRUNC, so the old bytes stay for overwriting, and O_NONBLOCK keeps a pipe at
  // this name from holding up the open.
  own_ = ::open(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat info {};
  if (own_ >= 0 && (::fstat(own_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
                    info.st_nlink != 1)) {
    ::close(own_);
    own_ = -1;
  }
  if (own_ < 0) made_.emplace(path_);
}

ScratchFile::~ScratchFile() {
  if (cut_ >= 0) {
    NoCutOnExit(cut_);
    // cut_ is a duplicate that shares the writer's offset, so this is where its writing stopped:
    // 300 new bytes over an old 1000 cut the file at 300.
    const off_t end = ::lseek(cut_, 0, SEEK_CUR);
    if (end >= 0 && ::ftruncate(cut_, end) != 0) {
      // The old bytes past the new stay; nothing more can be done here.
    }
    ::close(cut_);
  }
  if (own_ >= 0) ::close(own_);
}

void ScratchFile::Adopt(int fd) {
  if (made_) {
    made_->PutInPlace(fd);
    return;
  }
  if (!SameFile(fd, own_)) throw RuntimeError("cannot write " + path_);
  // Written from its start (no O_APPEND), cut where the writing ends.
  cut_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  const bool cutLater = cut_ >= 0 && CutOnExit(cut_);
  // Clearing the flags drops O_APPEND, under which each write would go to the end whatever lseek
  // had set. When no later cut is arranged, the file is emptied now instead.
  if (::fcntl(fd, F_SETFL, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0 || (!cutLater && ::ftruncate(fd, 0) != 0))
    throw RuntimeError("cannot write " + path_);
}

bool ReadOwnFile(const std::string& path, std::size_t most, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool read =
      ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= most;
  bytes.clear();
  char buffer[4096];
  while (read) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // The size is checked again here because the file can grow after fstat. On a false return,
    // bytes may hold a part of the file.
    if (got < 0 || bytes.size() + static_cast<std::size_t>(got) > most) read = false;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return read;
}

}  // namespace platform
