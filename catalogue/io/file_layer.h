// The file operations of the catalogue, in one place.
//
// Every open, read, write, sync, close, rename, link, unlink, truncation and
// in-kernel copy that the catalogue makes goes through these calls. They
// behave as the system calls they name (a result of -1 with errno set on
// failure), and each first asks an optional fault hook, so that a test can
// make any one operation fail, or end the process there, and look at what the
// next start finds.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace catalogue::file_layer {

enum class Op { Open, Read, Write, Sync, Close, Rename, Link, Unlink, Truncate, CopyRange, Stat };

const char* OpName(Op op);

// Asked before each operation with the operation and the file it is on (for a
// rename or link, its target). Returning 0 lets the operation run; an errno
// value makes it fail with that error without running. The hook may also end
// the process.
using FaultHook = std::function<int(Op op, const std::string& path)>;

// Installs a hook (an empty one removes it); returns the one it replaces.
FaultHook SetFaultHook(FaultHook hook);

int Open(const std::string& path, int flags, mode_t mode = 0);
// A second descriptor (close-on-exec) of the file open on `fd` (at `path`),
// asked for as an Open.
int Duplicate(int fd, const std::string& path);
ssize_t Read(int fd, void* buffer, std::size_t size, const std::string& path);
ssize_t PRead(int fd, void* buffer, std::size_t size, std::int64_t offset, const std::string& path);
// Reads `size` bytes at `offset` through PRead, going on after short reads
// and interruptions: the bytes read, fewer only at the end of the file, or
// -1 (errno set) when a read fails.
ssize_t PReadFull(int fd, char* buffer, std::size_t size, std::int64_t offset, const std::string& path);
// One past the first line feed at or after `from` of the file open on `fd`,
// looked for up to `end`: `end` when there is none before it, -1 (errno set)
// when a read fails. Read through PRead, a block at a time.
std::int64_t NextLineStart(int fd, std::uint64_t from, std::uint64_t end, const std::string& path);
ssize_t Write(int fd, const void* data, std::size_t size, const std::string& path);
// Writes all `size` bytes, going on after short writes and interruptions;
// false (errno set) when a write fails.
bool WriteAll(int fd, const char* data, std::size_t size, const std::string& path);
int Sync(int fd, const std::string& path);
int Close(int fd, const std::string& path);
int Rename(const std::string& from, const std::string& to);
// Swaps the two names at once (renameat2 with RENAME_EXCHANGE); a fault is
// asked for as a rename onto `b`.
int Exchange(const std::string& a, const std::string& b);
int Link(const std::string& from, const std::string& to);
int Unlink(const std::string& path);
int Truncate(int fd, std::int64_t size, const std::string& path);
// A pipe of 1 MiB that CopyRange moves bytes through (splice), a megabyte
// at a time. The kernel's own copy between files on a file system that has
// no copy of its own moves 64 KiB at a time through a pipe of its own, which
// is slower, the more so for a range whose places in the source and in the
// target are not alike within a page (every range after a deleted volume):
// bench_catalogue's deletion measures it.
class CopyPipe {
 public:
  // Without a pipe of that size to be had, CopyRange copies as without one.
  CopyPipe();
  ~CopyPipe();
  CopyPipe(const CopyPipe&) = delete;
  CopyPipe& operator=(const CopyPipe&) = delete;

 private:
  friend ssize_t CopyRange(int, std::int64_t, int, std::size_t, const std::string&, CopyPipe*);
  void Drop();
  int read_ = -1, write_ = -1;
  std::size_t size_ = 0;
};

// Copies `size` bytes from `offset` of `in` to the current position of
// `out`, in the kernel where it can (through `pipe` when one is given);
// returns the bytes copied (short copies are possible, as with the system
// call).
ssize_t CopyRange(int in, std::int64_t offset, int out, std::size_t size, const std::string& path,
                  CopyPipe* pipe = nullptr);
// Asks the system to start writing the dirty pages of `size` bytes of the
// file from `offset` out, without waiting, so that a later Sync has less
// left to do. A hint: it cannot fail in a way that matters, and no fault is
// injected into it.
void StartWriteback(int fd, std::int64_t offset, std::int64_t size);
// 0 when the file exists; -1 with errno set when it does not (ENOENT) or
// cannot be examined.
int Stat(const std::string& path);
// lstat(2) of `path` into `st`, asked for as a Stat.
int LStat(const std::string& path, struct stat& st);
// fstat(2) of the file open on `fd` (at `path`), asked for as a Stat.
int FStat(int fd, struct stat& st, const std::string& path);

}  // namespace catalogue::file_layer
