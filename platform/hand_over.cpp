/*
 * Carries proof of written files from one process to another through an inherited memory file. The
 * parent makes a HandOverRecord, starts the child, and calls Files afterwards to replay the
 * entries into final contents. The child calls TakeHandOverRecord first; from then on each write
 * goes to the named file and then, as an entry, to the record. Without a record the files are
 * still written, but nothing is noted.
 */
#include "platform/hand_over.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/machine.h"
#include "platform/new_file.h"

namespace platform {

namespace {

// rkmain's record, and the files it made, open for appending.
int g_record = -1;
// Maps a name to its open descriptor, or to -1 when making the file failed. Appends go through the
// descriptor, so they reach the file made here even if the name has since come to mean another.
std::map<std::string, int>& Made() {
  static std::map<std::string, int> files;
  return files;
}

// A file that cannot be proven is as good as not written: rk refuses it.
void Record(char what, const std::string& name, std::string_view bytes) {
  if (g_record >= 0 && !WriteAll(g_record, HandOverEntry(what, name, bytes)))
    throw RuntimeError("cannot record the hand-over of " + name);
}

}  // namespace

void TakeHandOverRecord() {
  const char* value = std::getenv(HandOverVariable);
  if (!value) return;
  char* end = nullptr;
  // For text without digits end stays at value, and for "7x" it stops at the "x"; both are refused
  // below. The variable is removed before those checks, so that even a refused value is not passed
  // on to programs started later.
  const long fd = std::strtol(value, &end, 10);
  ::unsetenv(HandOverVariable);
  struct stat info {};
  // Only a file of its own: never a terminal or a pipe named by mistake.
  if (end == value || *end != '\0' || fd < 0 || fd > 1 << 20 || ::fstat(static_cast<int>(fd), &info) != 0 ||
      !S_ISREG(info.st_mode))
    return;
  g_record = static_cast<int>(fd);
  ::fcntl(g_record, F_SETFD, FD_CLOEXEC);
}

void WriteHandOverFile(const std::string& name, std::string_view bytes) {
  // For a name already present, emplace keeps the old entry, whose descriptor must be closed
  // before it is overwritten.
  auto [made, fresh] = Made().emplace(name, -1);
  if (!fresh) ::close(made->second);
  made->second = MakeNewFile(name);
  if (made->second < 0 || !WriteAll(made->second, bytes)) throw RuntimeError("cannot write " + name);
  // Comes last, so that a write that failed and threw leaves no entry claiming its bytes.
  Record('W', name, bytes);
}

void AppendHandOverFile(const std::string& name, std::string_view bytes) {
  const auto made = Made().find(name);
  if (made == Made().end() || made->second < 0) return WriteHandOverFile(name, bytes);
  if (!WriteAll(made->second, bytes)) throw RuntimeError("cannot write " + name);
  Record('A', name, bytes);
}

std::string HandOverEntry(char what, const std::string& name, std::string_view bytes) {
  // 'A', "x.bat" and "dir\n" give "Ax.bat\n4\ndir\n". The stated size lets the bytes hold line
  // ends of their own.
  return what + name + '\n' + std::to_string(bytes.size()) + '\n' + std::string(bytes);
}

HandOverRecord::HandOverRecord() {
  // Inherited by the one program started next; closed before any other.
  fd_ = ::memfd_create("rk-handover", 0);
  if (fd_ < 0) throw RuntimeError(std::string("cannot make the hand-over record: ") + std::strerror(errno));
  ::setenv(HandOverVariable, std::to_string(fd_).c_str(), 1);
}

HandOverRecord::~HandOverRecord() {
  ::unsetenv(HandOverVariable);
  ::close(fd_);
}

std::map<std::string, std::string> HandOverRecord::Files() const {
  std::string bytes;
  char buffer[65536];
  for (off_t at = 0;;) {
    // pread leaves the file offset alone; the child shares that offset, and its writes depend on
    // it.
    const ssize_t got = ::pread(fd_, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {};
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  std::map<std::string, std::string> files;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const char what = bytes[at];
    const std::size_t nameEnd = bytes.find('\n', at);
    const std::size_t sizeEnd = nameEnd == std::string::npos ? nameEnd : bytes.find('\n', nameEnd + 1);
    if ((what != 'W' && what != 'A') || sizeEnd == std::string::npos || sizeEnd == nameEnd + 1) return {};
    const std::string sizeText = bytes.substr(nameEnd + 1, sizeEnd - nameEnd - 1);
    // Digits only and at most 12 of them, so stoull can neither throw nor overflow.
    if (sizeText.find_first_not_of("0123456789") != std::string::npos || sizeText.size() > 12) return {};
    const std::size_t size = std::stoull(sizeText);
    // sizeEnd lies inside bytes, so the subtraction cannot wrap; an entry cut short voids the
    // whole record.
    if (size > bytes.size() - sizeEnd - 1) return {};
    std::string& file = files[bytes.substr(at + 1, nameEnd - at - 1)];
    if (what == 'W') file.clear();
    file.append(bytes, sizeEnd + 1, size);
    // For "Wa\n2\nhi" nameEnd is 2 and sizeEnd 4, the bytes start at 5, and at becomes 7, the end.
    at = sizeEnd + 1 + size;
  }
  return files;
}

}  // namespace platform
