// The making of a name index segment's body from its lines, shared by
// name_index.cpp and name_index_build.cpp (no other user).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "catalogue/store/name_index.h"

namespace catalogue::name_index::detail {

// A record line of a segment as its body is made of it: 12 bytes, no name
// kept once its keys are taken.
struct SortedEntry {
  std::uint32_t word = 0;  // its entry word: (check8 << 24) | offset24
  std::uint32_t guideHigh = 0, guideLow = 0;  // GuideKey(name)
  std::uint64_t guide() const { return std::uint64_t{guideHigh} << 32 | guideLow; }
};

// The entry of a line of the file name `name` whose line starts `offset`
// bytes from its segment's `from` (below 2^24).
inline SortedEntry EntryOf(std::string_view name, std::uint32_t offset) {
  const std::uint64_t guide = GuideKey(name);
  return {(NameKey(name) >> 24) << 24 | (offset & 0xffffffu), static_cast<std::uint32_t>(guide >> 32),
          static_cast<std::uint32_t>(guide)};
}

// The body of a segment over `data` of `entries`, given in line order:
// they are sorted here, in place, by guide key, those of one guide key
// left in line order.
BuiltSegment MakeSegment(Range data, std::vector<SortedEntry>& entries);

}  // namespace catalogue::name_index::detail
