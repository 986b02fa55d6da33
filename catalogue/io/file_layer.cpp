/*
 * Wraps the POSIX file calls so that a test hook can make an operation fail before the system sees
 * it. Such a wrapper asks the shared hook first and, when told to fail, returns -1 with errno set,
 * just as the real call would. The loops for whole reads, whole writes and line searches are built
 * on these wrappers, so the hook is asked again on each round. CopyRange asks once, then tries
 * splice through a CopyPipe, copy_file_range and a plain buffer in turn.
 */
#include "catalogue/io/file_layer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace catalogue::file_layer {

namespace {

// Being a function's static, the hook is constructed on first use, whatever order other globals
// are set up in.
FaultHook& Hook() {
  static FaultHook hook;
  return hook;
}

// The hook's verdict: true when the operation is to fail (errno set).
bool Injected(Op op, const std::string& path) {
  const FaultHook& hook = Hook();
  if (!hook) return false;
  // The hook answers with an errno value, or 0 to let the call go on: ENOSPC for a write makes
  // Write return -1 with errno ENOSPC.
  int error = hook(op, path);
  if (error == 0) return false;
  errno = error;
  return true;
}

}  // namespace

const char* OpName(Op op) {
  switch (op) {
    case Op::Open:
      return "open";
    case Op::Read:
      return "read";
    case Op::Write:
      return "write";
    case Op::Sync:
      return "sync";
    case Op::Close:
      return "close";
    case Op::Rename:
      return "rename";
    case Op::Link:
      return "link";
    case Op::Unlink:
      return "unlink";
    case Op::Truncate:
      return "truncate";
    case Op::CopyRange:
      return "copy";
    case Op::Stat:
      return "stat";
  }
  return "?";
}

// The hook before is handed back, so a caller can restore it later.
FaultHook SetFaultHook(FaultHook hook) { return std::exchange(Hook(), std::move(hook)); }

int Open(const std::string& path, int flags, mode_t mode) {
  if (Injected(Op::Open, path)) return -1;
  return ::open(path.c_str(), flags, mode);
}

// Counts as an Open for the hook. The new descriptor is closed on exec and shares its file
// position with `fd`.
int Duplicate(int fd, const std::string& path) {
  if (Injected(Op::Open, path)) return -1;
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

ssize_t Read(int fd, void* buffer, std::size_t size, const std::string& path) {
  if (Injected(Op::Read, path)) return -1;
  return ::read(fd, buffer, size);
}

ssize_t PRead(int fd, void* buffer, std::size_t size, std::int64_t offset, const std::string& path) {
  if (Injected(Op::Read, path)) return -1;
  return ::pread(fd, buffer, size, offset);
}

// A result below `size` means the file ended there: asking for 100 bytes at offset 950 of a
// 1000-byte file gives 50. On an error the result is -1, even if earlier rounds filled part of the
// buffer.
ssize_t PReadFull(int fd, char* buffer, std::size_t size, std::int64_t offset, const std::string& path) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = PRead(fd, buffer + done, size - done, offset + static_cast<std::int64_t>(done), path);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// Gives the offset just after the first line feed at or after `from`: with one at 14, a search
// from 10 gives 15. The result is `end` when no line feed comes before it or the file stops
// sooner, and -1 on an error.
std::int64_t NextLineStart(int fd, std::uint64_t from, std::uint64_t end, const std::string& path) {
  constexpr std::size_t BlockBytes = 64 << 10;
  std::unique_ptr<char[]> block(new char[BlockBytes]);
  while (from < end) {
    // Reading no further than `end` keeps a later line feed from being found, so the result can't
    // pass `end`.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(BlockBytes, end - from));
    const ssize_t got = PRead(fd, block.get(), want, static_cast<std::int64_t>(from), path);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    if (const void* lf = std::memchr(block.get(), '\n', static_cast<std::size_t>(got)))
      return static_cast<std::int64_t>(from) + (static_cast<const char*>(lf) - block.get()) + 1;
    from += static_cast<std::uint64_t>(got);
  }
  return static_cast<std::int64_t>(end);
}

ssize_t Write(int fd, const void* data, std::size_t size, const std::string& path) {
  if (Injected(Op::Write, path)) return -1;
  return ::write(fd, data, size);
}

// A write may take only part of the data, so the rest is offered again. After false, some bytes
// may already be in the file.
bool WriteAll(int fd, const char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t done = Write(fd, data, size, path);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

int Sync(int fd, const std::string& path) {
  if (Injected(Op::Sync, path)) return -1;
  return ::fsync(fd);
}

int Close(int fd, const std::string& path) {
  if (Injected(Op::Close, path)) {
    // A failed close still releases the descriptor, as the system call does.
    int error = errno;
    ::close(fd);
    // The real close may change errno, so the hook's error is put back.
    errno = error;
    return -1;
  }
  return ::close(fd);
}

int Rename(const std::string& from, const std::string& to) {
  if (Injected(Op::Rename, to)) return -1;
  return ::rename(from.c_str(), to.c_str());
}

// Swaps the two names in one atomic step; both must exist.
int Exchange(const std::string& a, const std::string& b) {
  if (Injected(Op::Rename, b)) return -1;
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

int Link(const std::string& from, const std::string& to) {
  if (Injected(Op::Link, to)) return -1;
  return ::link(from.c_str(), to.c_str());
}

int Unlink(const std::string& path) {
  if (Injected(Op::Unlink, path)) return -1;
  return ::unlink(path.c_str());
}

int Truncate(int fd, std::int64_t size, const std::string& path) {
  if (Injected(Op::Truncate, path)) return -1;
  return ::ftruncate(fd, size);
}

CopyPipe::CopyPipe() {
  constexpr int Size = 1 << 20;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  read_ = ends[0];
  write_ = ends[1];
  // F_SETPIPE_SZ returns the capacity set, or -1, so one test catches both a refusal and a smaller
  // pipe.
  if (::fcntl(write_, F_SETPIPE_SZ, Size) < Size)
    Drop();
  else
    size_ = Size;
}

CopyPipe::~CopyPipe() { Drop(); }

// The -1 left behind keeps the destructor from closing twice and tells CopyRange to do without the
// pipe.
void CopyPipe::Drop() {
  if (read_ >= 0) ::close(read_);
  if (write_ >= 0) ::close(write_);
  read_ = write_ = -1;
}

namespace {

// Reads `size` bytes from the pipe `from` and writes them all to `out`.
bool DrainTo(int from, int out, std::size_t size) {
  char buffer[1 << 16];
  while (size > 0) {
    const ssize_t got = ::read(from, buffer, std::min(size, sizeof buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // An early end of the pipe sets no errno, so one is supplied for the caller.
      if (got == 0) errno = EIO;
      return false;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        if (put == 0) errno = EIO;
        return false;
      }
      done += put;
    }
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

// May copy less than `size`; the caller goes on from `offset` plus the result, and 0 means the end
// of the input. The input is read at `offset` without moving its own position, while the output is
// written at its current position.
ssize_t CopyRange(int in, std::int64_t offset, int out, std::size_t size, const std::string& path,
                  CopyPipe* pipe) {
  if (Injected(Op::CopyRange, path)) return -1;
  loff_t from = offset;
  if (pipe && pipe->read_ >= 0) {
    const ssize_t got =
        ::splice(in, &from, pipe->write_, nullptr, std::min(size, pipe->size_), SPLICE_F_MOVE);
    if (got < 0 && errno != EINVAL) return got;
    if (got >= 0) {
      // All that entered the pipe must leave it before returning, or the next copy would begin
      // with these bytes.
      for (ssize_t left = got; left > 0;) {
        const ssize_t put =
            ::splice(pipe->read_, nullptr, out, nullptr, static_cast<std::size_t>(left), SPLICE_F_MOVE);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno == EINVAL) {
          // The target takes no splice: what the pipe holds is written from
          // a buffer, and later copies go without the pipe.
          const bool drained = DrainTo(pipe->read_, out, static_cast<std::size_t>(left));
          pipe->Drop();
          return drained ? got : -1;
        }
        if (put <= 0) {
          // The bytes left in the pipe belong to no later copy.
          const int error = put < 0 ? errno : EIO;
          pipe->Drop();
          errno = error;
          return -1;
        }
        left -= put;
      }
      return got;
    }
    // No splice between these files: the copy below, from now on.
    pipe->Drop();
    from = offset;
  }
  ssize_t done = ::copy_file_range(in, &from, out, nullptr, size, 0);
  // Only errors that mean this way of copying isn't available lead on to the buffer; others, such
  // as ENOSPC, go to the caller.
  if (done >= 0 || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)) return done;
  // No copy in the kernel between these files: through a buffer.
  char buffer[1 << 16];
  ssize_t got = ::pread(in, buffer, size < sizeof buffer ? size : sizeof buffer, offset);
  if (got <= 0) return got;
  return ::write(out, buffer, static_cast<std::size_t>(got));
}

// Only starts writing the range's dirty pages, as a hint whose result is ignored; Sync is still
// what makes data durable.
void StartWriteback(int fd, std::int64_t offset, std::int64_t size) {
  ::sync_file_range(fd, offset, size, SYNC_FILE_RANGE_WRITE);
}

// Tells only whether the path can be reached, following symbolic links; LStat describes the link
// itself.
int Stat(const std::string& path) {
  if (Injected(Op::Stat, path)) return -1;
  struct stat info;
  return ::stat(path.c_str(), &info);
}

int FStat(int fd, struct stat& st, const std::string& path) {
  if (Injected(Op::Stat, path)) return -1;
  return ::fstat(fd, &st);
}

int LStat(const std::string& path, struct stat& st) {
  if (Injected(Op::Stat, path)) return -1;
  return ::lstat(path.c_str(), &st);
}

}  // namespace catalogue::file_layer
