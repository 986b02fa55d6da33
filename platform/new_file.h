// Files the programs make in the current folder, which other users may be
// able to write into (a shared catalogue folder): a link that one of them
// plants at such a name must never be written through.
//
// A file is made new under a work name beside its own, opened with
// O_CREAT | O_EXCL (which no existing name, and no link, satisfies), and
// then renamed over its name. The rename takes the place of whatever stood
// there, a link included, and leaves the file that a link led to as it was.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Makes `path` a new, empty file and returns it open for writing (the
// caller closes it), or -1 with errno set.
int MakeNewFile(const std::string& path);

// Writes all of `bytes` at the descriptor's offset; false on a failure.
bool WriteAll(int fd, std::string_view bytes);

// Whether two open descriptors are one file (device and inode).
bool SameFile(int a, int b);

// A file made new at `path` for a writer that opens files by their names:
// the writer opens it again to append, and Check proves, before anything
// is written, that it holds this file and not one put at the name since.
class MadeNewFile {
 public:
  // RuntimeError "cannot write PATH" when the file cannot be made.
  explicit MadeNewFile(std::string path);
  ~MadeNewFile();
  MadeNewFile(const MadeNewFile&) = delete;
  MadeNewFile& operator=(const MadeNewFile&) = delete;

  const std::string& path() const { return path_; }
  // RuntimeError "cannot write PATH" unless `fd` is the file made.
  void Check(int fd) const;

 private:
  std::string path_;
  int fd_ = -1;
};

// The bytes of `path` when it is a regular file itself (not a link) of at
// most `most` bytes; false otherwise. Opening never waits (a planted pipe).
bool ReadOwnFile(const std::string& path, std::size_t most, std::string& bytes);

}  // namespace platform
