#include "catalogue/kept_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "catalogue/file_layer.h"

namespace catalogue {

namespace {

// The proof file's text for a version: a heading and the numbers that name
// the version. A file is taken for a proof only when it holds this text
// exactly, so that a torn, foreign or older file never counts.
std::string ProofText(const FileVersion& v) {
  char text[256];
  const int n = std::snprintf(text, sizeof text, "Reelkeep kept lines 1\n%ju %ju %jd %jd.%09ld %jd.%09ld\n",
                              static_cast<std::uintmax_t>(v.device), static_cast<std::uintmax_t>(v.inode),
                              static_cast<std::intmax_t>(v.size), static_cast<std::intmax_t>(v.modified.tv_sec),
                              v.modified.tv_nsec, static_cast<std::intmax_t>(v.changed.tv_sec),
                              v.changed.tv_nsec);
  return n > 0 && static_cast<std::size_t>(n) < sizeof text ? std::string(text, static_cast<std::size_t>(n))
                                                            : std::string();
}

bool WriteAll(int fd, const std::string& text, const std::string& path) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = file_layer::Write(fd, text.data() + done, text.size() - done, path);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// Nanoseconds from `a` to `b`.
long long Between(const timespec& a, const timespec& b) {
  return (static_cast<long long>(b.tv_sec) - a.tv_sec) * 1'000'000'000LL + (b.tv_nsec - a.tv_nsec);
}

}  // namespace

std::string KeptLinesPath(const std::string& dataPath) {
  const std::size_t slash = dataPath.rfind('/');
  const std::size_t dot = dataPath.rfind('.');
  const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (extension ? dataPath.substr(0, dot) : dataPath) + ".chk";
}

FileVersion FileVersion::Of(const struct stat& st) {
  FileVersion v;
  ::clock_gettime(CLOCK_REALTIME, &v.seen);
  v.device = st.st_dev;
  v.inode = st.st_ino;
  v.size = st.st_size;
  v.modified = st.st_mtim;
  v.changed = st.st_ctim;
  return v;
}

bool FileVersion::operator==(const FileVersion& o) const {
  return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
         modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
         changed.tv_nsec == o.changed.tv_nsec;
}

bool LinesKept(const std::string& dataPath, const FileVersion& version) {
  const std::string expected = ProofText(version);
  if (expected.empty() || version.inode == 0) return false;
  const std::string path = KeptLinesPath(dataPath);
  const int fd = file_layer::Open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char text[256];
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = file_layer::Read(fd, text + got, sizeof text - got, path);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (got == sizeof text) break;
  }
  file_layer::Close(fd, path);
  return std::string_view(text, got) == expected;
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
  const std::string text = ProofText(version);
  if (text.empty()) return;
  if (LinesKept(dataPath, version)) return;
  // Written in place: a proof torn by a crash, or by two scans writing at
  // once, no longer reads as the text of any version, and counts for none.
  const std::string path = KeptLinesPath(dataPath);
  const int out = file_layer::Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (out < 0) return;
  WriteAll(out, text, path);
  file_layer::Close(out, path);
}

}  // namespace catalogue
