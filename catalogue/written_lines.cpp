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

#else

bool CanClassifyLines() { return false; }

bool ClassifyWrittenLines(const char*, std::size_t, const LineHints&, LineEvents&) { return false; }

#endif

}  // namespace catalogue
