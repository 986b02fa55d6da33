// The name index: keys, sums, the manifest, lookups and the write primitives
// (name_index.h). Building segments from the data is in
// name_index_build.cpp.
//
// A segment's body, in the machine's byte order (little-endian words):
//   the directory: 2^b + 1 words, dir[i] the first entry of bucket i and
//     dir[2^b] the number of entries n;
//   the entries: n words (residual8 << 24) | offset24, bucket by bucket,
//     each bucket in ascending order (so by residual, then offset), where
//     the bucket is the top b bits of the key and residual8 the 8 after;
//   the table of names: a word with the count of names m, a word with the
//     count of restart points r, r words with the places of the restart
//     names (from the start of the bytes that follow), then the m distinct
//     folded names in byte order, each as a varint of the bytes it shares
//     with the name before, a varint of the bytes that follow, and those
//     bytes; every NamesPerRestart-th name shares nothing.
#include "catalogue/store/name_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "catalogue/format/list_form.h"
#include "catalogue/io/file_layer.h"
#include "catalogue/store/commit.h"

namespace catalogue {

namespace {

std::uint64_t Finalise(std::uint64_t z) {
  z ^= z >> 33;
  z *= 0xff51afd7ed558ccdULL;
  z ^= z >> 33;
  z *= 0xc4ceb9fe1a85ec53ULL;
  z ^= z >> 33;
  return z;
}

}  // namespace

std::string FoldName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return folded;
}

std::uint32_t FoldedNameKey(std::string_view folded) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : folded) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return static_cast<std::uint32_t>(Finalise(h) >> 32);
}

std::uint32_t NameKey(std::string_view name) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : name) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 'a' + 'A');
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  return static_cast<std::uint32_t>(Finalise(h) >> 32);
}

namespace name_index {

// Over the 8-byte little-endian words of the bytes (the last one padded
// with zeros): h starts as 0x9e3779b97f4a7c15 ^ size; for each word w,
// h = rotl(h ^ (w * 0xff51afd7ed558ccd), 31) * 0xc4ceb9fe1a85ec53; the sum
// is the finaliser of NameKey applied to h.
std::uint64_t Sum64(const void* data, std::size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ static_cast<std::uint64_t>(size);
  auto add = [&h](std::uint64_t w) {
    h ^= w * 0xff51afd7ed558ccdULL;
    h = ((h << 31) | (h >> 33)) * 0xc4ceb9fe1a85ec53ULL;
  };
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    add(w);
  }
  if (i < size) {
    std::uint64_t w = 0;
    std::memcpy(&w, p + i, size - i);
    add(w);
  }
  return Finalise(h);
}

namespace {

constexpr char ManifestMagic[8] = {'R', 'K', 'N', 'A', 'M', 'E', 'I', 'X'};
constexpr std::size_t ManifestHeadBytes = 8 + 4 + 4 + 9 * 8 + 3 * 8;
constexpr std::size_t SegmentRecordBytes = 3 * 8 + 4 * 4 + 8;
// The most segments a manifest may name: far more than a data file of any
// size needs (a terabyte is 65,536 whole segments), so that a damaged or
// planted manifest never makes a reader take more than 48 MB.
constexpr std::uint32_t MostSegments = 1u << 20;

// Little-endian words put into and taken out of a byte string.
void Put32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
void Put64(std::string& out, std::uint64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); }
std::uint32_t Get32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
std::uint64_t Get64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

std::string EncodeManifest(const Manifest& m) {
  std::string out(ManifestMagic, sizeof ManifestMagic);
  Put32(out, FormatVersion);
  Put32(out, static_cast<std::uint32_t>(m.segments.size()));
  Put64(out, m.data.device);
  Put64(out, m.data.inode);
  Put64(out, m.data.covered);
  Put64(out, m.data.sample);
  Put64(out, static_cast<std::uint64_t>(m.data.size));
  Put64(out, static_cast<std::uint64_t>(m.data.modified.tv_sec));
  Put64(out, static_cast<std::uint64_t>(m.data.modified.tv_nsec));
  Put64(out, static_cast<std::uint64_t>(m.data.changed.tv_sec));
  Put64(out, static_cast<std::uint64_t>(m.data.changed.tv_nsec));
  Put64(out, m.bodiesDevice);
  Put64(out, m.bodiesInode);
  Put64(out, m.bodiesLength);
  for (const SegmentRef& s : m.segments) {
    Put64(out, s.data.from);
    Put64(out, s.data.to);
    Put64(out, s.bodyAt);
    Put32(out, s.bodyBytes);
    Put32(out, s.entries);
    Put32(out, s.names);
    Put32(out, s.bucketBits);
    Put64(out, s.bodySum);
  }
  Put64(out, Sum64(out.data(), out.size()));
  return out;
}

// The body's layout as its SegmentRef tells it: where the entries and the
// table of names begin.
std::uint64_t DirectoryWords(std::uint8_t bits) { return (std::uint64_t{1} << bits) + 1; }
std::uint64_t EntriesAt(const SegmentRef& s) { return DirectoryWords(s.bucketBits) * 4; }
std::uint64_t NamesAt(const SegmentRef& s) { return EntriesAt(s) + std::uint64_t{s.entries} * 4; }

// Whether the table says what a manifest may say (invariant 3).
bool SegmentsHold(const Manifest& m) {
  std::uint64_t before = 1;
  for (const SegmentRef& s : m.segments) {
    if (s.data.from < before || s.data.to <= s.data.from || s.data.to > m.data.covered ||
        s.data.to - s.data.from > SegmentLimitBytes || s.bucketBits > 24)
      return false;
    if (s.bodyAt > m.bodiesLength || s.bodyBytes > m.bodiesLength - s.bodyAt || NamesAt(s) > s.bodyBytes ||
        (NamesAt(s) < s.bodyBytes && NamesAt(s) + 8 > s.bodyBytes))
      return false;
    before = s.data.to;
  }
  return true;
}

std::unique_ptr<Manifest> DecodeManifest(const std::string& in) {
  if (in.size() < ManifestHeadBytes + 8 || std::memcmp(in.data(), ManifestMagic, 8) != 0) return nullptr;
  const char* p = in.data() + 8;
  if (Get32(p) != FormatVersion) return nullptr;
  const std::uint32_t count = Get32(p + 4);
  if (count > MostSegments || in.size() != ManifestHeadBytes + std::size_t{count} * SegmentRecordBytes + 8)
    return nullptr;
  if (Get64(in.data() + in.size() - 8) != Sum64(in.data(), in.size() - 8)) return nullptr;
  auto m = std::make_unique<Manifest>();
  p += 8;
  auto next = [&p] {
    std::uint64_t v = Get64(p);
    p += 8;
    return v;
  };
  auto next32 = [&p] {
    std::uint32_t v = Get32(p);
    p += 4;
    return v;
  };
  m->data.device = next();
  m->data.inode = next();
  m->data.covered = next();
  m->data.sample = next();
  m->data.size = static_cast<std::int64_t>(next());
  m->data.modified.tv_sec = static_cast<time_t>(next());
  m->data.modified.tv_nsec = static_cast<long>(next());
  m->data.changed.tv_sec = static_cast<time_t>(next());
  m->data.changed.tv_nsec = static_cast<long>(next());
  m->bodiesDevice = next();
  m->bodiesInode = next();
  m->bodiesLength = next();
  m->segments.resize(count);
  for (SegmentRef& s : m->segments) {
    s.data.from = next();
    s.data.to = next();
    s.bodyAt = next();
    s.bodyBytes = next32();
    s.entries = next32();
    s.names = next32();
    const std::uint32_t bits = next32();
    if (bits > 24) return nullptr;
    s.bucketBits = static_cast<std::uint8_t>(bits);
    s.bodySum = next();
  }
  if (!SegmentsHold(*m)) return nullptr;
  return m;
}

// Reads exactly `count` bytes at `offset` of `fd`; false when it cannot.
bool ReadExactly(int fd, char* into, std::size_t count, std::uint64_t offset, const std::string& path) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = file_layer::PRead(fd, into + done, count - done, static_cast<std::int64_t>(offset + done), path);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// A regular file opened for reading, never through a link; -1 when there
// is none such.
int OpenRegular(const std::string& path, struct stat& st) {
  int fd = file_layer::Open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (file_layer::FStat(fd, st, path) != 0 || !S_ISREG(st.st_mode)) {
    file_layer::Close(fd, path);
    return -1;
  }
  return fd;
}

std::uint64_t SampleSum(const ReadData& read, std::uint64_t covered) {
  const std::uint64_t from = covered - std::min(SampleBytes, covered);
  std::string bytes(static_cast<std::size_t>(covered - from), '\0');
  if (read(from, bytes.data(), bytes.size()) != bytes.size()) throw std::runtime_error("short data");
  return Sum64(bytes.data(), bytes.size());
}

}  // namespace

ReadData ReadThrough(int fd, const std::string& path) {
  return [fd, path](std::uint64_t offset, char* into, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
      ssize_t got =
          file_layer::PRead(fd, into + done, count - done, static_cast<std::int64_t>(offset + done), path);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw FileError("read", path);
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  };
}

namespace {

bool AsManifestSays(const Manifest& m, const FileVersion& version, std::uint64_t length, const ReadData& read,
                    const struct stat& bodies) {
  return static_cast<std::uint64_t>(version.device) == m.data.device &&
         static_cast<std::uint64_t>(version.inode) == m.data.inode && length >= m.data.covered &&
         static_cast<std::uint64_t>(bodies.st_dev) == m.bodiesDevice &&
         static_cast<std::uint64_t>(bodies.st_ino) == m.bodiesInode &&
         static_cast<std::uint64_t>(bodies.st_size) >= m.bodiesLength && SampleSum(read, m.data.covered) == m.data.sample;
}

// LEB128 varints of the table of names.
void PutVarint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
bool GetVarint(const char*& p, const char* end, std::uint64_t& v) {
  v = 0;
  for (int shift = 0; p < end && shift < 64; shift += 7) {
    const unsigned char b = static_cast<unsigned char>(*p++);
    v |= std::uint64_t{b & 0x7fu} << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

constexpr std::uint32_t NamesPerRestart = 16;

// The names of a table read whole or in part, from `at` (a restart point)
// on, each handed to `take` until it returns false; false when the bytes
// do not hold.
template <class Take>
bool WalkNames(const char* p, const char* end, Take&& take) {
  std::string name;
  while (p < end) {
    std::uint64_t shared = 0, more = 0;
    if (!GetVarint(p, end, shared) || !GetVarint(p, end, more) || shared > name.size() ||
        more > static_cast<std::uint64_t>(end - p))
      return false;
    name.resize(static_cast<std::size_t>(shared));
    name.append(p, static_cast<std::size_t>(more));
    p += more;
    if (!take(name)) return true;
  }
  return true;
}

}  // namespace

// ---- The read side ----

std::unique_ptr<Manifest> ReadManifest(const std::string& dataPath) {
  const std::string path = NameIndexManifestPathOf(dataPath);
  struct stat st {};
  int fd = OpenRegular(path, st);
  if (fd < 0) return nullptr;
  std::unique_ptr<Manifest> m;
  const std::uint64_t most = ManifestHeadBytes + std::uint64_t{MostSegments} * SegmentRecordBytes + 8;
  if (static_cast<std::uint64_t>(st.st_size) <= most) {
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    if (ReadExactly(fd, bytes.data(), bytes.size(), 0, path)) m = DecodeManifest(bytes);
  }
  file_layer::Close(fd, path);
  return m;
}

bool ManifestHolds(const Manifest& manifest, const std::string& dataPath, const FileVersion& version,
                   std::uint64_t length, const ReadData& read) {
  const std::string path = NameIndexPathOf(dataPath);
  struct stat st {};
  int fd = OpenRegular(path, st);
  if (fd < 0) return false;
  bool holds = false;
  try {
    holds = SegmentsHold(manifest) && AsManifestSays(manifest, version, length, read, st);
  } catch (...) {
  }
  file_layer::Close(fd, path);
  return holds;
}

std::unique_ptr<NameIndex> NameIndex::Open(const std::string& dataPath, const FileVersion& version,
                                           std::uint64_t length, const ReadData& read) {
  try {
    std::unique_ptr<Manifest> m = ReadManifest(dataPath);
    if (!m) return nullptr;
    std::unique_ptr<NameIndex> index(new NameIndex);
    index->bodiesPath_ = NameIndexPathOf(dataPath);
    struct stat st {};
    index->bodiesFd_ = OpenRegular(index->bodiesPath_, st);
    if (index->bodiesFd_ < 0 || !AsManifestSays(*m, version, length, read, st)) return nullptr;
    index->manifest_ = std::move(*m);
    return index;
  } catch (...) {
    return nullptr;
  }
}

std::unique_ptr<NameIndex> NameIndex::Open(const std::string& dataPath, int dataFd, std::uint64_t length) {
  struct stat st {};
  if (file_layer::FStat(dataFd, st, dataPath) != 0) return nullptr;
  return Open(dataPath, FileVersion::Of(st), length, ReadThrough(dataFd, dataPath));
}

NameIndex::~NameIndex() {
  if (bodiesFd_ >= 0) file_layer::Close(bodiesFd_, bodiesPath_);
}

std::vector<Range> NameIndex::Segments() const {
  std::vector<Range> ranges;
  ranges.reserve(manifest_.segments.size());
  for (const SegmentRef& s : manifest_.segments) ranges.push_back(s.data);
  return ranges;
}

bool NameIndex::SegmentCandidates(std::size_t segment, std::uint32_t key, std::vector<std::uint64_t>& into) const {
  const SegmentRef& s = manifest_.segments.at(segment);
  const std::uint32_t bucket = s.bucketBits ? key >> (32 - s.bucketBits) : 0;
  const std::uint32_t residual = (key << s.bucketBits) >> 24;
  char bounds[8];
  if (!ReadExactly(bodiesFd_, bounds, 8, s.bodyAt + std::uint64_t{bucket} * 4, bodiesPath_)) return false;
  const std::uint32_t lo = Get32(bounds), hi = Get32(bounds + 4);
  if (lo > hi || hi > s.entries) return false;
  if (lo == hi) return true;
  std::vector<std::uint32_t> words(hi - lo);
  if (!ReadExactly(bodiesFd_, reinterpret_cast<char*>(words.data()), words.size() * 4,
                   s.bodyAt + EntriesAt(s) + std::uint64_t{lo} * 4, bodiesPath_))
    return false;
  const std::size_t before = into.size();
  const std::uint64_t span = s.data.to - s.data.from;
  for (std::uint32_t w : words) {
    if ((w >> 24) != residual) continue;
    const std::uint64_t offset = w & 0xffffffu;
    if (offset >= span) {
      into.resize(before);
      return false;
    }
    into.push_back(s.data.from + offset);
  }
  std::sort(into.begin() + static_cast<std::ptrdiff_t>(before), into.end());
  return true;
}

bool NameIndex::Candidates(std::uint32_t key, std::vector<std::uint64_t>& into) const {
  const std::size_t before = into.size();
  for (std::size_t i = 0; i < manifest_.segments.size(); ++i)
    if (!SegmentCandidates(i, key, into)) {
      into.resize(before);
      return false;
    }
  return true;
}

bool NameIndex::SegmentNamesWithPrefix(std::size_t segment, std::string_view foldedPrefix, std::size_t limit,
                                       std::vector<std::string>& into) const {
  const SegmentRef& s = manifest_.segments.at(segment);
  if (NamesAt(s) == s.bodyBytes) return false;  // kept without its table
  const std::uint64_t at = s.bodyAt + NamesAt(s);
  const std::uint64_t bytes = s.bodyBytes - NamesAt(s);
  char head[8];
  if (!ReadExactly(bodiesFd_, head, 8, at, bodiesPath_)) return false;
  const std::uint32_t count = Get32(head), restarts = Get32(head + 4);
  if (count != s.names || restarts != (count + NamesPerRestart - 1) / NamesPerRestart ||
      8 + std::uint64_t{restarts} * 4 > bytes)
    return false;
  if (count == 0) return true;
  const std::uint64_t namesAt = at + 8 + std::uint64_t{restarts} * 4;
  const std::uint64_t namesBytes = bytes - 8 - std::uint64_t{restarts} * 4;
  std::vector<std::uint32_t> points(restarts);
  if (!ReadExactly(bodiesFd_, reinterpret_cast<char*>(points.data()), points.size() * 4, at + 8, bodiesPath_))
    return false;
  for (std::size_t i = 0; i < points.size(); ++i)
    if (points[i] >= namesBytes || (i > 0 && points[i] <= points[i - 1])) return false;
  // The whole name at a restart point, read in small blocks.
  std::string probe;
  auto nameAt = [&](std::uint32_t point, std::string& name) {
    char block[320];
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, namesBytes - point));
    if (!ReadExactly(bodiesFd_, block, want, namesAt + point, bodiesPath_)) return false;
    const char* p = block;
    const char* end = block + want;
    std::uint64_t shared = 0, more = 0;
    if (!GetVarint(p, end, shared) || !GetVarint(p, end, more) || shared != 0 ||
        more > namesBytes - point)
      return false;
    const std::size_t head = static_cast<std::size_t>(p - block);
    name.resize(static_cast<std::size_t>(more));
    if (head + more <= want) {
      std::memcpy(name.data(), p, name.size());
      return true;
    }
    return ReadExactly(bodiesFd_, name.data(), name.size(), namesAt + point + head, bodiesPath_);
  };
  // The last restart point whose name is below the prefix: the names from
  // the prefix on begin in its run or after it.
  std::size_t lo = 0, hi = points.size();
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (!nameAt(points[mid], probe)) return false;
    if (probe < foldedPrefix) lo = mid;
    else hi = mid;
  }
  // Read on from there a run at a time until a name is past the prefix.
  std::string window;
  bool ok = true, done = false, over = false;
  std::size_t found = 0;
  auto take = [&](const std::string& name) {
    if (name.compare(0, foldedPrefix.size(), foldedPrefix) == 0) {
      if (found == limit) {
        over = true;
        return false;
      }
      into.push_back(name);
      ++found;
    } else if (std::string_view(name) > foldedPrefix) {
      done = true;
      return false;
    }
    return true;
  };
  // The run of restart points from `lo` on, read whole restart by restart.
  for (std::size_t r = lo; r < points.size() && ok && !done && !over; ++r) {
    const std::uint64_t from = points[r];
    const std::uint64_t to = r + 1 < points.size() ? points[r + 1] : namesBytes;
    window.resize(static_cast<std::size_t>(to - from));
    if (!ReadExactly(bodiesFd_, window.data(), window.size(), namesAt + from, bodiesPath_)) return false;
    ok = WalkNames(window.data(), window.data() + window.size(), take);
  }
  return ok && !over;
}

bool NameIndex::PrefixCandidates(std::string_view foldedPrefix, std::size_t limit,
                                 std::vector<std::uint64_t>& into) const {
  const std::size_t before = into.size();
  std::vector<std::string> names;
  for (std::size_t i = 0; i < manifest_.segments.size(); ++i) {
    names.clear();
    const std::size_t start = into.size();
    bool ok = SegmentNamesWithPrefix(i, foldedPrefix, limit, names);
    for (std::size_t n = 0; ok && n < names.size(); ++n) ok = SegmentCandidates(i, FoldedNameKey(names[n]), into);
    if (!ok || into.size() - before > limit) {
      into.resize(before);
      return false;
    }
    std::sort(into.begin() + static_cast<std::ptrdiff_t>(start), into.end());
    into.erase(std::unique(into.begin() + static_cast<std::ptrdiff_t>(start), into.end()), into.end());
  }
  return true;
}

// ---- Segments read back and made ----

bool ReadSegment(int bodiesFd, const std::string& path, const SegmentRef& ref, SegmentContents& into) {
  std::string body(ref.bodyBytes, '\0');
  if (!ReadExactly(bodiesFd, body.data(), body.size(), ref.bodyAt, path) ||
      Sum64(body.data(), body.size()) != ref.bodySum || NamesAt(ref) > body.size())
    return false;
  into = SegmentContents{};
  into.data = ref.data;
  into.bucketBits = ref.bucketBits;
  const std::uint64_t buckets = std::uint64_t{1} << ref.bucketBits;
  const char* dir = body.data();
  const char* words = body.data() + EntriesAt(ref);
  if (Get32(dir + buckets * 4) != ref.entries) return false;
  into.entries.reserve(ref.entries);
  for (std::uint64_t b = 0; b < buckets; ++b) {
    const std::uint32_t lo = Get32(dir + b * 4), hi = Get32(dir + b * 4 + 4);
    if (lo > hi || hi > ref.entries) return false;
    for (std::uint32_t i = lo; i < hi; ++i) {
      const std::uint32_t w = Get32(words + std::uint64_t{i} * 4);
      const std::uint32_t top = static_cast<std::uint32_t>(b << 8) | (w >> 24);
      const std::uint32_t key = ref.bucketBits + 8 >= 32 ? top : top << (24 - ref.bucketBits);
      if ((w & 0xffffffu) >= ref.data.to - ref.data.from) return false;
      into.entries.push_back({key, ref.data.from + (w & 0xffffffu)});
    }
  }
  std::sort(into.entries.begin(), into.entries.end(),
            [](const SegmentContents::Entry& a, const SegmentContents::Entry& b) { return a.lineStart < b.lineStart; });
  into.hasNames = NamesAt(ref) < body.size();
  if (!into.hasNames) return true;
  if (NamesAt(ref) + 8 > body.size()) return false;
  const char* names = body.data() + NamesAt(ref);
  const std::uint32_t count = Get32(names), restarts = Get32(names + 4);
  const std::uint64_t skip = 8 + std::uint64_t{restarts} * 4;
  if (count != ref.names || skip > body.size() - NamesAt(ref)) return false;
  into.names.reserve(count);
  if (!WalkNames(names + skip, body.data() + body.size(), [&](const std::string& name) {
        into.names.push_back(name);
        return true;
      }))
    return false;
  return into.names.size() == count;
}

namespace detail {

// The body of a segment over `data` whose entries are (key, offset from
// data.from) and whose names are distinct and sorted; `bits` the bucket
// bits, or -1 to choose them by the number of entries.
BuiltSegment MakeSegment(Range data, std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries,
                         const std::function<std::vector<std::string_view>()>& namesOf, int bits) {
  BuiltSegment out;
  out.data = data;
  const std::size_t n = entries.size();
  if (bits < 0) {
    bits = 0;
    while (bits < 24 && (std::size_t{8} << bits) < n) ++bits;
  }
  out.bucketBits = static_cast<std::uint8_t>(bits);
  out.entries = static_cast<std::uint32_t>(n);
  const std::size_t buckets = std::size_t{1} << bits;
  std::vector<std::uint32_t> dir(buckets + 1, 0);
  auto bucketOf = [bits](std::uint32_t key) { return bits ? key >> (32 - bits) : 0u; };
  for (const auto& e : entries) ++dir[bucketOf(e.first) + 1];
  for (std::size_t b = 0; b < buckets; ++b) dir[b + 1] += dir[b];
  std::vector<std::uint32_t> words(n);
  {
    std::vector<std::uint32_t> next(dir.begin(), dir.end() - 1);
    for (const auto& e : entries)
      words[next[bucketOf(e.first)]++] = (((e.first << bits) >> 24) << 24) | (e.second & 0xffffffu);
  }
  for (std::size_t b = 0; b < buckets; ++b)
    if (dir[b + 1] - dir[b] > 1) std::sort(words.begin() + dir[b], words.begin() + dir[b + 1]);
  std::string& body = out.body;
  body.reserve((buckets + 1 + n) * 4);
  body.append(reinterpret_cast<const char*>(dir.data()), dir.size() * 4);
  body.append(reinterpret_cast<const char*>(words.data()), words.size() * 4);
  // A table of names larger than its share of the data bytes is left out.
  // Each distinct top bucketBits + 8 bits of the keys is a distinct name at
  // least, which takes two bytes of the table at least: where those are
  // already too many, the names are never sorted.
  const std::uint64_t most = (data.to - data.from) / NameTableShare;
  if (!namesOf) return out;
  std::uint64_t distinct = 0;
  for (std::size_t b = 0; b < buckets; ++b)
    for (std::uint32_t i = dir[b]; i < dir[b + 1]; ++i) distinct += i == dir[b] || (words[i] >> 24) != (words[i - 1] >> 24);
  if (8 + distinct * 2 > most) return out;
  const std::vector<std::string_view> names = namesOf();
  out.names = static_cast<std::uint32_t>(names.size());
  const std::size_t entriesEnd = body.size();
  const std::uint32_t restarts = static_cast<std::uint32_t>((names.size() + NamesPerRestart - 1) / NamesPerRestart);
  Put32(body, out.names);
  Put32(body, restarts);
  const std::size_t pointsAt = body.size();
  body.resize(body.size() + std::size_t{restarts} * 4);
  const std::size_t namesAt = body.size();
  std::string_view before;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::size_t shared = 0;
    if (i % NamesPerRestart == 0) {
      const std::uint32_t point = static_cast<std::uint32_t>(body.size() - namesAt);
      std::memcpy(body.data() + pointsAt + (i / NamesPerRestart) * 4, &point, 4);
    } else {
      const std::size_t most = std::min(before.size(), names[i].size());
      while (shared < most && before[shared] == names[i][shared]) ++shared;
    }
    PutVarint(body, shared);
    PutVarint(body, names[i].size() - shared);
    body.append(names[i].substr(shared));
    before = names[i];
  }
  if (body.size() - entriesEnd > most) {
    body.resize(entriesEnd);
    out.names = 0;
  }
  return out;
}

}  // namespace detail

BuiltSegment SegmentOf(const SegmentContents& contents) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
  entries.reserve(contents.entries.size());
  for (const SegmentContents::Entry& e : contents.entries)
    entries.emplace_back(e.key, static_cast<std::uint32_t>(e.lineStart - contents.data.from));
  std::function<std::vector<std::string_view>()> namesOf;
  if (contents.hasNames)
    namesOf = [&contents] {
      std::vector<std::string_view> names(contents.names.begin(), contents.names.end());
      std::sort(names.begin(), names.end());
      names.erase(std::unique(names.begin(), names.end()), names.end());
      return names;
    };
  return detail::MakeSegment(contents.data, entries, namesOf, contents.bucketBits);
}

// ---- Writing ----

DataIdentity IdentityOf(int dataFd, const std::string& path, std::uint64_t covered) {
  struct stat st {};
  if (file_layer::FStat(dataFd, st, path) != 0) throw FileError("read", path);
  DataIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.covered = covered;
  id.size = st.st_size;
  id.modified = st.st_mtim;
  id.changed = st.st_ctim;
  try {
    id.sample = SampleSum(ReadThrough(dataFd, path), covered);
  } catch (const std::runtime_error&) {
    errno = EIO;
    throw FileError("read", path);
  }
  return id;
}

namespace {

// A work file made new: what has its name is removed first, then it is
// created exclusively, never through a link.
int CreateNew(const std::string& path) {
  if (file_layer::Unlink(path) != 0 && errno != ENOENT) throw FileError("remove", path);
  int fd = file_layer::Open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw FileError("create", path);
  return fd;
}

void SyncAndClose(int fd, const std::string& path) {
  if (file_layer::Sync(fd, path) != 0) {
    const int saved = errno;
    file_layer::Close(fd, path);
    errno = saved;
    throw FileError("write", path);
  }
  if (file_layer::Close(fd, path) != 0) throw FileError("write", path);
}

}  // namespace

BodiesAppender::BodiesAppender(const std::string& dataPath, Manifest& manifest, bool fresh)
    : path_(NameIndexPathOf(dataPath)), workPath_(NameIndexWorkPathOf(path_)), manifest_(manifest) {
  if (!fresh && manifest.bodiesInode != 0) {
    int fd = file_layer::Open(path_, O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && file_layer::FStat(fd, st, path_) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_dev) == manifest.bodiesDevice &&
        static_cast<std::uint64_t>(st.st_ino) == manifest.bodiesInode &&
        static_cast<std::uint64_t>(st.st_size) >= manifest.bodiesLength) {
      // Bytes past the length relied on are of a writer that stopped.
      if (static_cast<std::uint64_t>(st.st_size) > manifest.bodiesLength &&
          file_layer::Truncate(fd, static_cast<std::int64_t>(manifest.bodiesLength), path_) != 0) {
        file_layer::Close(fd, path_);
        throw FileError("write", path_);
      }
      fd_ = fd;
      at_ = manifest.bodiesLength;
      return;
    }
    if (fd >= 0) file_layer::Close(fd, path_);
  }
  fresh_ = true;
  fd_ = CreateNew(workPath_);
  manifest_.segments.clear();
  manifest_.bodiesDevice = manifest_.bodiesInode = manifest_.bodiesLength = 0;
}

BodiesAppender::~BodiesAppender() {
  if (fd_ >= 0) {
    file_layer::Close(fd_, fresh_ ? workPath_ : path_);
    if (fresh_) file_layer::Unlink(workPath_);
  }
}

void BodiesAppender::Append(const BuiltSegment& segment) {
  if (segment.body.size() > 0xffffffffu) throw std::length_error("segment body");
  std::vector<SegmentRef>& table = manifest_.segments;
  auto place = std::lower_bound(table.begin(), table.end(), segment.data.from,
                                [](const SegmentRef& s, std::uint64_t from) { return s.data.from < from; });
  if ((place != table.end() && place->data.from < segment.data.to) ||
      (place != table.begin() && std::prev(place)->data.to > segment.data.from))
    throw std::invalid_argument("name index segments overlap");
  const std::string& path = fresh_ ? workPath_ : path_;
  if (!file_layer::WriteAll(fd_, segment.body.data(), segment.body.size(), path)) throw FileError("write", path);
  SegmentRef ref;
  ref.data = segment.data;
  ref.bodyAt = at_;
  ref.bodyBytes = static_cast<std::uint32_t>(segment.body.size());
  ref.entries = segment.entries;
  ref.names = segment.names;
  ref.bucketBits = segment.bucketBits;
  ref.bodySum = Sum64(segment.body.data(), segment.body.size());
  table.insert(place, ref);
  at_ += segment.body.size();
}

void BodiesAppender::Finish() {
  const std::string& path = fresh_ ? workPath_ : path_;
  struct stat st {};
  if (file_layer::FStat(fd_, st, path) != 0) throw FileError("read", path);
  const int fd = fd_;
  fd_ = -1;
  SyncAndClose(fd, path);
  if (fresh_) {
    {
      NamesMoving moving;
      Rename(workPath_, path_);
    }
    SyncCurrentDirectory();
  }
  manifest_.bodiesDevice = static_cast<std::uint64_t>(st.st_dev);
  manifest_.bodiesInode = static_cast<std::uint64_t>(st.st_ino);
  manifest_.bodiesLength = at_;
}

std::string WriteManifestWork(const std::string& dataPath, const Manifest& manifest) {
  const std::string work = NameIndexWorkPathOf(NameIndexManifestPathOf(dataPath));
  const std::string bytes = EncodeManifest(manifest);
  int fd = CreateNew(work);
  if (!file_layer::WriteAll(fd, bytes.data(), bytes.size(), work)) {
    const int saved = errno;
    file_layer::Close(fd, work);
    errno = saved;
    throw FileError("write", work);
  }
  SyncAndClose(fd, work);
  return work;
}

void WriteManifest(const std::string& dataPath, const Manifest& manifest) {
  const std::string work = WriteManifestWork(dataPath, manifest);
  {
    NamesMoving moving;
    Rename(work, NameIndexManifestPathOf(dataPath));
  }
  SyncCurrentDirectory();
}

void RemoveNameIndex(const std::string& dataPath) {
  NamesMoving moving;
  RemoveIfPresent(NameIndexManifestPathOf(dataPath));
  RemoveIfPresent(NameIndexPathOf(dataPath));
}

}  // namespace name_index
}  // namespace catalogue
