#include "catalogue/format/written_lines.h"

#include <algorithm>
#include <atomic>

#include "catalogue/format/records.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstring>
#endif

namespace catalogue {

namespace {

// The most the readers may use; see LimitScanLevel.
std::atomic<ScanLevel> scanLimit{ScanLevel::Avx512};

}  // namespace

std::string_view ScanLevelName(ScanLevel level) {
  switch (level) {
    case ScanLevel::Plain:
      return "plain";
    case ScanLevel::Avx2:
      return "avx2";
    case ScanLevel::Avx512:
      return "avx512";
  }
  return "?";
}

ScanLevel CurrentScanLevel() {
  return std::min(MachineScanLevel(), scanLimit.load(std::memory_order_relaxed));
}

void LimitScanLevel(ScanLevel level) { scanLimit.store(level, std::memory_order_relaxed); }

ScopedScanLevel::ScopedScanLevel(ScanLevel level) : before_(scanLimit.load(std::memory_order_relaxed)) {
  LimitScanLevel(level);
}

ScopedScanLevel::~ScopedScanLevel() { LimitScanLevel(before_); }

bool CanClassifyLines() { return CurrentScanLevel() >= ScanLevel::Avx2; }

#if defined(__x86_64__)

ScanLevel MachineScanLevel() {
  static const ScanLevel level = [] {
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("bmi2") ||
        !__builtin_cpu_supports("popcnt"))
      return ScanLevel::Plain;
    return __builtin_cpu_supports("avx512bw") ? ScanLevel::Avx512 : ScanLevel::Avx2;
  }();
  return level;
}

namespace {

bool HasAvx512() { return CurrentScanLevel() == ScanLevel::Avx512; }

// What FindInLines's own test of three fields needs besides: the byte permutes of
// AVX-512 VBMI.
bool HasAvx512Vbmi() {
  static const bool has = __builtin_cpu_supports("avx512vbmi");
  return has && HasAvx512();
}

}  // namespace

namespace {

// What one word of 64 bytes of a run says of its shape, one bit per byte.
// Each test is made on the bytes around a byte, read at their own places, so
// that no mask has to be carried from one word to the next.
struct Shape {
  std::uint64_t quote;      // '"'
  std::uint64_t lineStart;  // '"' at the run's start or after a line feed
  std::uint64_t comma;      // '"' followed by ',' and '"'
  std::uint64_t close;      // '"' followed by CR LF
  std::uint64_t lf;         // a line feed
  std::uint64_t lfWritten;  // a line feed after '"' CR and before '"'
  std::uint64_t literal;    // a place where the literal's two anchors stand
  std::uint64_t keyId;      // a byte before the KeyId looked for and its closing quote
};
inline char FoldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The two characters of a literal tested first: the first and last that are
// not one of the characters every line holds nor the backslash that every
// path is full of, so that they are rare in a data file (among its first
// AnchorReach characters).
constexpr std::size_t AnchorReach = 192;
struct Anchors {
  char first = 0, second = 0;
  std::size_t firstAt = 0, secondAt = 0;
  bool any = false, ignoreCase = false;
};

Anchors AnchorsOf(std::string_view literal, bool ignoreCase) {
  Anchors anchors;
  if (literal.empty()) return anchors;
  auto common = [](char c) { return c == '"' || c == ',' || c == '\r' || c == '\n' || c == '\\'; };
  const std::size_t reach = std::min(literal.size(), AnchorReach);
  std::size_t first = 0, last = reach - 1;
  while (first < reach && common(literal[first])) ++first;
  while (last > first && common(literal[last])) --last;
  if (first == reach) first = 0, last = reach - 1;
  anchors.any = true;
  anchors.ignoreCase = ignoreCase;
  anchors.firstAt = first;
  anchors.secondAt = last;
  anchors.first = ignoreCase ? FoldCase(literal[first]) : literal[first];
  anchors.second = ignoreCase ? FoldCase(literal[last]) : literal[last];
  return anchors;
}

bool LiteralAt(const char* p, std::string_view literal, bool ignoreCase) {
  if (!ignoreCase) return std::memcmp(p, literal.data(), literal.size()) == 0;
  for (std::size_t k = 0; k < literal.size(); ++k)
    if (FoldCase(p[k]) != FoldCase(literal[k])) return false;
  return true;
}

// The bits j of a word of quotes that are the quotes of a role when the word
// begins `phase` quotes after a line's first one: a written line has six,
// the opening one (role 0), the two around each comma (1 and 2, 3 and 4) and
// the closing one (5).
constexpr std::uint64_t RolePattern(unsigned phase, unsigned roles) {
  std::uint64_t bits = 0;
  for (unsigned j = 0; j < 64; ++j)
    if (roles & (1u << ((j + phase) % 6))) bits |= std::uint64_t{1} << j;
  return bits;
}
struct RolePatterns {
  std::uint64_t opening[6], beforeComma[6], closing[6];
};
constexpr RolePatterns MakeRolePatterns() {
  RolePatterns p{};
  for (unsigned phase = 0; phase < 6; ++phase) {
    p.opening[phase] = RolePattern(phase, 1u << 0);
    p.beforeComma[phase] = RolePattern(phase, (1u << 1) | (1u << 3));
    p.closing[phase] = RolePattern(phase, 1u << 5);
  }
  return p;
}
constexpr RolePatterns Roles = MakeRolePatterns();

// The tests of a run's words, one word after another, and the places of
// the literal found in them.
struct RunCheck {
  const char* data;
  std::size_t size;
  std::string_view literal;
  bool ignoreCase;
  std::size_t limit;
  std::vector<std::size_t>& at;
  bool keyed;  // whether lines of another KeyId are looked for
  std::size_t otherKeyIdAt;
  // The quotes before the word: the phase is taken from the count, so that
  // the only work carried from word to word is one addition.
  std::uint64_t quotes = 0;
  std::uint64_t wrong = 0;
  std::size_t found = 0;

  // False when the literal has been found more than `limit` times.
  __attribute__((target("bmi2,popcnt"), always_inline)) inline bool Word(Shape m, std::size_t word) {
    const std::size_t words = (size + 63) / 64;
    if (word == 0) m.lineStart |= m.quote & 1;  // the run begins as after a line feed
    if (word + 1 == words) {
      // The run's last byte is a line feed, which the run's end follows.
      const std::size_t last = size - 1;
      if (size >= 3 && data[last] == '\n' && data[last - 1] == '\r' && data[last - 2] == '"')
        m.lfWritten |= std::uint64_t{1} << (last % 64);
    }
    const std::uint64_t q = m.quote;
    const unsigned phase = static_cast<unsigned>(quotes % 6);
    wrong |= m.lf ^ m.lfWritten;
    wrong |= _pdep_u64(Roles.opening[phase], q) ^ m.lineStart;
    wrong |= _pdep_u64(Roles.beforeComma[phase], q) & ~m.comma;
    wrong |= _pdep_u64(Roles.closing[phase], q) & ~m.close;
    quotes += static_cast<std::uint64_t>(__builtin_popcountll(q));
    if (keyed && otherKeyIdAt == size) {
      if (const std::uint64_t other = m.lineStart & ~m.keyId)
        otherKeyIdAt = word * 64 + static_cast<std::size_t>(__builtin_ctzll(other));
    }
    if (m.literal) found = TakePlaces(m.literal, word * 64, found);
    return found <= limit;
  }

  // The places of the literal among the anchors' `bits` of the word at
  // `word` (its first byte's place), appended to `at`; the count found so
  // far, or one past the limit. Out of the readers' loops, which then call
  // nothing on their usual way.
  __attribute__((noinline)) std::size_t TakePlaces(std::uint64_t bits, std::size_t word, std::size_t found) {
    for (; bits; bits &= bits - 1) {
      const std::size_t place = word + static_cast<std::size_t>(__builtin_ctzll(bits));
      if (place + literal.size() > size || !LiteralAt(data + place, literal, ignoreCase)) continue;
      if (++found > limit) return found;
      at.push_back(place);
    }
    return found;
  }
};

__attribute__((target("avx2"))) inline std::uint64_t Equal256At(const char* p, char c) {
  const __m256i wanted = _mm256_set1_epi8(c);
  const auto a = static_cast<std::uint32_t>(_mm256_movemask_epi8(
      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), wanted)));
  const auto b = static_cast<std::uint32_t>(_mm256_movemask_epi8(
      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), wanted)));
  return a | (static_cast<std::uint64_t>(b) << 32);
}

__attribute__((target("avx2"))) inline std::uint64_t Either256At(const char* p, char c, bool ignoreCase) {
  std::uint64_t bits = Equal256At(p, c);
  if (ignoreCase && c >= 'A' && c <= 'Z') bits |= Equal256At(p, static_cast<char>(c - 'A' + 'a'));
  return bits;
}

// The places in the word at `p` where the literal's two anchors stand.
__attribute__((target("avx2"))) inline std::uint64_t Anchors256At(const char* p, const Anchors& anchors) {
  return Either256At(p + anchors.firstAt, anchors.first, anchors.ignoreCase) &
         Either256At(p + anchors.secondAt, anchors.second, anchors.ignoreCase);
}

// The bytes of the AVX2 readers' word at `at` of a run and of those around
// it, from `before` bytes before it to `reach` bytes after its start: in
// place when they all lie in the run, else copied into `edge` with zeros
// outside the run, so that no byte outside it is read.
inline const char* WordBytes(const char* data, std::size_t size, std::size_t at, std::size_t before,
                             std::size_t reach, char* edge) {
  if (at >= before && size - at >= reach) return data + at;
  for (std::size_t k = 0; k < before + reach; ++k) {
    const std::size_t from = at + k;  // the byte at - before + k
    edge[k] = from >= before && from - before < size ? data[from - before] : 0;
  }
  return edge + before;
}
// The bytes the literal readers look at before a word.
constexpr std::size_t WordEdge = 2;

// Every word of the run through the check; no byte outside the run is read.
__attribute__((target("avx2,bmi2,popcnt"))) bool Scan256(const Anchors& anchors, std::string_view keyId,
                                                         RunCheck& check) {
  const char* data = check.data;
  const std::size_t size = check.size;
  const std::size_t words = (size + 63) / 64;
  const std::size_t reach =
      64 + std::max<std::size_t>(5, anchors.any ? std::max(anchors.firstAt, anchors.secondAt) : 0);
  alignas(32) char edge[WordEdge + 64 + AnchorReach];
  for (std::size_t w = 0; w < words; ++w) {
    const std::size_t at = w * 64;
    const char* p = WordBytes(data, size, at, WordEdge, reach, edge);
    Shape m;
    const std::uint64_t q = Equal256At(p, '"'), n = Equal256At(p, '\n');
    const std::uint64_t qAfter1 = Equal256At(p + 1, '"'), qAfter2 = Equal256At(p + 2, '"');
    m.quote = q;
    m.lineStart = q & Equal256At(p - 1, '\n');
    m.comma = q & Equal256At(p + 1, ',') & qAfter2;
    m.close = q & Equal256At(p + 1, '\r') & Equal256At(p + 2, '\n');
    m.lf = n;
    m.lfWritten = n & Equal256At(p - 1, '\r') & Equal256At(p - 2, '"') & qAfter1;
    m.literal = anchors.any ? Anchors256At(p, anchors) : 0;
    m.keyId = 0;
    if (check.keyed)
      m.keyId = Equal256At(p + 1, keyId[0]) & Equal256At(p + 2, keyId[1]) & Equal256At(p + 3, keyId[2]) &
                Equal256At(p + 4, keyId[3]) & Equal256At(p + 5, '"');
    if (!check.Word(m, w)) return false;
  }
  return true;
}

// The lanes of a word at `at` whose byte at offset `offset` lies in the run.
// A whole word before the run's start has none: the hint of a name's end
// reads its first character up to 64 bytes before a line feed, and a shift
// by 64 would leave every lane set, so that bytes before the run are read.
inline std::uint64_t Lanes(std::size_t at, std::ptrdiff_t offset, std::size_t size) {
  const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(at) + offset;  // the byte of lane 0
  const std::ptrdiff_t have = static_cast<std::ptrdiff_t>(size) - first;  // lanes before the run's end
  if (first <= -64) return 0;
  std::uint64_t lanes = have >= 64 ? ~std::uint64_t{0} : have <= 0 ? 0 : (std::uint64_t{1} << have) - 1;
  if (first < 0) lanes &= ~std::uint64_t{0} << (-first);
  return lanes;
}

__attribute__((target("avx512bw"))) inline __mmask64 Either512(__mmask64 lanes, __m512i v, char c,
                                                               bool ignoreCase) {
  __mmask64 bits = _mm512_mask_cmpeq_epi8_mask(lanes, v, _mm512_set1_epi8(c));
  if (ignoreCase && c >= 'A' && c <= 'Z')
    bits |= _mm512_mask_cmpeq_epi8_mask(lanes, v, _mm512_set1_epi8(static_cast<char>(c - 'A' + 'a')));
  return bits;
}

// The 64 bytes from `p` + `offset`, with zeros for those outside the run
// unless the word is `inside` it with all those bytes.
__attribute__((target("avx512bw"))) inline __m512i BytesAt(const char* p, std::ptrdiff_t offset,
                                                           std::size_t at, std::size_t size, bool inside) {
  return inside ? _mm512_loadu_si512(p + offset)
                : _mm512_maskz_loadu_epi8(Lanes(at, offset, size), p + offset);
}

__attribute__((target("avx512bw,bmi2,popcnt"))) bool Scan512(const Anchors& anchors, std::string_view keyId,
                                                             RunCheck& check) {
  const char* data = check.data;
  const std::size_t size = check.size;
  const std::size_t words = (size + 63) / 64;
  const __m512i quote = _mm512_set1_epi8('"'), comma = _mm512_set1_epi8(','), cr = _mm512_set1_epi8('\r'),
                lf = _mm512_set1_epi8('\n');
  const std::size_t reach =
      64 + std::max<std::size_t>(5, anchors.any ? std::max(anchors.firstAt, anchors.secondAt) : 0);
  for (std::size_t w = 0; w < words; ++w) {
    const std::size_t at = w * 64;
    const char* p = data + at;
    __m512i before2, before1, here, after1, after2, va = _mm512_setzero_si512(), vb = va;
    __mmask64 lanes;
    if (at >= 2 && size - at >= reach) {
      lanes = ~__mmask64{0};
      before2 = _mm512_loadu_si512(p - 2);
      before1 = _mm512_loadu_si512(p - 1);
      here = _mm512_loadu_si512(p);
      after1 = _mm512_loadu_si512(p + 1);
      after2 = _mm512_loadu_si512(p + 2);
      if (anchors.any) {
        va = _mm512_loadu_si512(p + anchors.firstAt);
        vb = _mm512_loadu_si512(p + anchors.secondAt);
      }
    } else {
      // Lanes outside the run are neither read nor matched.
      lanes = Lanes(at, 0, size);
      before2 = _mm512_maskz_loadu_epi8(Lanes(at, -2, size), p - 2);
      before1 = _mm512_maskz_loadu_epi8(Lanes(at, -1, size), p - 1);
      here = _mm512_maskz_loadu_epi8(lanes, p);
      after1 = _mm512_maskz_loadu_epi8(Lanes(at, 1, size), p + 1);
      after2 = _mm512_maskz_loadu_epi8(Lanes(at, 2, size), p + 2);
      if (anchors.any) {
        const auto a = static_cast<std::ptrdiff_t>(anchors.firstAt),
                   b = static_cast<std::ptrdiff_t>(anchors.secondAt);
        va = _mm512_maskz_loadu_epi8(Lanes(at, a, size), p + a);
        vb = _mm512_maskz_loadu_epi8(Lanes(at, b, size), p + b);
      }
    }
    Shape m;
    const __mmask64 q = _mm512_mask_cmpeq_epi8_mask(lanes, here, quote);
    const __mmask64 n = _mm512_mask_cmpeq_epi8_mask(lanes, here, lf);
    m.quote = q;
    m.lineStart = _mm512_mask_cmpeq_epi8_mask(q, before1, lf);
    m.comma = _mm512_mask_cmpeq_epi8_mask(_mm512_mask_cmpeq_epi8_mask(q, after1, comma), after2, quote);
    m.close = _mm512_mask_cmpeq_epi8_mask(_mm512_mask_cmpeq_epi8_mask(q, after1, cr), after2, lf);
    m.lf = n;
    m.lfWritten = _mm512_mask_cmpeq_epi8_mask(
        _mm512_mask_cmpeq_epi8_mask(_mm512_mask_cmpeq_epi8_mask(n, before1, cr), before2, quote), after1,
        quote);
    m.literal = anchors.any ? Either512(lanes, va, anchors.first, anchors.ignoreCase) &
                                  Either512(lanes, vb, anchors.second, anchors.ignoreCase)
                            : 0;
    m.keyId = 0;
    if (check.keyed) {
      // The four characters, then the KeyId's closing quote.
      const bool inside = at >= 2 && size - at >= reach;
      __mmask64 same = _mm512_mask_cmpeq_epi8_mask(q | ~q, after1, _mm512_set1_epi8(keyId[0]));
      same = _mm512_mask_cmpeq_epi8_mask(same, after2, _mm512_set1_epi8(keyId[1]));
      same = _mm512_mask_cmpeq_epi8_mask(same, BytesAt(p, 3, at, size, inside), _mm512_set1_epi8(keyId[2]));
      same = _mm512_mask_cmpeq_epi8_mask(same, BytesAt(p, 4, at, size, inside), _mm512_set1_epi8(keyId[3]));
      m.keyId = _mm512_mask_cmpeq_epi8_mask(same, BytesAt(p, 5, at, size, inside), quote);
    }
    if (!check.Word(m, w)) return false;
  }
  return true;
}

// The lines that end in each word, as the bits of a word of separating
// quotes and line feeds: two separating quotes, then the line feed.
constexpr std::uint64_t LineEndPattern(unsigned phase) {
  std::uint64_t bits = 0;
  for (unsigned j = 0; j < 64; ++j)
    if ((j + phase) % 3 == 2) bits |= std::uint64_t{1} << j;
  return bits;
}
constexpr std::uint64_t LineEndPatterns[3] = {LineEndPattern(0), LineEndPattern(1), LineEndPattern(2)};

// The bytes that may stand before a field's opening quote: a comma, a line
// feed, a blank or a tab, marked by their top bit in a table of the 128
// bytes below 0x80 (two registers of 64).
struct FieldStartTable {
  std::uint8_t bytes[128];
};
constexpr FieldStartTable MakeFieldStartTable() {
  FieldStartTable t{};
  for (unsigned char c : {',', '\n', ' ', '\t'}) t.bytes[c] = 0x80;
  return t;
}
constexpr FieldStartTable FieldStart = MakeFieldStartTable();

// What an anchor's bytes are or'ed with before they are compared: a letter
// without regard to case is compared with its lower-case bit set on both
// sides.
__attribute__((target("avx512bw"), always_inline)) inline __m512i Fold512(bool ignoreCase, char c) {
  return ignoreCase && c >= 'A' && c <= 'Z' ? _mm512_set1_epi8(0x20) : _mm512_setzero_si512();
}

// The test below of a run's words, one word after another, and the places
// of the literal found in them. Kept in locals of Scan512, so that what is
// carried from word to word stays in registers.
struct FieldCheck {
  // Copies of the run's and the anchors' own, so that they stay in
  // registers too.
  const char* data;
  std::size_t size;
  std::ptrdiff_t firstAt, secondAt;
  bool anchored;
  std::uint64_t specials = 0;  // separating quotes and line feeds so far
  std::uint64_t wrong = 0;
  std::size_t found = 0;
  std::size_t otherKeyIdAt;
};

// The constants of the test.
struct FieldConstants {
  __m512i quote, comma, lf, low, high, top, first, second, foldFirst, foldSecond;
  __m512i key[4];
};

// One word at `at`; `Inside` when every byte it loads lies in the run,
// `Fold` when an anchor is a letter without regard to case. False past
// `limit` places of the literal.
template <bool Keyed, bool Fold, bool Inside>
__attribute__((target("avx512bw,avx512vbmi,bmi2,popcnt"), always_inline)) inline bool FieldWord512(
    const FieldConstants& k, RunCheck& run, std::size_t at, FieldCheck& c) {
  const std::size_t size = c.size;
  const char* p = c.data + at;
  auto bytes = [&](std::ptrdiff_t offset) __attribute__((target("avx512bw"), always_inline)) {
    return Inside ? _mm512_loadu_si512(p + offset)
                  : _mm512_maskz_loadu_epi8(Lanes(at, offset, size), p + offset);
  };
  const __m512i before = bytes(-1), here = bytes(0);
  const __mmask64 q = _mm512_cmpeq_epi8_mask(here, k.quote);
  const __mmask64 n = _mm512_cmpeq_epi8_mask(here, k.lf);
  // The separating quotes: '"' followed by ',' and '"', where the quote does
  // not open a field.
  const __mmask64 separating =
      _mm512_mask_cmpeq_epi8_mask(_mm512_mask_cmpeq_epi8_mask(q, bytes(1), k.comma), bytes(2), k.quote);
  // The table looks at the low seven bits of a byte; a byte from 0x80 up
  // has its top bit set, which clears the table's.
  const __m512i table = _mm512_permutex2var_epi8(k.low, before, k.high);
  const __m512i starts = _mm512_ternarylogic_epi64(before, table, table, 0x0C);  // table & ~before
  std::uint64_t opening = _mm512_mask_test_epi8_mask(separating, starts, k.top);
  if (!Inside && at == 0) opening |= separating & 1;  // the run begins as after a line feed
  // Exactly two separating quotes between line feeds: the pattern of the
  // events' kinds laid on the events' places gives the line feeds.
  const std::uint64_t events = separating | n;
  c.wrong |= opening | (_pdep_u64(LineEndPatterns[c.specials % 3], events) ^ n);
  c.specials += static_cast<std::uint64_t>(__builtin_popcountll(events));
  if constexpr (Keyed) {
    // After each line feed but the run's last: '"', the four characters
    // and '"'.
    const __mmask64 lineEnds = n & ~(at + 64 >= size ? std::uint64_t{1} << ((size - 1) % 64) : 0);
    __mmask64 same = _mm512_mask_cmpeq_epi8_mask(lineEnds, bytes(1), k.quote);
    for (int i = 0; i < 4; ++i) same = _mm512_mask_cmpeq_epi8_mask(same, bytes(2 + i), k.key[i]);
    same = _mm512_mask_cmpeq_epi8_mask(same, bytes(6), k.quote);
    if (const std::uint64_t other = lineEnds & ~same; other && c.otherKeyIdAt == size)
      c.otherKeyIdAt = at + static_cast<std::size_t>(__builtin_ctzll(other)) + 1;
  }
  if (c.anchored) {
    const std::ptrdiff_t a = c.firstAt, b = c.secondAt;
    const __mmask64 lanes = Inside ? ~__mmask64{0} : Lanes(at, a, size) & Lanes(at, b, size);
    const __m512i atFirst = Fold ? _mm512_or_si512(bytes(a), k.foldFirst) : bytes(a);
    const __m512i atSecond = Fold ? _mm512_or_si512(bytes(b), k.foldSecond) : bytes(b);
    if (const std::uint64_t bits = _mm512_mask_cmpeq_epi8_mask(lanes, atFirst, k.first) &
                                   _mm512_cmpeq_epi8_mask(atSecond, k.second)) {
      c.found = run.TakePlaces(bits, at, c.found);
      if (c.found > run.limit) return false;
    }
  }
  return true;
}

// Every word of the run through FieldWord512; no byte outside the run is read.
template <bool Keyed, bool Fold>
__attribute__((target("avx512bw,avx512vbmi,bmi2,popcnt"))) bool FieldScan512(const Anchors& anchors,
                                                                             std::string_view keyId,
                                                                             RunCheck& run) {
  const std::size_t size = run.size;
  const std::size_t words = (size + 63) / 64;
  FieldConstants k;
  k.quote = _mm512_set1_epi8('"');
  k.comma = _mm512_set1_epi8(',');
  k.lf = _mm512_set1_epi8('\n');
  k.low = _mm512_loadu_si512(FieldStart.bytes);
  k.high = _mm512_loadu_si512(FieldStart.bytes + 64);
  k.top = _mm512_set1_epi8(static_cast<char>(0x80));
  k.foldFirst = Fold512(anchors.ignoreCase, anchors.first);
  k.foldSecond = Fold512(anchors.ignoreCase, anchors.second);
  k.first = _mm512_or_si512(_mm512_set1_epi8(anchors.first), k.foldFirst);
  k.second = _mm512_or_si512(_mm512_set1_epi8(anchors.second), k.foldSecond);
  for (int i = 0; i < 4; ++i)
    k.key[i] = Keyed ? _mm512_set1_epi8(keyId[static_cast<std::size_t>(i)]) : _mm512_setzero_si512();
  const std::size_t reach =
      64 +
      std::max<std::size_t>(Keyed ? 6 : 2, anchors.any ? std::max(anchors.firstAt, anchors.secondAt) : 0);
  FieldCheck c;
  c.data = run.data;
  c.size = size;
  c.firstAt = static_cast<std::ptrdiff_t>(anchors.firstAt);
  c.secondAt = static_cast<std::ptrdiff_t>(anchors.secondAt);
  c.anchored = anchors.any;
  c.otherKeyIdAt = size;
  // The words whose loads all lie in the run: from the second to the last
  // that reaches no further than the run's end.
  const std::size_t body = size >= reach ? (size - reach) / 64 + 1 : 0;
  if (words > 0 && !FieldWord512<Keyed, Fold, false>(k, run, 0, c)) return false;
  for (std::size_t w = 1; w < body; ++w)
    if (!FieldWord512<Keyed, Fold, true>(k, run, w * 64, c)) return false;
  for (std::size_t w = std::max<std::size_t>(body, 1); w < words; ++w)
    if (!FieldWord512<Keyed, Fold, false>(k, run, w * 64, c)) return false;
  run.wrong = c.wrong | (c.specials % 3);
  run.otherKeyIdAt = c.otherKeyIdAt;
  return true;
}

// The same test with AVX2, on a word of 64 bytes taken as two halves: the
// bytes before a separating quote that may begin a field are told by four
// comparisons in place of a table. Words near the run's ends are copied
// into a buffer with zeros outside the run, so that no byte outside it is
// read.
__attribute__((target("avx2,bmi2,popcnt"))) bool FieldScan256(const Anchors& anchors, std::string_view keyId,
                                                              RunCheck& run) {
  const char* data = run.data;
  const std::size_t size = run.size;
  const std::size_t words = (size + 63) / 64;
  const std::size_t reach =
      64 +
      std::max<std::size_t>(run.keyed ? 6 : 2, anchors.any ? std::max(anchors.firstAt, anchors.secondAt) : 0);
  alignas(32) char edge[WordEdge + 64 + AnchorReach];
  std::uint64_t phaseCount = 0;  // separating quotes and line feeds so far
  for (std::size_t w = 0; w < words; ++w) {
    const std::size_t at = w * 64;
    const char* p = WordBytes(data, size, at, WordEdge, reach, edge);
    const std::uint64_t n = Equal256At(p, '\n');
    const std::uint64_t separating = Equal256At(p, '"') & Equal256At(p + 1, ',') & Equal256At(p + 2, '"');
    std::uint64_t opening = separating & (Equal256At(p - 1, ',') | Equal256At(p - 1, '\n') |
                                          Equal256At(p - 1, ' ') | Equal256At(p - 1, '\t'));
    if (w == 0) opening |= separating & 1;  // the run begins as after a line feed
    const std::uint64_t events = separating | n;
    run.wrong |= opening | (_pdep_u64(LineEndPatterns[phaseCount % 3], events) ^ n);
    phaseCount += static_cast<std::uint64_t>(__builtin_popcountll(events));
    if (run.keyed && run.otherKeyIdAt == size) {
      // After each line feed but the run's last: '"', the four characters
      // and '"'.
      const std::uint64_t lineEnds = n & ~(at + 64 >= size ? std::uint64_t{1} << ((size - 1) % 64) : 0);
      const std::uint64_t same = lineEnds & Equal256At(p + 1, '"') & Equal256At(p + 2, keyId[0]) &
                                 Equal256At(p + 3, keyId[1]) & Equal256At(p + 4, keyId[2]) &
                                 Equal256At(p + 5, keyId[3]) & Equal256At(p + 6, '"');
      if (const std::uint64_t other = lineEnds & ~same)
        run.otherKeyIdAt = at + static_cast<std::size_t>(__builtin_ctzll(other)) + 1;
    }
    if (anchors.any) {
      if (const std::uint64_t bits = Anchors256At(p, anchors)) {
        run.found = run.TakePlaces(bits, at, run.found);
        if (run.found > run.limit) return false;
      }
    }
  }
  run.wrong |= phaseCount % 3;
  return true;
}

}  // namespace

// Numbering the quotes of the run from its first, the one at its first byte,
// each quote's role is its number modulo six. The run is in the written form
// when the opening quotes are exactly the quotes at the run's start or just
// after a line feed, each quote of role 1 or 3 is followed by ',' and a
// quote, each closing quote by CR LF, and each line feed follows '"' CR and
// comes before a quote or the run's end; the quotes come to a multiple of
// six. Then a line feed can only follow a closing quote (the quote after it
// opens a line, so the one before it closes one), every line holds the six
// quotes of its roles and no other, and it reads '"' KeyId '","' path '","'
// name '"' CR LF.
namespace {

RunLines FindWritten(const char* data, std::size_t size, std::string_view literal, bool ignoreCase,
                     std::size_t limit, std::vector<std::size_t>& at, std::string_view keyId,
                     std::size_t* otherKeyIdAt) {
  if (size == 0) return RunLines::Found;
  const Anchors anchors = AnchorsOf(literal, ignoreCase);
  const bool keyed = keyId.size() == 4 && otherKeyIdAt;
  RunCheck check{data, size, literal, ignoreCase, limit, at, keyed, size};
  if (!(HasAvx512() ? Scan512 : Scan256)(anchors, keyId, check)) return RunLines::TooMany;
  if (otherKeyIdAt) *otherKeyIdAt = check.otherKeyIdAt;
  return check.wrong == 0 && check.quotes % 6 == 0 ? RunLines::Found : RunLines::Unproven;
}

// With AVX-512 VBMI, or with AVX2 alone, a run is trusted when each of its
// lines holds exactly two separating quotes: a '"' followed by ',' and '"'
// whose byte before is not a comma, a line feed, a blank or a tab, nor the
// run's start, so that it
// cannot open a field. Any other quote closes a quoted field or stands in
// an unquoted field or in the text passed over after a closing quote; in
// each case the field runs to the next comma, here the one just after the
// quote. So each separating quote ends a field of its own, and the line has
// at least three. That is all a search for a literal needs: the lines that
// hold it, and the lines back to their path, are read by the list-form
// rules.
// With AVX-512 but not VBMI, and without AVX2, the test is that of
// the written form.
RunLines FindThreeFields(const char* data, std::size_t size, std::string_view literal, bool ignoreCase,
                         std::size_t limit, std::vector<std::size_t>& at, std::string_view keyId,
                         std::size_t* otherKeyIdAt) {
  const bool vbmi = HasAvx512Vbmi();
  if (!vbmi && HasAvx512()) return FindWritten(data, size, literal, ignoreCase, limit, at, keyId, otherKeyIdAt);
  if (size == 0) return RunLines::Found;
  const bool keyed = keyId.size() == 4 && otherKeyIdAt;
  RunCheck check{data, size, literal, ignoreCase, limit, at, keyed, size};
  const Anchors anchors = AnchorsOf(literal, ignoreCase);
  auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
  const bool fold = anchors.ignoreCase && (letter(anchors.first) || letter(anchors.second));
  using Scan = bool (*)(const Anchors&, std::string_view, RunCheck&);
  constexpr Scan scans[2][2] = {{FieldScan512<false, false>, FieldScan512<false, true>},
                                {FieldScan512<true, false>, FieldScan512<true, true>}};
  if (!(vbmi ? scans[keyed][fold] : FieldScan256)(anchors, keyId, check)) return RunLines::TooMany;
  if (otherKeyIdAt) {
    // The run's first line, which no line feed before it tells.
    const bool first =
        size >= 6 && data[0] == '"' && std::memcmp(data + 1, keyId.data(), 4) == 0 && data[5] == '"';
    *otherKeyIdAt = keyed && !first ? 0 : check.otherKeyIdAt;
  }
  return check.wrong == 0 ? RunLines::Found : RunLines::Unproven;
}

}  // namespace

namespace {

// The anchors of the literal in each word, and the places of the literal
// among them; no byte outside the run is read. `Summing`: the words of the
// file that begin in the words read in full, from the first at or after the
// run's start (`shift` bytes in), are summed in the same pass into `sum`.
template <bool Summing>
__attribute__((target("avx512bw,bmi2,popcnt"))) bool Anchors512(const Anchors& anchors, RunCheck& run,
                                                                 std::size_t shift, RunSum* sum) {
  const char* data = run.data;
  const std::size_t size = run.size;
  const auto a = static_cast<std::ptrdiff_t>(anchors.firstAt);
  const auto b = static_cast<std::ptrdiff_t>(anchors.secondAt);
  const __m512i foldFirst = Fold512(anchors.ignoreCase, anchors.first),
                foldSecond = Fold512(anchors.ignoreCase, anchors.second);
  const __m512i first = _mm512_or_si512(_mm512_set1_epi8(anchors.first), foldFirst),
                second = _mm512_or_si512(_mm512_set1_epi8(anchors.second), foldSecond);
  const std::size_t reach =
      64 + std::max(static_cast<std::size_t>(std::max(a, b)), Summing ? shift : std::size_t{0});
  __m512i s1 = _mm512_setzero_si512(), s2 = s1;
  std::size_t at = 0;
  for (; at + reach <= size; at += 64) {
    if constexpr (Summing) {
      s1 = _mm512_add_epi64(s1, _mm512_loadu_si512(data + at + shift));
      s2 = _mm512_add_epi64(s2, s1);
    }
    const __m512i atFirst = _mm512_or_si512(_mm512_loadu_si512(data + at + a), foldFirst);
    const __m512i atSecond = _mm512_or_si512(_mm512_loadu_si512(data + at + b), foldSecond);
    if (const std::uint64_t bits =
            _mm512_cmpeq_epi8_mask(atFirst, first) & _mm512_cmpeq_epi8_mask(atSecond, second)) {
      run.found = run.TakePlaces(bits, at, run.found);
      if (run.found > run.limit) return false;
    }
  }
  if constexpr (Summing) {
    const std::uint64_t rows = at / 64;
    sum->summedTo = rows > 0 ? shift + at : 0;
    sum->lanes.rows = rows;
    sum->lanes.firstWord = (sum->offset + shift) / 8;
    _mm512_storeu_si512(sum->lanes.s1, s1);
    _mm512_storeu_si512(sum->lanes.s2, s2);
  }
  for (; at < size; at += 64) {
    const __m512i atFirst =
        _mm512_or_si512(_mm512_maskz_loadu_epi8(Lanes(at, a, size), data + at + a), foldFirst);
    const __m512i atSecond =
        _mm512_or_si512(_mm512_maskz_loadu_epi8(Lanes(at, b, size), data + at + b), foldSecond);
    if (const std::uint64_t bits = _mm512_mask_cmpeq_epi8_mask(Lanes(at, a, size), atFirst, first) &
                                   _mm512_mask_cmpeq_epi8_mask(Lanes(at, b, size), atSecond, second)) {
      run.found = run.TakePlaces(bits, at, run.found);
      if (run.found > run.limit) return false;
    }
  }
  return true;
}

// The same with AVX2.
__attribute__((target("avx2,bmi2,popcnt"))) bool Anchors256(const Anchors& anchors, RunCheck& run) {
  const char* data = run.data;
  const std::size_t size = run.size;
  const std::size_t reach = 64 + std::max(anchors.firstAt, anchors.secondAt);
  alignas(32) char edge[64 + AnchorReach];
  for (std::size_t at = 0; at < size; at += 64) {
    const char* p = WordBytes(data, size, at, 0, reach, edge);
    if (const std::uint64_t bits = Anchors256At(p, anchors)) {
      run.found = run.TakePlaces(bits, at, run.found);
      if (run.found > run.limit) return false;
    }
  }
  return true;
}

RunLines FindKnown(const char* data, std::size_t size, std::string_view literal, bool ignoreCase,
                   std::size_t limit, std::vector<std::size_t>& at, RunSum* sum) {
  if (literal.empty() || size == 0) return RunLines::Found;
  RunCheck check{data, size, literal, ignoreCase, limit, at, false, size};
  const Anchors anchors = AnchorsOf(literal, ignoreCase);
  bool found;
  if (!HasAvx512()) {
    found = Anchors256(anchors, check);
  } else if (!sum) {
    found = Anchors512<false>(anchors, check, 0, nullptr);
  } else {
    // The first word of the file that begins in the run.
    const std::size_t shift = static_cast<std::size_t>((8 - sum->offset % 8) % 8);
    found = Anchors512<true>(anchors, check, shift, sum);
  }
  return found ? RunLines::Found : RunLines::TooMany;
}

}  // namespace

RunLines FindInLines(LineProof proof, const char* data, std::size_t size, std::string_view literal,
                     bool ignoreCase, std::size_t limit, std::vector<std::size_t>& at, std::string_view keyId,
                     std::size_t* otherKeyIdAt, RunSum* sum) {
  if (sum) sum->summedTo = 0;
  if (!CanClassifyLines()) return RunLines::Unproven;
  switch (proof) {
    case LineProof::Written:
      return FindWritten(data, size, literal, ignoreCase, limit, at, keyId, otherKeyIdAt);
    case LineProof::ThreeFields:
      return FindThreeFields(data, size, literal, ignoreCase, limit, at, keyId, otherKeyIdAt);
    case LineProof::Known:
      return FindKnown(data, size, literal, ignoreCase, limit, at, sum);
  }
  return RunLines::Unproven;
}

namespace {

// What one word of 64 bytes of a run says for ClassifyWrittenLines, one bit
// per byte: the tests of its shape (as in Shape) and the bytes that tell the
// lines of interest.
struct LineShape {
  std::uint64_t quote, lineStart, comma, close, lf, keyId;
  std::uint64_t mark;  // '"' followed by the SamePathMark and '"'
  // With a hint of the name's end, a line feed with the hint's last and
  // first characters at their places before it; with a hint of its
  // beginning, a quote with them at their places after it.
  std::uint64_t hint;
};

// The quotes of each role for a word that begins `phase` quotes after a
// line's first one (as RolePatterns has them), side by side: the opening
// quote, those before each comma, the closing one, and those that open the
// path field (role 2) and the name field (role 4).
struct alignas(64) PhaseRoles {
  std::uint64_t opening, beforeComma, closing, path, name;
};
struct PhaseTable {
  PhaseRoles roles[6];
  // The phase after a word: (phase + quotes in the word) modulo six.
  unsigned char next[6 + 65];
};
constexpr PhaseTable MakePhaseTable() {
  PhaseTable t{};
  for (unsigned phase = 0; phase < 6; ++phase)
    t.roles[phase] = {RolePattern(phase, 1u << 0), RolePattern(phase, (1u << 1) | (1u << 3)),
                      RolePattern(phase, 1u << 5), RolePattern(phase, 1u << 2), RolePattern(phase, 1u << 4)};
  for (unsigned k = 0; k < 6 + 65; ++k) t.next[k] = static_cast<unsigned char>(k % 6);
  return t;
}
constexpr PhaseTable Phases = MakePhaseTable();

enum class HintKind { None, Ends, Begins };

// The hint's characters tested, and how far from a byte the tests read.
struct HintTest {
  HintKind kind = HintKind::None;
  char first = 0, last = 0;
  std::ptrdiff_t firstAt = 0, lastAt = 0;  // from the line feed or the quote
  bool keyed = false;
  char key[4] = {};
  std::size_t before = 1, after = 2;  // bytes read before and after a word
};

HintTest HintTestOf(const LineHints& hints) {
  HintTest test;
  const bool ends = !hints.nameEnds.empty();
  const std::string_view hint = ends ? hints.nameEnds : hints.nameBegins;
  const auto size = static_cast<std::ptrdiff_t>(hint.size());
  // A hint's first character is tested only within a word's reach; its
  // last one always (the name test decides).
  if (ends) {
    test.kind = HintKind::Ends;
    test.last = hint.back();
    test.lastAt = -3;
    test.first = size + 2 <= 64 ? hint.front() : hint.back();
    test.firstAt = size + 2 <= 64 ? -(size + 2) : -3;
    test.before = static_cast<std::size_t>(-test.firstAt);
  } else if (!hint.empty()) {
    test.kind = HintKind::Begins;
    test.first = hint.front();
    test.firstAt = 1;
    test.last = size <= 64 ? hint.back() : hint.front();
    test.lastAt = size <= 64 ? size : 1;
    test.after = std::max<std::size_t>(test.after, static_cast<std::size_t>(test.lastAt));
  }
  if (hints.keyId.size() == 4) {
    test.keyed = true;
    for (std::size_t k = 0; k < 4; ++k) test.key[k] = hints.keyId[k];
    test.after = std::max<std::size_t>(test.after, 5);
  }
  return test;
}

// The tests of a run's words for ClassifyWrittenLines, one word after
// another; the shape is proved as FindInLines proves the written form. Kept in
// registers by the loops below and copied back once; the kind of hint and
// whether a KeyId is looked for are fixed for the loop.
struct LineClassifier {
  const char* data;
  std::size_t size;
  WordEvents* __restrict events;
  std::size_t otherKeyIdAt;
  unsigned phase = 0;  // the quotes before the word, modulo six
  std::uint64_t wrong = 0;
  std::uint64_t closeBefore = 0;  // the quotes before CR LF of the word before

  template <HintKind Hint, bool Keyed>
  __attribute__((target("bmi2,popcnt"), always_inline)) inline void Word(LineShape m, std::size_t word) {
    if (word == 0) m.lineStart |= m.quote & 1;  // the run begins as after a line feed
    const std::uint64_t q = m.quote;
    const PhaseRoles& roles = Phases.roles[phase];
    // Each line feed comes after '"' CR. That a quote follows it is told by
    // the test of the opening quotes, and at the run's end by the count of
    // quotes.
    wrong |= m.lf ^ ((m.close << 2) | (closeBefore >> 62));
    closeBefore = m.close;
    wrong |= _pdep_u64(roles.opening, q) ^ m.lineStart;
    wrong |= _pdep_u64(roles.beforeComma, q) & ~m.comma;
    wrong |= _pdep_u64(roles.closing, q) & ~m.close;
    if constexpr (Keyed) {
      if (otherKeyIdAt == size) {
        if (const std::uint64_t other = m.lineStart & ~m.keyId)
          otherKeyIdAt = word * 64 + static_cast<std::size_t>(__builtin_ctzll(other));
      }
    }
    WordEvents& out = events[word];
    out.fullPath = _pdep_u64(roles.path, q) & ~m.mark;
    out.lineEnds = m.lf;
    if constexpr (Hint == HintKind::Ends)
      out.candidates = m.hint;
    else if constexpr (Hint == HintKind::Begins)
      out.candidates = _pdep_u64(roles.name, q) & m.hint;
    else
      out.candidates = m.lf;
    phase = Phases.next[phase + static_cast<unsigned>(__builtin_popcountll(q))];
  }
};

// The bytes of a word, `offset` bytes on, that are `c`; a word near the
// run's ends is read from an edge buffer.
__attribute__((target("avx2"))) inline std::uint64_t Bytes256(const char* p, std::ptrdiff_t offset, char c) {
  return Equal256At(p + offset, c);
}

template <HintKind Hint, bool Keyed>
__attribute__((target("avx2,bmi2,popcnt"))) LineClassifier Classify256(const HintTest t,
                                                                       LineClassifier check) {
  const char* data = check.data;
  const std::size_t size = check.size;
  const std::size_t words = (size + 63) / 64;
  alignas(32) char edge[66 + 64 + 66];
  for (std::size_t w = 0; w < words; ++w) {
    const char* p = WordBytes(data, size, w * 64, t.before, 64 + t.after, edge);
    LineShape m;
    const std::uint64_t q = Bytes256(p, 0, '"'), n = Bytes256(p, 0, '\n');
    const std::uint64_t qAfter2 = Bytes256(p, 2, '"');
    m.quote = q;
    m.lineStart = q & Bytes256(p, -1, '\n');
    m.comma = q & Bytes256(p, 1, ',') & qAfter2;
    m.close = q & Bytes256(p, 1, '\r') & Bytes256(p, 2, '\n');
    m.lf = n;
    m.mark = q & Bytes256(p, 1, SamePathMarkChar) & qAfter2;
    m.keyId = 0;
    if constexpr (Keyed)
      m.keyId = Bytes256(p, 1, t.key[0]) & Bytes256(p, 2, t.key[1]) & Bytes256(p, 3, t.key[2]) &
                Bytes256(p, 4, t.key[3]) & Bytes256(p, 5, '"');
    m.hint = 0;
    if constexpr (Hint != HintKind::None)
      m.hint =
          (Hint == HintKind::Ends ? n : q) & Bytes256(p, t.firstAt, t.first) & Bytes256(p, t.lastAt, t.last);
    check.Word<Hint, Keyed>(m, w);
  }
  return check;
}

// The bytes of the word at `at`, `offset` bytes on, that are `c`. Unless the
// word is `Inside` the run with all the bytes it reads, bytes outside the
// run are neither read nor matched.
template <bool Inside>
__attribute__((target("avx512bw"), always_inline)) inline std::uint64_t Bytes512(const char* p,
                                                                                 std::ptrdiff_t offset,
                                                                                 char c, std::size_t at,
                                                                                 std::size_t size) {
  if constexpr (Inside) {
    return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + offset), _mm512_set1_epi8(c));
  } else {
    const __mmask64 lanes = Lanes(at, offset, size);
    return _mm512_mask_cmpeq_epi8_mask(lanes, _mm512_maskz_loadu_epi8(lanes, p + offset),
                                       _mm512_set1_epi8(c));
  }
}

template <bool Inside, HintKind Hint, bool Keyed>
__attribute__((target("avx512bw"), always_inline)) inline LineShape Shape512(const HintTest& t, const char* p,
                                                                             std::size_t at,
                                                                             std::size_t size) {
  LineShape m;
  const std::uint64_t q = Bytes512<Inside>(p, 0, '"', at, size), n = Bytes512<Inside>(p, 0, '\n', at, size);
  const std::uint64_t qAfter2 = Bytes512<Inside>(p, 2, '"', at, size);
  m.quote = q;
  m.lineStart = q & Bytes512<Inside>(p, -1, '\n', at, size);
  m.comma = q & Bytes512<Inside>(p, 1, ',', at, size) & qAfter2;
  m.close = q & Bytes512<Inside>(p, 1, '\r', at, size) & Bytes512<Inside>(p, 2, '\n', at, size);
  m.lf = n;
  m.mark = q & Bytes512<Inside>(p, 1, SamePathMarkChar, at, size) & qAfter2;
  m.keyId = 0;
  if constexpr (Keyed)
    m.keyId = Bytes512<Inside>(p, 1, t.key[0], at, size) & Bytes512<Inside>(p, 2, t.key[1], at, size) &
              Bytes512<Inside>(p, 3, t.key[2], at, size) & Bytes512<Inside>(p, 4, t.key[3], at, size) &
              Bytes512<Inside>(p, 5, '"', at, size);
  m.hint = 0;
  if constexpr (Hint != HintKind::None)
    m.hint = (Hint == HintKind::Ends ? n : q) & Bytes512<Inside>(p, t.firstAt, t.first, at, size) &
             Bytes512<Inside>(p, t.lastAt, t.last, at, size);
  return m;
}

template <HintKind Hint, bool Keyed>
__attribute__((target("avx512bw,bmi2,popcnt"))) LineClassifier Classify512(const HintTest t,
                                                                           LineClassifier check) {
  const char* data = check.data;
  const std::size_t size = check.size;
  const std::size_t words = (size + 63) / 64;
  // The words near the run's ends read only its bytes; those between read
  // whole vectors.
  std::size_t w = 0;
  for (; w < words && w * 64 < t.before; ++w)
    check.Word<Hint, Keyed>(Shape512<false, Hint, Keyed>(t, data + w * 64, w * 64, size), w);
  for (; w < words && size - w * 64 >= 64 + t.after; ++w)
    check.Word<Hint, Keyed>(Shape512<true, Hint, Keyed>(t, data + w * 64, w * 64, size), w);
  for (; w < words; ++w)
    check.Word<Hint, Keyed>(Shape512<false, Hint, Keyed>(t, data + w * 64, w * 64, size), w);
  return check;
}

template <HintKind Hint, bool Keyed>
LineClassifier ClassifyAs(const HintTest& t, const LineClassifier& check) {
  return (HasAvx512() ? Classify512<Hint, Keyed> : Classify256<Hint, Keyed>)(t, check);
}

template <HintKind Hint>
LineClassifier ClassifyAs(const HintTest& t, const LineClassifier& check) {
  return t.keyed ? ClassifyAs<Hint, true>(t, check) : ClassifyAs<Hint, false>(t, check);
}

}  // namespace

bool ClassifyWrittenLines(const char* data, std::size_t size, const LineHints& hints, LineEvents& events) {
  if (!CanClassifyLines()) return false;
  const std::size_t words = (size + 63) / 64;
  events.words.resize(words);
  const HintTest test = HintTestOf(hints);
  events.otherKeyIdAt = test.keyed ? size : 0;
  if (size == 0) return true;
  LineClassifier check{data, size, events.words.data(), size};
  switch (test.kind) {
    case HintKind::None:
      check = ClassifyAs<HintKind::None>(test, check);
      break;
    case HintKind::Ends:
      check = ClassifyAs<HintKind::Ends>(test, check);
      break;
    case HintKind::Begins:
      check = ClassifyAs<HintKind::Begins>(test, check);
      break;
  }
  if (test.keyed) events.otherKeyIdAt = check.otherKeyIdAt;
  return check.wrong == 0 && check.phase == 0;
}

#else

ScanLevel MachineScanLevel() { return ScanLevel::Plain; }

bool ClassifyWrittenLines(const char*, std::size_t, const LineHints&, LineEvents&) { return false; }

RunLines FindInLines(LineProof, const char*, std::size_t, std::string_view, bool, std::size_t,
                     std::vector<std::size_t>&, std::string_view, std::size_t*, RunSum* sum) {
  if (sum) sum->summedTo = 0;
  return RunLines::Unproven;
}

#endif

}  // namespace catalogue
