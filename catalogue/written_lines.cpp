#include "catalogue/written_lines.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#endif

namespace catalogue {

#if defined(__x86_64__)

namespace {

bool HasAvx512() {
  static const bool has = __builtin_cpu_supports("avx512bw");
  return has;
}

}  // namespace

bool CanClassifyLines() {
  static const bool can =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  return can;
}

namespace {

// The masks of 64 bytes of a run: one bit per byte that is the character.
struct Word {
  std::uint64_t quote, comma, lf, cr, mark, first, last;
  std::uint64_t key[4];  // the characters of the KeyId looked for
};

// The characters looked for besides the fixed ones: the first and last
// character of the hint.
struct HintChars {
  char first = 0, last = 0;
  bool any = false;
  char key[4] = {};
  bool keyId = false;
};

// Words are made a batch at a time, so that the bit work below runs over
// masks already in the first-level cache.
constexpr std::size_t BatchWords = 64;

__attribute__((target("avx2"))) inline std::uint64_t Equal256(__m256i low, __m256i high, char c) {
  const __m256i wanted = _mm256_set1_epi8(c);
  const auto a = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, wanted)));
  const auto b = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, wanted)));
  return a | (static_cast<std::uint64_t>(b) << 32);
}

// The masks of `count` words of 64 bytes from `p`, the last one holding
// `lastBytes` bytes of the run (1 to 64); bytes after it are not looked at.
__attribute__((target("avx2"))) void Masks256(const char* p, std::size_t count, std::size_t lastBytes,
                                              const HintChars& hint, Word* out) {
  alignas(32) char tail[64];
  for (std::size_t i = 0; i < count; ++i, p += 64) {
    const char* bytes = p;
    if (i + 1 == count && lastBytes < 64) {
      // The bytes after the run may not be readable.
      std::memcpy(tail, p, lastBytes);
      std::memset(tail + lastBytes, 0, 64 - lastBytes);
      bytes = tail;
    }
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32));
    Word& m = out[i];
    m.quote = Equal256(low, high, '"');
    m.comma = Equal256(low, high, ',');
    m.lf = Equal256(low, high, '\n');
    m.cr = Equal256(low, high, '\r');
    m.mark = Equal256(low, high, '\x18');
    m.first = hint.any ? Equal256(low, high, hint.first) : 0;
    m.last = hint.any ? Equal256(low, high, hint.last) : 0;
    for (int k = 0; k < 4; ++k) m.key[k] = hint.keyId ? Equal256(low, high, hint.key[k]) : 0;
  }
  if (count > 0 && lastBytes < 64) {
    const std::uint64_t inside = (std::uint64_t{1} << lastBytes) - 1;
    Word& m = out[count - 1];
    for (std::uint64_t* mask : {&m.quote, &m.comma, &m.lf, &m.cr, &m.mark, &m.first, &m.last})
      *mask &= inside;
  }
}

__attribute__((target("avx512bw"))) void Masks512(const char* p, std::size_t count, std::size_t lastBytes,
                                                  const HintChars& hint, Word* out) {
  const __m512i quote = _mm512_set1_epi8('"'), comma = _mm512_set1_epi8(','), lf = _mm512_set1_epi8('\n'),
                cr = _mm512_set1_epi8('\r'), mark = _mm512_set1_epi8('\x18'),
                first = _mm512_set1_epi8(hint.first), last = _mm512_set1_epi8(hint.last);
  for (std::size_t i = 0; i < count; ++i, p += 64) {
    const __mmask64 inside =
        i + 1 < count || lastBytes == 64 ? ~__mmask64{0} : (__mmask64{1} << lastBytes) - 1;
    const __m512i v = _mm512_maskz_loadu_epi8(inside, p);
    Word& m = out[i];
    m.quote = _mm512_mask_cmpeq_epi8_mask(inside, v, quote);
    m.comma = _mm512_mask_cmpeq_epi8_mask(inside, v, comma);
    m.lf = _mm512_mask_cmpeq_epi8_mask(inside, v, lf);
    m.cr = _mm512_mask_cmpeq_epi8_mask(inside, v, cr);
    m.mark = _mm512_mask_cmpeq_epi8_mask(inside, v, mark);
    m.first = hint.any ? _mm512_mask_cmpeq_epi8_mask(inside, v, first) : 0;
    m.last = hint.any ? _mm512_mask_cmpeq_epi8_mask(inside, v, last) : 0;
    for (int k = 0; k < 4; ++k)
      m.key[k] = hint.keyId ? _mm512_mask_cmpeq_epi8_mask(inside, v, _mm512_set1_epi8(hint.key[k])) : 0;
  }
}

// Bit i of the result is bit i-k (Prev) or i+k (Next) of the run, for k from
// 1 to 63, from the masks of this word and the one before or after it.
inline std::uint64_t Prev(std::uint64_t here, std::uint64_t before, unsigned k) {
  return (here << k) | (before >> (64 - k));
}
inline std::uint64_t Next(std::uint64_t here, std::uint64_t after, unsigned k) {
  return (here >> k) | (after << (64 - k));
}

// The bits j of a word of special bytes (commas and line feeds) that are
// line feeds when the word begins `phase` specials after a line feed: two
// commas, then the line feed.
constexpr std::uint64_t LineFeedPattern(unsigned phase) {
  std::uint64_t bits = 0;
  for (unsigned j = 0; j < 64; ++j)
    if ((j + phase) % 3 == 2) bits |= std::uint64_t{1} << j;
  return bits;
}
constexpr std::uint64_t LineFeedPatterns[3] = {LineFeedPattern(0), LineFeedPattern(1), LineFeedPattern(2)};
// The first commas of the lines among all commas: every other one.
constexpr std::uint64_t FirstCommaPatterns[2] = {0x5555555555555555ull, 0xAAAAAAAAAAAAAAAAull};

}  // namespace

__attribute__((target("bmi2,popcnt"))) bool ClassifyWrittenLines(const char* data, std::size_t size,
                                                                 const LineHints& hints, LineEvents& events) {
  const std::size_t words = (size + 63) / 64;
  events.fullPath.resize(words);
  events.candidates.resize(words);
  const bool ends = !hints.nameEnds.empty();
  const bool begins = !ends && !hints.nameBegins.empty();
  const std::string_view hint = ends ? hints.nameEnds : hints.nameBegins;
  const unsigned hintSize = static_cast<unsigned>(hint.size());
  HintChars chars;
  if (!hint.empty()) {
    chars.first = hint.front();
    chars.last = hint.back();
    chars.any = true;
  }
  if (hints.keyId.size() == 4) {
    for (int k = 0; k < 4; ++k) chars.key[k] = hints.keyId[static_cast<std::size_t>(k)];
    chars.keyId = true;
  }
  events.otherKeyIdAt = chars.keyId ? size : 0;
  const bool wide = HasAvx512();
  // Written only here: the masks being read are not among them.
  std::uint64_t* __restrict fullPath = events.fullPath.data();
  std::uint64_t* __restrict candidates = events.candidates.data();

  // batch[0] is the word before the batch, batch[1..] its words and the one
  // after them.
  Word batch[BatchWords + 2] = {};
  batch[0].lf = std::uint64_t{1} << 63;  // the line feed that ends the line before the run
  unsigned specials = 0;                 // specials since the start, modulo 3
  unsigned commas = 0;                   // commas since the start, modulo 2
  std::size_t quotes = 0, lines = 0;
  // The first line opens with its quote; every later one by the rule on
  // line feeds.
  std::uint64_t wrong = size > 0 && data[0] == '"' ? 0 : 1;
  for (std::size_t start = 0; start < words; start += BatchWords) {
    const std::size_t count = std::min(BatchWords, words - start);
    // This batch's words and the one after it, as far as the run goes.
    const std::size_t load = std::min(count + 1, words - start);
    const std::size_t lastBytes = start + load == words ? size - (words - 1) * 64 : 64;
    (wide ? Masks512 : Masks256)(data + start * 64, load, lastBytes, chars, batch + 1);
    if (load == count) batch[count + 1] = Word{};
    // The opening quote of the line after the run, just after its last byte.
    if (start + count == words) {
      const std::size_t at = size - (words - 1) * 64;
      if (at < 64)
        batch[count].quote |= std::uint64_t{1} << at;
      else
        batch[count + 1].quote |= 1;
    }
    for (std::size_t i = 1; i <= count; ++i) {
      const Word& before = batch[i - 1];
      const Word& here = batch[i];
      const Word& after = batch[i + 1];
      const std::uint64_t q = here.quote, c = here.comma, n = here.lf, r = here.cr;
      if (chars.keyId) {
        // After each line start: the four characters, then '",'.
        std::uint64_t starts = Prev(n, before.lf, 1);
        if (start + i == words && size % 64 != 0) starts &= (std::uint64_t{1} << (size % 64)) - 1;
        const std::uint64_t other =
            starts & ~(Next(here.key[0], after.key[0], 1) & Next(here.key[1], after.key[1], 2) &
                       Next(here.key[2], after.key[2], 3) & Next(here.key[3], after.key[3], 4) &
                       Next(q, after.quote, 5) & Next(c, after.comma, 6));
        if (other && events.otherKeyIdAt == size)
          events.otherKeyIdAt = (start + i - 1) * 64 + static_cast<std::size_t>(__builtin_ctzll(other));
      }
      const std::uint64_t quoteAfter = Next(q, after.quote, 1);
      // A comma only between quotes, never next but one to another comma,
      // to the opening quote of the line or to the CR: each field has its
      // own quotes.
      wrong |= c & ~(Prev(q, before.quote, 1) & quoteAfter);
      wrong |= c & (Next(c, after.comma, 2) | Prev(n, before.lf, 2) | Next(r, after.cr, 2));
      // A line feed only after quote and CR and before the next opening
      // quote; a CR only before a line feed.
      wrong |= n & ~(Prev(r, before.cr, 1) & Prev(q, before.quote, 2) & quoteAfter);
      wrong |= r & ~Next(n, after.lf, 1);
      // Each line has its opening and closing quote and two around each
      // comma, six in all that the rules above keep apart; six quotes a line
      // leave none inside a field.
      quotes += static_cast<std::size_t>(__builtin_popcountll(q));
      lines += static_cast<std::size_t>(__builtin_popcountll(n));
      // Exactly two commas between line feeds.
      const std::uint64_t special = c | n;
      const unsigned count3 = static_cast<unsigned>(__builtin_popcountll(special));
      const std::uint64_t used = count3 == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count3) - 1;
      wrong |= (_pext_u64(n, special) ^ LineFeedPatterns[specials]) & used;
      specials = (specials + count3) % 3;

      const std::uint64_t firstComma = _pdep_u64(FirstCommaPatterns[commas], c);
      commas = (commas + static_cast<unsigned>(__builtin_popcountll(c))) & 1;
      // A path field of the one mark character: '"' mark '","' after the
      // first comma.
      const std::uint64_t marked = firstComma & Next(here.mark, after.mark, 2) & Next(c, after.comma, 4);
      const std::size_t w = start + i - 1;
      fullPath[w] = firstComma & ~marked;

      std::uint64_t lineCandidates;
      if (ends) {
        // The name's last character stands before '"' CR LF, its first one
        // hintSize - 1 places before that.
        lineCandidates = n & Prev(here.last, before.last, 3);
        if (hintSize + 2 < 64) lineCandidates &= Prev(here.first, before.first, hintSize + 2);
      } else if (begins) {
        lineCandidates = c & ~firstComma & Next(here.first, after.first, 2);
        if (hintSize + 1 < 64) lineCandidates &= Next(here.last, after.last, hintSize + 1);
      } else {
        lineCandidates = n;
      }
      candidates[w] = lineCandidates;
    }
    batch[0] = batch[count];
  }
  // The quote after the run's last byte was counted with the others.
  return wrong == 0 && specials == 0 && quotes == 6 * lines + (size % 64 != 0 ? 1 : 0);
}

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
// not one of the characters every line holds, so that they are rare in a
// data file (among its first AnchorReach characters).
constexpr std::size_t AnchorReach = 192;
struct Anchors {
  char first = 0, second = 0;
  std::size_t firstAt = 0, secondAt = 0;
  bool any = false, ignoreCase = false;
};

Anchors AnchorsOf(std::string_view literal, bool ignoreCase) {
  Anchors anchors;
  if (literal.empty()) return anchors;
  auto common = [](char c) { return c == '"' || c == ',' || c == '\r' || c == '\n'; };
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
    for (std::uint64_t bits = m.literal; bits; bits &= bits - 1) {
      const std::size_t place = word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
      if (place + literal.size() > size || !LiteralAt(data + place, literal, ignoreCase)) continue;
      if (++found > limit) return false;
      at.push_back(place);
    }
    return true;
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

// Every word of the run through the check; no byte outside the run is read.
__attribute__((target("avx2,bmi2,popcnt"))) bool Scan256(const Anchors& anchors, std::string_view keyId,
                                                         RunCheck& check) {
  const char* data = check.data;
  const std::size_t size = check.size;
  const std::size_t words = (size + 63) / 64;
  const std::size_t reach =
      64 + std::max<std::size_t>(5, anchors.any ? std::max(anchors.firstAt, anchors.secondAt) : 0);
  // The bytes from two before the word on, with zeros outside the run.
  alignas(32) char edge[2 + 64 + AnchorReach];
  for (std::size_t w = 0; w < words; ++w) {
    const std::size_t at = w * 64;
    const char* p = data + at;
    if (at < 2 || size - at < reach) {
      for (std::size_t k = 0; k < 2 + reach; ++k) {
        const std::size_t from = at + k;  // the byte at - 2 + k
        edge[k] = from >= 2 && from - 2 < size ? data[from - 2] : 0;
      }
      p = edge + 2;
    }
    Shape m;
    const std::uint64_t q = Equal256At(p, '"'), n = Equal256At(p, '\n');
    const std::uint64_t qAfter1 = Equal256At(p + 1, '"'), qAfter2 = Equal256At(p + 2, '"');
    m.quote = q;
    m.lineStart = q & Equal256At(p - 1, '\n');
    m.comma = q & Equal256At(p + 1, ',') & qAfter2;
    m.close = q & Equal256At(p + 1, '\r') & Equal256At(p + 2, '\n');
    m.lf = n;
    m.lfWritten = n & Equal256At(p - 1, '\r') & Equal256At(p - 2, '"') & qAfter1;
    m.literal = anchors.any ? Either256At(p + anchors.firstAt, anchors.first, anchors.ignoreCase) &
                                  Either256At(p + anchors.secondAt, anchors.second, anchors.ignoreCase)
                            : 0;
    m.keyId = 0;
    if (check.keyed)
      m.keyId = Equal256At(p + 1, keyId[0]) & Equal256At(p + 2, keyId[1]) & Equal256At(p + 3, keyId[2]) &
                Equal256At(p + 4, keyId[3]) & Equal256At(p + 5, '"');
    if (!check.Word(m, w)) return false;
  }
  return true;
}

// The lanes of a word at `at` whose byte at offset `offset` lies in the run.
inline std::uint64_t Lanes(std::size_t at, std::ptrdiff_t offset, std::size_t size) {
  const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(at) + offset;  // the byte of lane 0
  const std::ptrdiff_t have = static_cast<std::ptrdiff_t>(size) - first;  // lanes before the run's end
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
LiteralLines FindInWrittenLines(const char* data, std::size_t size, std::string_view literal, bool ignoreCase,
                                std::size_t limit, std::vector<std::size_t>& at, std::string_view keyId,
                                std::size_t* otherKeyIdAt) {
  if (size == 0) return LiteralLines::Found;
  const Anchors anchors = AnchorsOf(literal, ignoreCase);
  const bool keyed = keyId.size() == 4 && otherKeyIdAt;
  RunCheck check{data, size, literal, ignoreCase, limit, at, keyed, size};
  if (!(HasAvx512() ? Scan512 : Scan256)(anchors, keyId, check)) return LiteralLines::TooMany;
  if (otherKeyIdAt) *otherKeyIdAt = check.otherKeyIdAt;
  return check.wrong == 0 && check.quotes % 6 == 0 ? LiteralLines::Found : LiteralLines::NotWritten;
}

#else

bool CanClassifyLines() { return false; }

bool ClassifyWrittenLines(const char*, std::size_t, const LineHints&, LineEvents&) { return false; }

LiteralLines FindInWrittenLines(const char*, std::size_t, std::string_view, bool, std::size_t,
                                std::vector<std::size_t>&, std::string_view, std::size_t*) {
  return LiteralLines::NotWritten;
}

#endif

}  // namespace catalogue
