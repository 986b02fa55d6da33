#include "catalogue/store/line_proof.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>

#include "catalogue/format/written_lines.h"
#include "catalogue/io/file_layer.h"
#include "catalogue/store/file_names.h"

namespace catalogue {

namespace {

constexpr std::string_view ProofHeading = "Reelkeep kept lines ";

// The proof file's text for a version: a heading and the numbers that name
// the version. A file is taken for a proof only when it holds this text
// exactly, so that a torn, foreign or older file never counts.
// The checksum of the bytes proven follows on a line of its own.
std::string ProofText(const FileVersion& v) {
  char text[256];
  const int n = std::snprintf(
      text, sizeof text, "%.*s2\n%ju %ju %jd %jd.%09ld %jd.%09ld\n", static_cast<int>(ProofHeading.size()),
      ProofHeading.data(), static_cast<std::uintmax_t>(v.device), static_cast<std::uintmax_t>(v.inode),
      static_cast<std::intmax_t>(v.size), static_cast<std::intmax_t>(v.modified.tv_sec), v.modified.tv_nsec,
      static_cast<std::intmax_t>(v.changed.tv_sec), v.changed.tv_nsec);
  return n > 0 && static_cast<std::size_t>(n) < sizeof text ? std::string(text, static_cast<std::size_t>(n))
                                                            : std::string();
}

std::string SumText(const ContentSum& sum) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%016jx %016jx\n", static_cast<std::uintmax_t>(sum.words),
                              static_cast<std::uintmax_t>(sum.weighted));
  return std::string(text, static_cast<std::size_t>(n));
}

bool ParseSum(std::string_view text, ContentSum& sum) {
  unsigned long long words = 0, weighted = 0;
  char end = 0;
  const std::string copy(text);
  if (std::sscanf(copy.c_str(), "%16llx %16llx%c", &words, &weighted, &end) != 3 || end != '\n' ||
      copy.size() != 34)
    return false;
  sum.words = words;
  sum.weighted = weighted;
  return true;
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
  if (file_layer::FStat(fd, st, path) == 0 && S_ISREG(st.st_mode)) {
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

// The one name a proof's text is written under before it is put in place
// (ProofWorkPathOf), so that recovery finds one a stop left without looking
// through the folder.
std::string TemporaryOf(const std::string& path) { return ProofWorkPathOf(path); }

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
void WriteProofFile(const std::string& dataPath, const FileVersion& version, const ContentSum& sum) {
  std::string text = ProofText(version);
  if (text.empty()) return;
  text += SumText(sum);
  // Only a proof file is replaced: anything else of that name (a file of
  // the user's own, a link, a FIFO, a folder) is left as it is. A proof of
  // this version that counts (another scan's) is left as well.
  const std::string path = ProofPathOf(dataPath);
  bool absent = false;
  struct stat st {};
  const std::optional<std::string> old = ReadProof(path, st, &absent);
  // An empty file of that name is a proof a power cut left without its
  // bytes.
  if (!absent && !(old && (old->starts_with(ProofHeading) || (old->empty() && st.st_size == 0)))) return;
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

namespace {

// The checksum's loop runs in lanes of running sums (of L lanes, lane k
// takes the words Lm + k), added a row of L at a time, so that nothing waits
// on a multiplication: for a lane of n words w_m, s1 sums the words and s2
// the running sums s1, which is the sum of (n - m) w_m. Each returns the
// words taken (a multiple of its L).
struct Lanes {
  static constexpr int Most = 16;
  int count = 0;  // L
  std::uint64_t s1[Most] = {}, s2[Most] = {};
};

// Four lanes in two pairs of 16 bytes, which every 64-bit processor holds
// in registers (a vector of 32 bytes without AVX2 would go through memory at
// every step, and cost more than the search the sum guards).
std::size_t SumLanesInPairs(const char* data, std::size_t count, Lanes& lanes) {
  typedef std::uint64_t Pair __attribute__((vector_size(16)));
  Pair low1 = {0, 0}, high1 = {0, 0}, low2 = {0, 0}, high2 = {0, 0};
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    Pair low, high;
    std::memcpy(&low, data + 8 * i, 16);
    std::memcpy(&high, data + 8 * i + 16, 16);
    low1 += low;
    high1 += high;
    low2 += low1;
    high2 += high1;
  }
  lanes = {4, {low1[0], low1[1], high1[0], high1[1]}, {low2[0], low2[1], high2[0], high2[1]}};
  return i;
}

#if defined(__x86_64__)
// The same with the four lanes in one register of 32 bytes.
__attribute__((target("avx2"))) std::size_t SumLanesWide(const char* data, std::size_t count, Lanes& lanes) {
  typedef std::uint64_t Four __attribute__((vector_size(32)));
  Four s1 = {0, 0, 0, 0}, s2 = {0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    Four w;
    std::memcpy(&w, data + 8 * i, 32);
    s1 += w;
    s2 += s1;
  }
  lanes = {4, {s1[0], s1[1], s1[2], s1[3]}, {s2[0], s2[1], s2[2], s2[3]}};
  return i;
}

// Sixteen lanes in two registers of 64 bytes: two rows of sums that do not
// wait on each other, so that a step is not held by the one before.
__attribute__((target("avx512f"))) std::size_t SumLanes512(const char* data, std::size_t count, Lanes& lanes) {
  typedef std::uint64_t Eight __attribute__((vector_size(64)));
  Eight low1 = {}, high1 = {}, low2 = {}, high2 = {};
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    Eight low, high;
    std::memcpy(&low, data + 8 * i, 64);
    std::memcpy(&high, data + 8 * i + 64, 64);
    low1 += low;
    high1 += high;
    low2 += low1;
    high2 += high1;
  }
  lanes.count = 16;
  for (int k = 0; k < 8; ++k) {
    lanes.s1[k] = low1[k];
    lanes.s1[k + 8] = high1[k];
    lanes.s2[k] = low2[k];
    lanes.s2[k + 8] = high2[k];
  }
  return i;
}
#endif

// The lanes as wide as the scan may go (ScanLevel, which tests and
// benchmarks hold lower to compare).
std::size_t SumLanes(const char* data, std::size_t count, Lanes& lanes) {
#if defined(__x86_64__)
  const ScanLevel level = CurrentScanLevel();
  if (level >= ScanLevel::Avx512) return SumLanes512(data, count, lanes);
  if (level >= ScanLevel::Avx2) return SumLanesWide(data, count, lanes);
#endif
  return SumLanesInPairs(data, count, lanes);
}

}  // namespace

void AddWords(ContentSum& sum, const char* data, std::uint64_t firstWord, std::size_t count) {
  Lanes lanes;
  std::size_t i = SumLanes(data, count, lanes);
  const std::uint64_t width = static_cast<std::uint64_t>(lanes.count);
  const std::uint64_t n = i / width;  // words in each lane
  for (int k = 0; k < lanes.count; ++k) {
    // The sum of m w_m in the lane is n s1 - s2; the word's index in the
    // file is firstWord + Lm + k.
    const std::uint64_t byPlace = n * lanes.s1[k] - lanes.s2[k];
    sum.words += lanes.s1[k];
    sum.weighted += (firstWord + static_cast<std::uint64_t>(k)) * lanes.s1[k] + width * byPlace;
  }
  for (; i < count; ++i) {
    std::uint64_t w;
    std::memcpy(&w, data + 8 * i, 8);
    sum.words += w;
    sum.weighted += (firstWord + i) * w;
  }
}

void AddLanes(ContentSum& sum, const WordLanes& lanes) {
  // As in AddWords, with eight lanes: lane k of row m is the word
  // firstWord + 8m + k.
  for (int k = 0; k < 8; ++k) {
    const std::uint64_t byPlace = lanes.rows * lanes.s1[k] - lanes.s2[k];
    sum.words += lanes.s1[k];
    sum.weighted += (lanes.firstWord + static_cast<std::uint64_t>(k)) * lanes.s1[k] + 8 * byPlace;
  }
}

ContentSum SumOfFile(int fd, std::uint64_t from, std::uint64_t to, const std::string& path) {
  ContentSum sum;
  constexpr std::size_t Block = 1 << 20;
  std::unique_ptr<char[]> buffer(new char[Block]);
  auto more = [&](std::uint64_t offset, char* into, std::size_t count) {
    const ssize_t got = file_layer::PReadFull(fd, into, count, static_cast<std::int64_t>(offset), path);
    if (got < 0) throw FileError("read", path);
    return static_cast<std::size_t>(got);
  };
  std::uint64_t at = from / 8 * 8;
  while (at < to) {
    const std::size_t have =
        more(at, buffer.get(), static_cast<std::size_t>(std::min<std::uint64_t>(Block, to - at + 8)));
    const std::uint64_t upTo = std::min<std::uint64_t>(to, at + Block);
    sum.Add(buffer.get(), have, at, std::max(at, from), upTo, more);
    if (have == 0) break;
    at = upTo;
  }
  return sum;
}

bool ProofHolds(const std::string& dataPath, const FileVersion& version, ContentSum* sum) {
  const std::string expected = ProofText(version);
  if (expected.empty() || version.inode == 0) return false;
  struct stat st {};
  const std::optional<std::string> text = ReadProof(ProofPathOf(dataPath), st);
  ContentSum proven;
  if (!text || !text->starts_with(expected) || !WrittenByOwner(st, version) ||
      !ParseSum(std::string_view(*text).substr(expected.size()), proven))
    return false;
  if (sum) *sum = proven;
  return true;
}

void WriteProof(const std::string& dataPath, int fd, const FileVersion& version, const ContentSum& sum) {
  struct stat now {};
  if (file_layer::FStat(fd, now, dataPath) != 0 || !(FileVersion::Of(now) == version)) return;
  // A write that follows a change at once may leave the file's times as
  // they were, since they move with a coarse clock (by whole seconds on
  // some file systems): only a file unchanged for a while before it was
  // opened is kept.
  const bool coarse = version.changed.tv_nsec == 0 && version.modified.tv_nsec == 0;
  const long long settled = coarse ? 3'000'000'000LL : 100'000'000LL;
  if (Between(version.changed, version.seen) < settled) return;
  WriteProofFile(dataPath, version, sum);
}

void WriteCarriedProof(const std::string& dataPath, const struct stat& written, const ContentSum* before,
                       std::int64_t sizeBefore) {
  const int fd = file_layer::Open(dataPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat now {};
  const bool same = file_layer::FStat(fd, now, dataPath) == 0 && S_ISREG(now.st_mode) && now.st_dev == written.st_dev &&
                    now.st_ino == written.st_ino && now.st_size == written.st_size &&
                    (!before || sizeBefore <= now.st_size);
  try {
    if (same) {
      const std::uint64_t size = static_cast<std::uint64_t>(now.st_size);
      ContentSum sum;
      if (before) {
        // What the proof named, with the word the old end ran into (padded
        // with zeros then) taken out, and every word from it on added.
        const std::uint64_t from = static_cast<std::uint64_t>(sizeBefore) / 8 * 8;
        sum = *before;
        if (from < static_cast<std::uint64_t>(sizeBefore)) {
          const std::size_t part = static_cast<std::size_t>(sizeBefore - static_cast<std::int64_t>(from));
          char word[8] = {};
          if (file_layer::PRead(fd, word, part, static_cast<std::int64_t>(from), dataPath) != static_cast<ssize_t>(part)) {
            file_layer::Close(fd, dataPath);
            return;
          }
          ContentSum old;
          AddWords(old, word, from / 8, 1);
          sum.words -= old.words;
          sum.weighted -= old.weighted;
        }
        sum.Add(SumOfFile(fd, from, size, dataPath));
      } else {
        sum = SumOfFile(fd, 0, size, dataPath);
      }
      WriteProofFile(dataPath, FileVersion::Of(now), sum);
    }
  } catch (...) {
    file_layer::Close(fd, dataPath);
    throw;
  }
  file_layer::Close(fd, dataPath);
}

void CarryProof::Carry(const std::string& path) const noexcept {
  if (!proven) return;
  try {
    WriteCarriedProof(path, written, appended ? &before : nullptr, sizeBefore);
  } catch (...) {
    // Only a help: the first search proves the lines instead.
  }
}

bool IsProofWorkFile(const std::string& dataPath, std::string_view name) {
  return name == TemporaryOf(ProofPathOf(dataPath));
}

void RemoveProofWorkFiles(std::initializer_list<const char*> dataPaths) {
  for (const char* dataPath : dataPaths) file_layer::Unlink(TemporaryOf(ProofPathOf(dataPath)));
}

void CloseProven(ListWriter& out, const std::string& path) {
  CarryProof proof{true};
  proof.Close(out);
  proof.Carry(path);
}

bool RemoveProof(const std::string& dataPath) {
  const std::string path = ProofPathOf(dataPath);
  return IsProof(path) && file_layer::Unlink(path) == 0;
}

}  // namespace catalogue
