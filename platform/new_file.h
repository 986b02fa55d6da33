// Files the programs make in the current folder, which other users may be
// able to write into (a shared catalogue folder): a link that one of them
// plants at such a name must never be written through.
//
// A file is made new under a work name beside its own, opened with
// O_CREAT | O_EXCL (which no existing name, and no link, satisfies), and
// then renamed over its name. The rename takes the place of whatever stood
// there, a link included, and leaves the file that a link led to as it was.
#pragma once

#include <optional>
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

// A scratch file made anew each time from the catalogue (a search's view
// file). When the file at `path` is this user's own and nothing else's (a
// regular file, not a link, with no other name), its old bytes are written
// over in place, which costs much less for a large file than emptying it
// or writing into freshly allocated pages; in a folder that others can
// write into, that file is no more the user's to keep than the name it
// stands at, so writing it in place harms nothing a rename would spare.
// Otherwise it is made new (MadeNewFile). The writer opens writePath() by
// its name to append; Adopt proves that it holds the file meant and, for
// one written in place, sends its writes to the start. What is left of the
// old bytes past the writer's last write is cut off when this goes, or when
// the program ends before (see cut_on_exit.h).
class ScratchFile {
 public:
  // RuntimeError "cannot write PATH" when no file can be had.
  explicit ScratchFile(std::string path);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& writePath() const { return made_ ? made_->workPath() : path_; }
  // RuntimeError "cannot write PATH" unless the writer's `fd` is the file.
  void Adopt(int fd);

 private:
  std::string path_;
  int own_ = -1;  // the file written in place
  std::optional<MadeNewFile> made_;
  int cut_ = -1;  // the writer's file, sharing its offset
};

// The bytes of `path` when it is a regular file itself (not a link) of at
// most `most` bytes; false otherwise. Opening never waits (a planted pipe).
bool ReadOwnFile(const std::string& path, std::size_t most, std::string& bytes);

}  // namespace platform
