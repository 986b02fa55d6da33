// The making of a name index segment's body from its lines, shared by
// name_index.cpp and name_index_build.cpp (no other user).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "catalogue/store/name_index.h"

namespace catalogue::name_index::detail {

// A record line of a segment as its body is made of it.
struct SortedEntry {
  std::uint64_t guide = 0;  // GuideKey(name)
  std::string_view name;    // as the line has it (not folded)
  std::uint32_t offset = 0; // its line start from the segment's `from`
  std::uint32_t check = 0;  // the top 8 bits of NameKey(name)
};

// The entry of a line.
inline SortedEntry EntryOf(std::string_view name, std::uint32_t offset) {
  return {GuideKey(name), name, offset, NameKey(name) >> 24};
}

// The body of a segment over `data` of `entries`, in the byte order of
// their folded names (then by line start).
BuiltSegment MakeSegment(Range data, const std::vector<SortedEntry>& entries);

}  // namespace catalogue::name_index::detail
