#include "catalogue/kept_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string_view>

#include "catalogue/file_layer.h"

namespace catalogue {

namespace {

constexpr std::string_view ProofHeading = "Reelkeep kept lines ";

// The proof file's text for a version: a heading and the numbers that name
// the version. A file is taken for a proof only when it holds this text
// exactly, so that a torn, foreign or older file never counts.
std::string ProofText(const FileVersion& v) {
  char text[256];
  const int n = std::snprintf(
      text, sizeof text, "%.*s1\n%ju %ju %jd %jd.%09ld %jd.%09ld\n", static_cast<int>(ProofHeading.size()),
      ProofHeading.data(), static_cast<std::uintmax_t>(v.device), static_cast<std::uintmax_t>(v.inode),
      static_cast<std::intmax_t>(v.size), static_cast<std::intmax_t>(v.modified.tv_sec), v.modified.tv_nsec,
      static_cast<std::intmax_t>(v.changed.tv_sec), v.changed.tv_nsec);
  return n > 0 && static_cast<std::size_t>(n) < sizeof text ? std::string(text, static_cast<std::size_t>(n))
                                                            : std::string();
}

// Nanoseconds from `a` to `b`.
long long Between(const timespec& a, const timespec& b) {
  return (static_cast<long long>(b.tv_sec) - a.tv_sec) * 1'000'000'000LL + (b.tv_nsec - a.tv_nsec);
}

// The text of the proof file at `path` (its first 256 bytes at most), with
// the file's status in `st`; nothing unless it is a regular file, and
// `absent` (when given) set when nothing of that name is there at all. It is
// opened without waiting and without following a link, so that a FIFO in its
// place cannot hold the scan.
std::optional<std::string> ReadProof(const std::string& path, struct stat& st, bool* absent = nullptr) {
  const int fd = file_layer::Open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (absent) *absent = fd < 0 && errno == ENOENT;
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char bytes[256];
    std::size_t got = 0;
    for (;;) {
      const ssize_t n = file_layer::Read(fd, bytes + got, sizeof bytes - got, path);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      if (got == sizeof bytes) break;
    }
    text.emplace(bytes, got);
  }
  file_layer::Close(fd, path);
  return text;
}

// Whether a proof file whose status is `st` counts: the data file's owner or
// this user wrote it. In a folder shared with others, theirs could vouch for
// lines never tested.
bool WrittenByOwner(const struct stat& st, const FileVersion& version) {
  return st.st_uid == version.owner || st.st_uid == ::geteuid();
}

// Whether the file at `path` is a proof file (of any version).
bool IsProof(const std::string& path) {
  struct stat st {};
  const std::optional<std::string> text = ReadProof(path, st);
  return text && text->starts_with(ProofHeading);
}

// The one name a proof's text is written under before it is put in place:
// the proof's name with ".tmp" after it, so that recovery finds one a stop
// left without looking through the folder.
std::string TemporaryOf(const std::string& path) { return path + ".tmp"; }

// Whether the temporary at `temporary` is one a stop left: a file old
// enough that no scan can still be writing it.
bool LeftByAStop(const std::string& temporary) {
  struct stat st {};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return ::lstat(temporary.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         Between(st.st_mtim, now) >= 10'000'000'000LL;
}

// A new file for the proof's text beside `path`; -1 when none can be made.
// While another scan writes its proof the name is taken, and this one keeps
// none. One left by a stop is removed by recovery, or here.
int NewTemporary(const std::string& path, std::string& temporary) {
  temporary = TemporaryOf(path);
  auto create = [&] {
    return file_layer::Open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  };
  int fd = create();
  if (fd < 0 && errno == EEXIST && LeftByAStop(temporary) && file_layer::Unlink(temporary) == 0)
    fd = create();
  return fd;
}

// Writes the proof of `version` of the data file at `dataPath`, in place of
// a proof of another version or where nothing has its name.
void WriteProof(const std::string& dataPath, const FileVersion& version) {
  const std::string text = ProofText(version);
  if (text.empty()) return;
  // Only a proof file is replaced: anything else of that name (a file of
  // the user's own, a link, a FIFO, a folder) is left as it is. A proof of
  // this version that counts (another scan's) is left as well.
  const std::string path = KeptLinesPath(dataPath);
  bool absent = false;
  struct stat st {};
  const std::optional<std::string> old = ReadProof(path, st, &absent);
  if (!absent && !(old && old->starts_with(ProofHeading))) return;
  if (old && *old == text && WrittenByOwner(st, version)) return;
  // Written whole under the temporary name first, so that a crash or two
  // scans at once never leave a torn proof.
  std::string temporary;
  const int out = NewTemporary(path, temporary);
  if (out < 0) return;
  const bool written = file_layer::WriteAll(out, text.data(), text.size(), temporary);
  if (file_layer::Close(out, temporary) != 0 || !written) {
    file_layer::Unlink(temporary);
    return;
  }
  if (absent) {
    // A link fails when anything has come to that name since; a file
    // system without links has the proof renamed into place.
    if (file_layer::Link(temporary, path) != 0 && errno != EEXIST && file_layer::Rename(temporary, path) == 0)
      return;
    file_layer::Unlink(temporary);
    return;
  }
  // The old proof and the new one swap names at once; should what was
  // swapped out not be a proof (something put there since it was looked
  // at), it is swapped back.
  if (file_layer::Exchange(temporary, path) == 0) {
    if (!IsProof(temporary)) file_layer::Exchange(temporary, path);
  } else if (errno == EINVAL || errno == ENOSYS) {
    // A file system that cannot swap names: the old proof is renamed over.
    if (file_layer::Rename(temporary, path) == 0) return;
  }
  file_layer::Unlink(temporary);
}

}  // namespace

std::string KeptLinesPath(const std::string& dataPath) { return dataPath + ".chk"; }

FileVersion FileVersion::Of(const struct stat& st) {
  FileVersion v;
  ::clock_gettime(CLOCK_REALTIME, &v.seen);
  v.device = st.st_dev;
  v.inode = st.st_ino;
  v.size = st.st_size;
  v.modified = st.st_mtim;
  v.changed = st.st_ctim;
  v.owner = st.st_uid;
  return v;
}

bool FileVersion::operator==(const FileVersion& o) const {
  return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
         modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
         changed.tv_nsec == o.changed.tv_nsec && owner == o.owner;
}

bool LinesKept(const std::string& dataPath, const FileVersion& version) {
  const std::string expected = ProofText(version);
  if (expected.empty() || version.inode == 0) return false;
  struct stat st {};
  const std::optional<std::string> text = ReadProof(KeptLinesPath(dataPath), st);
  return text && *text == expected && WrittenByOwner(st, version);
}

void KeepLines(const std::string& dataPath, int fd, const FileVersion& version) {
  struct stat now {};
  if (::fstat(fd, &now) != 0 || !(FileVersion::Of(now) == version)) return;
  // A write that follows a change at once may leave the file's times as
  // they were, since they move with a coarse clock (by whole seconds on
  // some file systems): only a file unchanged for a while before it was
  // opened is kept.
  const bool coarse = version.changed.tv_nsec == 0 && version.modified.tv_nsec == 0;
  const long long settled = coarse ? 3'000'000'000LL : 100'000'000LL;
  if (Between(version.changed, version.seen) < settled) return;
  WriteProof(dataPath, version);
}

void CarryLines(const std::string& dataPath, const struct stat& written) {
  struct stat now {};
  if (::stat(dataPath.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != written.st_dev ||
      now.st_ino != written.st_ino || now.st_size != written.st_size)
    return;
  WriteProof(dataPath, FileVersion::Of(now));
}

void CarriedProof::Carry(const std::string& path) const noexcept {
  if (!proven) return;
  try {
    CarryLines(path, written);
  } catch (...) {
    // Only a help: the first search proves the lines instead.
  }
}

bool IsKeptLinesTemporary(const std::string& dataPath, std::string_view name) {
  return name == TemporaryOf(KeptLinesPath(dataPath));
}

void RemoveKeptLinesTemporaries(std::initializer_list<const char*> dataPaths) {
  for (const char* dataPath : dataPaths) file_layer::Unlink(TemporaryOf(KeptLinesPath(dataPath)));
}

void CloseProven(ListWriter& out, const std::string& path) {
  CarriedProof proof{true};
  proof.Close(out);
  proof.Carry(path);
}

bool RemoveKeptLines(const std::string& dataPath) {
  const std::string path = KeptLinesPath(dataPath);
  return IsProof(path) && file_layer::Unlink(path) == 0;
}

}  // namespace catalogue
