#include "catalogue/scan/piece_scan.h"

#include <algorithm>
#include <cstring>

namespace catalogue::scan {

// The classified strategy: a run proven written in one pass that marks its
// full paths, line ends and the lines the hint allows; only those lines are
// looked at.
bool PieceScan::Bulk(std::size_t at, std::size_t& runEnd) {
  const bool written = plan_.classify && ClassifyWrittenLines(data_ + at, runEnd - at, hints_, events_);
  if (!written) return OneByOne(at, runEnd);
  int volume = -1;  // -1 either, else whether the run's volume is looked in
  if (hints_.keyId.size() == 4 && events_.otherKeyIdAt > 0) {
    runEnd = at + events_.otherKeyIdAt;
    volume = matcher_.wanted()->contains(std::string(hints_.keyId)) ? 1 : 0;
  }
  return Written(at, runEnd, volume);
}

// A run whose lines are all in the written form: only the lines with a full
// path and the lines that may hold a find are looked at, and a run of lines
// sharing a path that does not fit is passed over whole.
bool PieceScan::Written(std::size_t at, std::size_t to, int volume) {
  const char* data = data_;
  const char* limit = data + to;
  // The events of the bytes up to `to` (a run may end before the bytes
  // classified).
  const std::size_t words = (to - at + 63) / 64;
  const std::uint64_t lastWord =
      (to - at) % 64 ? (std::uint64_t{1} << ((to - at) % 64)) - 1 : ~std::uint64_t{0};
  WordEvents* events = events_.words.data();
  events[words - 1].fullPath &= lastWord;
  events[words - 1].candidates &= lastWord;
  events[words - 1].lineEnds &= lastWord;
  if (volume == 0) {
    // A run of a volume not looked in: only its last full path counts.
    for (std::size_t w = words; w-- > 0;) {
      if (const std::uint64_t full = events[w].fullPath) {
        const std::size_t quote = at + w * 64 + static_cast<std::size_t>(63 - __builtin_clzll(full));
        path_->SetPending(data + quote + 1, limit);
        break;
      }
    }
    return true;
  }
  if (only_) OnlyTheLines(at, to);
  bool fits = !plan_.pathQuery || matcher_.PathFits(path_->View());
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t full = events[w].fullPath;
    std::uint64_t candidates = events[w].candidates;
    for (;;) {
      const std::uint64_t nextFull = full & (~full + 1);
      // The candidates before the next full path share the path now kept.
      const std::uint64_t before = nextFull ? nextFull - 1 : ~std::uint64_t{0};
      if (fits) {
        for (std::uint64_t seg = candidates & before; seg; seg &= seg - 1) {
          const std::size_t pos = w * 64 + static_cast<std::size_t>(__builtin_ctzll(seg));
          if (!OfferWritten(at + LineStartOf(events, pos), at + LineEndOf(events, pos) + 1)) return false;
        }
      }
      candidates &= ~before;
      if (!nextFull) break;
      const std::size_t quote = at + w * 64 + static_cast<std::size_t>(__builtin_ctzll(nextFull));
      path_->SetPending(data + quote + 1, limit);
      if (plan_.pathQuery) fits = matcher_.PathFits(path_->View());
      full ^= nextFull;
    }
  }
  return true;
}

// Each line's mark as a possible find lies in the line, between its start
// and its line feed: only the marks of the lines that begin at one of the
// offsets given are kept. An offset that is no line's start keeps the mark
// of the line it falls in when the mark is after it, which reads one line
// more and finds nothing it should not.
void PieceScan::OnlyTheLines(std::size_t at, std::size_t to) {
  const std::size_t words = (to - at + 63) / 64;
  thread_local std::vector<std::uint64_t> keep;
  keep.assign(words, 0);
  WordEvents* events = events_.words.data();
  const std::uint64_t runAt = dataAt_ + at, runEnd = dataAt_ + to;
  for (const std::uint64_t* line = only_; line != onlyEnd_ && *line < runEnd; ++line) {
    if (*line < runAt) continue;
    std::size_t from = static_cast<std::size_t>(*line - runAt);
    // To its line feed, or to the run's end.
    std::size_t w = from / 64;
    std::uint64_t ends = events[w].lineEnds & (~std::uint64_t{0} << (from % 64));
    while (!ends && w + 1 < words) ends = events[++w].lineEnds;
    const std::size_t last = ends ? w * 64 + static_cast<std::size_t>(__builtin_ctzll(ends)) : to - at - 1;
    while (from <= last) {
      const std::size_t word = from / 64, low = from % 64;
      const std::size_t high = std::min<std::size_t>(63, low + (last - from));
      const std::uint64_t upTo = high == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (high + 1)) - 1;
      keep[word] |= upTo & (~std::uint64_t{0} << low);
      from = word * 64 + high + 1;
    }
  }
  for (std::size_t w = 0; w < words; ++w) events[w].candidates &= keep[w];
}

bool PieceScan::OfferWritten(std::size_t lineStart, std::size_t lineEnd) {
  Fields f;
  ReadProvenWrittenLine(data_ + lineStart, data_ + lineEnd - 1, f);
  const std::string_view path = path_->View();
  if (!matcher_.FitsBesidesPath(path, f.name)) return true;
  return Hand(lineStart, lineEnd, f, path);
}


}  // namespace catalogue::scan
