// The name index: keys, sums, the manifest, lookups and the write primitives
// (name_index.h). Building segments from the data is in
// name_index_build.cpp.
//
// A segment's body of n entries, in the machine's byte order (little-endian
// words), the entries in the order of their names' guide keys (those of
// one guide key by line start), in parts each followed by its sum (PartSum: the
// low 32 bits of Sum64 of the part's words), so that a lookup checks every
// byte it reads:
//   the top guide: one part of t = ceil(g / TopStep) 64-bit words, top[i] =
//     guide[i * TopStep];
//   the guide: g = ceil(n / GuideStep) 64-bit words, guide[i] the GuideKey
//     of the name of entry i * GuideStep, in t parts of TopStep words (the
//     last one of the rest): the run of the guide a lookup reads is whole
//     parts;
//   the entries: n 32-bit words (check8 << 24) | offset24, check8 the top 8
//     bits of NameKey of the line's name and offset24 where the line starts
//     from the segment's `from`, in g parts of GuideStep words (the last
//     one of the rest), one for each step of the guide; an entry whose line
//     a deletion left out is NoLine (its place kept, so that the guide
//     still holds).
// The entries of one guide key lie in the steps of the guide from the one
// before the first of its keys not below it to the last not above it: a
// lookup reads the top guide, the parts of the guide its keys point to,
// and the parts of those entries. A part whose sum does not hold fails the
// lookup of its segment (the caller reads that segment's data instead).
#include "catalogue/store/name_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "catalogue/format/list_form.h"
#include "catalogue/io/file_layer.h"
#include "catalogue/store/commit.h"
#include "catalogue/store/name_index_body.h"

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

std::uint64_t GuideKey(std::string_view name) {
  std::uint64_t key = 0;
  if (name.size() >= 8) {
    for (std::size_t i = 0; i < 8; ++i) key = key << 8 | static_cast<unsigned char>(name[i]);
  } else {
    for (std::size_t i = 0; i < 8; ++i) key = key << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
  }
  // a to z as A to Z, all eight bytes at once: of each byte below 0x80,
  // its low seven bits plus 0x1f reach 0x80 from 'a' on, plus 0x05 from
  // past 'z' on; those between lose 0x20.
  constexpr std::uint64_t Ones = 0x0101010101010101ULL, High = 0x8080808080808080ULL;
  const std::uint64_t low = key & ~High;
  const std::uint64_t lower = (low + (0x80 - 'a') * Ones) & ~(low + (0x80 - 'z' - 1) * Ones) & ~key & High;
  return key - (lower >> 2);
}

namespace {

constexpr char ManifestMagic[8] = {'R', 'K', 'N', 'A', 'M', 'E', 'I', 'X'};
constexpr std::size_t ManifestHeadBytes = 8 + 4 + 4 + 9 * 8 + 3 * 8;
constexpr std::size_t SegmentRecordBytes = 3 * 8 + 2 * 4 + 8;
// The entry of no line.
constexpr std::uint32_t NoLine = 0xffffffffu;
constexpr std::uint32_t OffsetBits = 0xffffffu;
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
    Put64(out, s.bodySum);
  }
  Put64(out, Sum64(out.data(), out.size()));
  return out;
}

// The body's layout of n entries: the words of its guide and top guide,
// and where the guide and the entries begin.
std::uint64_t GuideWords(std::uint64_t n) { return (n + GuideStep - 1) / GuideStep; }
std::uint64_t TopWords(std::uint64_t n) { return (GuideWords(n) + TopStep - 1) / TopStep; }
std::uint64_t GuideAt(std::uint64_t n) { return TopWords(n) * 8 + 4; }
std::uint64_t EntriesAt(std::uint64_t n) { return GuideAt(n) + GuideWords(n) * 8 + TopWords(n) * 4; }

// A run of parts of `per` words of `bytes` each, `words` words in all (the
// last part of the rest): where part p begins, and where part p - 1 ends.
struct Parts {
  std::uint64_t per, bytes, words;
  std::uint64_t count() const { return (words + per - 1) / per; }
  std::uint64_t At(std::uint64_t p) const { return p * (per * bytes + 4); }
  std::uint64_t End(std::uint64_t p) const { return std::min(p * per, words) * bytes + p * 4; }
  std::uint64_t WordsOf(std::uint64_t p) const { return std::min(per, words - p * per); }
};
Parts GuideParts(std::uint64_t n) { return {TopStep, 8, GuideWords(n)}; }
Parts EntryParts(std::uint64_t n) { return {GuideStep, 4, n}; }

std::uint32_t PartSum(const char* words, std::size_t size) { return static_cast<std::uint32_t>(Sum64(words, size)); }
// Whether the part of `size` bytes at `p` has its sum after it.
bool PartHolds(const char* p, std::size_t size) { return Get32(p + size) == PartSum(p, size); }
// Appends the part of `size` bytes at `words` and its sum.
void PutPart(std::string& out, const void* words, std::size_t size) {
  out.append(static_cast<const char*>(words), size);
  Put32(out, PartSum(static_cast<const char*>(words), size));
}
// Appends the words as parts of `per` words.
template <class Word>
void PutParts(std::string& out, const std::vector<Word>& words, std::uint64_t per) {
  for (std::size_t at = 0; at < words.size(); at += per)
    PutPart(out, words.data() + at, static_cast<std::size_t>(std::min<std::uint64_t>(per, words.size() - at)) * sizeof(Word));
}

}  // namespace

std::uint64_t BodyBytes(std::uint64_t n) { return EntriesAt(n) + EntryParts(n).End(EntryParts(n).count()); }

namespace {

// Whether the table says what a manifest may say (invariant 3).
bool SegmentsHold(const Manifest& m) {
  std::uint64_t before = 1;
  for (const SegmentRef& s : m.segments) {
    if (s.data.from < before || s.data.to <= s.data.from || s.data.to > m.data.covered ||
        s.data.to - s.data.from > SegmentLimitBytes || s.entries > SegmentLimitBytes)
      return false;
    if (s.bodyAt > m.bodiesLength || s.bodyBytes > m.bodiesLength - s.bodyAt || BodyBytes(s.entries) != s.bodyBytes)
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
    s.bodySum = next();
  }
  if (!SegmentsHold(*m)) return nullptr;
  return m;
}

// Reads exactly `count` bytes at `offset` of `fd`; false when it cannot.
bool ReadExactly(int fd, char* into, std::size_t count, std::uint64_t offset, const std::string& path) {
  return file_layer::PReadFull(fd, into, count, static_cast<std::int64_t>(offset), path) ==
         static_cast<ssize_t>(count);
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
    const ssize_t got = file_layer::PReadFull(fd, into, count, static_cast<std::int64_t>(offset), path);
    if (got < 0) throw FileError("read", path);
    return static_cast<std::size_t>(got);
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

bool NameIndex::EntriesBetween(const SegmentRef& s, std::uint64_t low, std::uint64_t high,
                               const std::function<bool(std::uint32_t word)>& take) const {
  const std::uint64_t n = s.entries;
  if (n == 0) return true;
  const std::uint64_t topWords = TopWords(n);
  thread_local std::string raw;
  thread_local std::vector<std::uint64_t> top, guide;
  // Each part read is checked by its sum before any of it is used.
  auto readParts = [&](const Parts& parts, std::uint64_t at, std::uint64_t first, std::uint64_t last) {
    raw.resize(static_cast<std::size_t>(parts.End(last) - parts.At(first)));
    if (!ReadExactly(bodiesFd_, raw.data(), raw.size(), s.bodyAt + at + parts.At(first), bodiesPath_)) return false;
    for (std::uint64_t p = first; p < last; ++p)
      if (!PartHolds(raw.data() + (parts.At(p) - parts.At(first)),
                     static_cast<std::size_t>(parts.WordsOf(p) * parts.bytes)))
        return false;
    return true;
  };
  top.resize(static_cast<std::size_t>(topWords));
  if (!readParts(Parts{topWords, 8, topWords}, 0, 0, 1)) return false;
  std::memcpy(top.data(), raw.data(), top.size() * 8);
  // The parts of the guide from the one of the top guide's last key below
  // `low` to the one before its first key above `high` hold the guide's
  // first key not below `low` and its last not above `high` (the key after
  // them, if any, is above `high`).
  const std::uint64_t topLow = static_cast<std::uint64_t>(std::lower_bound(top.begin(), top.end(), low) - top.begin());
  const std::uint64_t topHigh =
      static_cast<std::uint64_t>(std::upper_bound(top.begin(), top.end(), high) - top.begin());
  if (topHigh == 0) return true;  // every name is above
  const Parts guideParts = GuideParts(n);
  const std::uint64_t firstPart = topLow > 0 ? topLow - 1 : 0;
  if (!readParts(guideParts, GuideAt(n), firstPart, topHigh)) return false;
  const std::uint64_t from = firstPart * TopStep;
  guide.resize(static_cast<std::size_t>(std::min(guideParts.words, topHigh * TopStep) - from));
  for (std::uint64_t p = firstPart; p < topHigh; ++p)
    std::memcpy(guide.data() + (p - firstPart) * TopStep, raw.data() + (guideParts.At(p) - guideParts.At(firstPart)),
                static_cast<std::size_t>(guideParts.WordsOf(p) * 8));
  const std::uint64_t guideLow =
      from + static_cast<std::uint64_t>(std::lower_bound(guide.begin(), guide.end(), low) - guide.begin());
  const std::uint64_t guideHigh =
      from + static_cast<std::uint64_t>(std::upper_bound(guide.begin(), guide.end(), high) - guide.begin());
  // The step before the first key not below `low` may end with names of
  // it; the step of the last key not above `high` may hold names above.
  const std::uint64_t firstStep = guideLow > 0 ? guideLow - 1 : 0;
  const std::uint64_t lastStep = guideHigh;
  const Parts entryParts = EntryParts(n);
  constexpr std::uint64_t Block = 256;  // steps read at a time
  for (std::uint64_t at = firstStep; at < lastStep; at += Block) {
    const std::uint64_t end = std::min(lastStep, at + Block);
    if (!readParts(entryParts, EntriesAt(n), at, end)) return false;
    for (std::uint64_t p = at; p < end; ++p) {
      const char* words = raw.data() + (entryParts.At(p) - entryParts.At(at));
      for (std::uint64_t i = 0; i < entryParts.WordsOf(p); ++i) {
        const std::uint32_t w = Get32(words + i * 4);
        if (w != NoLine && !take(w)) return false;
      }
    }
  }
  return true;
}

namespace {

// The candidates of the entry words of a segment over `data` that `keep`
// keeps, appended to `into` and sorted; false (and `into` as it was) at a
// word out of the segment or, when `limit` is given, past it.
template <class Keep>
auto Gather(const Range& data, std::vector<std::uint64_t>& into, std::size_t limit, Keep keep) {
  return [&into, data, limit, keep, before = into.size()](std::uint32_t w) {
    if (!keep(w)) return true;
    const std::uint64_t offset = w & OffsetBits;
    if (offset >= data.to - data.from || into.size() - before >= limit) return false;
    into.push_back(data.from + offset);
    return true;
  };
}

}  // namespace

bool NameIndex::SegmentCandidates(std::size_t segment, std::string_view name, std::vector<std::uint64_t>& into) const {
  const SegmentRef& s = manifest_.segments.at(segment);
  const std::uint64_t key = GuideKey(name);
  const std::uint32_t check = NameKey(name) >> 24;
  const std::size_t before = into.size();
  if (!EntriesBetween(s, key, key,
                      Gather(s.data, into, ~std::size_t{0}, [check](std::uint32_t w) { return (w >> 24) == check; }))) {
    into.resize(before);
    return false;
  }
  std::sort(into.begin() + static_cast<std::ptrdiff_t>(before), into.end());
  return true;
}

bool NameIndex::Candidates(std::string_view name, std::vector<std::uint64_t>& into) const {
  const std::size_t before = into.size();
  for (std::size_t i = 0; i < manifest_.segments.size(); ++i)
    if (!SegmentCandidates(i, name, into)) {
      into.resize(before);
      return false;
    }
  return true;
}

bool NameIndex::SegmentPrefixCandidates(std::size_t segment, std::string_view prefix, std::size_t limit,
                                        std::vector<std::uint64_t>& into) const {
  const SegmentRef& s = manifest_.segments.at(segment);
  // The guide keys of the names that begin with the prefix: its first 8
  // bytes, then anything.
  const std::uint64_t low = GuideKey(prefix);
  const std::uint64_t high = prefix.size() >= 8 ? low : low | (~std::uint64_t{0} >> (prefix.size() * 8));
  const std::size_t before = into.size();
  if (!EntriesBetween(s, low, high, Gather(s.data, into, limit, [](std::uint32_t) { return true; }))) return false;
  std::sort(into.begin() + static_cast<std::ptrdiff_t>(before), into.end());
  return true;
}

bool NameIndex::PrefixCandidates(std::string_view prefix, std::size_t limit, std::vector<std::uint64_t>& into) const {
  const std::size_t before = into.size();
  for (std::size_t i = 0; i < manifest_.segments.size(); ++i)
    if (!SegmentPrefixCandidates(i, prefix, limit - (into.size() - before), into)) {
      into.resize(before);
      return false;
    }
  return true;
}

// ---- Segments read back and made ----

bool ReadSegment(int bodiesFd, const std::string& path, const SegmentRef& ref, SegmentContents& into) {
  std::string body(ref.bodyBytes, '\0');
  if (!ReadExactly(bodiesFd, body.data(), body.size(), ref.bodyAt, path) ||
      Sum64(body.data(), body.size()) != ref.bodySum || BodyBytes(ref.entries) != body.size())
    return false;
  into = SegmentContents{};
  into.data = ref.data;
  into.places = ref.entries;
  into.guide = body.substr(0, static_cast<std::size_t>(EntriesAt(ref.entries)));
  const char* words = body.data() + EntriesAt(ref.entries);
  into.entries.reserve(ref.entries);
  for (std::uint32_t i = 0; i < ref.entries; ++i) {
    // Past each step's words, its sum (the body's own sum has held).
    const std::uint32_t w = Get32(words + std::uint64_t{i} * 4 + i / GuideStep * 4);
    if (w == NoLine) continue;
    if ((w & OffsetBits) >= ref.data.to - ref.data.from) return false;
    into.entries.push_back({w & ~OffsetBits, ref.data.from + (w & OffsetBits), i});
  }
  // Into line order by the offsets (24 bits, each a line of its own): two
  // passes of a counting sort on 12 bits each, in place of comparisons,
  // which cost a deletion that moves a segment of half a million lines more
  // than the rest of its work on the index.
  std::vector<SegmentContents::Entry> other(into.entries.size());
  for (int shift : {0, 12}) {
    std::vector<std::uint32_t> at(4097, 0);
    auto digit = [&](const SegmentContents::Entry& e) {
      return static_cast<std::size_t>(((e.lineStart - ref.data.from) >> shift) & 0xfff);
    };
    for (const auto& e : into.entries) ++at[digit(e) + 1];
    for (std::size_t d = 0; d < 4096; ++d) at[d + 1] += at[d];
    for (const auto& e : into.entries) other[at[digit(e)]++] = e;
    into.entries.swap(other);
  }
  return true;
}

namespace detail {

namespace {

// `entries` sorted by guide key, a byte of it at a time from the lowest
// (a radix sort, stable: those of one key stay in the order given), the
// bytes all of them have alike passed over. The counts of every byte are
// taken in one walk.
void SortByGuide(std::vector<SortedEntry>& entries) {
  const std::size_t n = entries.size();
  if (n < 2) return;
  std::vector<std::array<std::uint32_t, 256>> count(8);
  for (const SortedEntry& e : entries) {
    const std::uint64_t g = e.guide();
    for (int d = 0; d < 8; ++d) ++count[static_cast<std::size_t>(d)][(g >> (8 * d)) & 0xff];
  }
  std::vector<SortedEntry> other;
  std::vector<SortedEntry>* from = &entries;
  std::vector<SortedEntry>* to = &other;
  for (int d = 0; d < 8; ++d) {
    std::array<std::uint32_t, 256>& at = count[static_cast<std::size_t>(d)];
    if (std::find(at.begin(), at.end(), n) != at.end()) continue;
    std::uint32_t sum = 0;
    for (std::uint32_t& c : at) sum += std::exchange(c, sum);
    if (other.empty()) other.resize(n);
    const int shift = 8 * d;
    SortedEntry* out = to->data();
    for (const SortedEntry& e : *from) out[at[(e.guide() >> shift) & 0xff]++] = e;
    std::swap(from, to);
  }
  if (from != &entries) entries.swap(other);
}

}  // namespace

BuiltSegment MakeSegment(Range data, std::vector<SortedEntry>& entries) {
  SortByGuide(entries);
  const std::uint64_t n = entries.size();
  BuiltSegment out;
  out.data = data;
  out.entries = static_cast<std::uint32_t>(n);
  std::vector<std::uint64_t> guide(static_cast<std::size_t>(GuideWords(n)));
  for (std::size_t g = 0; g < guide.size(); ++g) guide[g] = entries[g * GuideStep].guide();
  std::vector<std::uint64_t> top(static_cast<std::size_t>(TopWords(n)));
  for (std::size_t t = 0; t < top.size(); ++t) top[t] = guide[t * TopStep];
  std::vector<std::uint32_t> words(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = entries[i].word;
  std::string& body = out.body;
  body.reserve(static_cast<std::size_t>(BodyBytes(n)));
  PutPart(body, top.data(), top.size() * 8);
  PutParts(body, guide, TopStep);
  PutParts(body, words, GuideStep);
  return out;
}

}  // namespace detail

BuiltSegment SegmentOf(const SegmentContents& contents) {
  const std::uint64_t n = contents.places;
  if (contents.guide.size() != EntriesAt(n) || contents.data.to <= contents.data.from ||
      contents.data.to - contents.data.from > SegmentLimitBytes)
    throw std::invalid_argument("name index segment");
  std::vector<std::uint32_t> words(static_cast<std::size_t>(n), NoLine);
  for (const SegmentContents::Entry& e : contents.entries) {
    if (e.place >= n || words[e.place] != NoLine || e.lineStart < contents.data.from ||
        e.lineStart >= contents.data.to)
      throw std::invalid_argument("name index segment");
    words[e.place] = (e.key & ~OffsetBits) | static_cast<std::uint32_t>(e.lineStart - contents.data.from);
  }
  BuiltSegment out;
  out.data = contents.data;
  out.entries = static_cast<std::uint32_t>(n);
  out.body.reserve(static_cast<std::size_t>(BodyBytes(n)));
  out.body = contents.guide;
  PutParts(out.body, words, GuideStep);
  return out;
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
