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
// the writer opens the work file by its name to append, and PutInPlace
// proves, before anything is written, that the writer holds that file and
// not one put at the name since, then renames it over `path`.
class MadeNewFile {
 public:
  // Creates the work file; RuntimeError "cannot write PATH" when it cannot.
  explicit MadeNewFile(std::string path);
  // Removes the work file when it was not put in place.
  ~MadeNewFile();
  MadeNewFile(const MadeNewFile&) = delete;
  MadeNewFile& operator=(const MadeNewFile&) = delete;

  const std::string& workPath() const { return work_; }
  // RuntimeError "cannot write PATH" unless `fd` is the work file and it
  // could be renamed over `path`.
  void PutInPlace(int fd);

 private:
  std::string path_, work_;
  int fd_ = -1;
  bool inPlace_ = false;
};

// The bytes of `path` when it is a regular file itself (not a link) of at
// most `most` bytes; false otherwise. Opening never waits (a planted pipe).
bool ReadOwnFile(const std::string& path, std::size_t most, std::string& bytes);

}  // namespace platform
