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

bool PieceScan::OfferWritten(std::size_t lineStart, std::size_t lineEnd) {
  if (only_) {
    // Lines come in file order: the candidates before this one are passed.
    const std::uint64_t offset = dataAt_ + lineStart;
    while (only_ != onlyEnd_ && *only_ < offset) ++only_;
    if (only_ == onlyEnd_ || *only_ != offset) return true;
  }
  Fields f;
  ReadProvenWrittenLine(data_ + lineStart, data_ + lineEnd - 1, f);
  const std::string_view path = path_->View();
  if (!matcher_.FitsBesidesPath(path, f.name)) return true;
  return Hand(lineStart, lineEnd, f, path);
}


}  // namespace catalogue::scan
