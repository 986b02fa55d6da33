// The fields of one data record line as the scan takes them, and the path
// that holds for the line being read.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "catalogue/format/list_form.h"
#include "catalogue/format/written_lines.h"

namespace catalogue::scan {

// The three fields of one record line.
using Fields = WrittenFields;

// Any line, by the list-form rules, as DataReader reads it. `line` is
// without its line feed.
inline void ReadFields(std::string_view line, Fields& f) { ReadRecordFields(line, f); }

// Where the line holding byte `pos` of a run begins and where its line feed
// is, from the bits of the run's line feeds.
inline std::size_t LineStartOf(const WordEvents* events, std::size_t pos) {
  std::size_t w = pos / 64;
  std::uint64_t bits = events[w].lineEnds & ((std::uint64_t{1} << (pos % 64)) - 1);
  while (!bits) {
    if (w == 0) return 0;
    bits = events[--w].lineEnds;
  }
  return w * 64 + static_cast<std::size_t>(63 - __builtin_clzll(bits)) + 1;
}
inline std::size_t LineEndOf(const WordEvents* events, std::size_t pos) {
  std::size_t w = pos / 64;
  std::uint64_t bits = events[w].lineEnds & (~std::uint64_t{0} << (pos % 64));
  while (!bits) bits = events[++w].lineEnds;
  return w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
}

// The path that holds for the line being read: a full path field in the
// block being read (found by its first byte only, its end looked for when the
// path is needed) or a copy kept across blocks.
class CurrentPath {
 public:
  explicit CurrentPath(std::string path) : copy_(std::move(path)), view_(copy_) {}
  // A full path field read whole.
  void Set(std::string_view field) {
    view_ = field;
    pending_ = nullptr;
  }
  // A full path field known by its first byte; its closing quote comes
  // before `limit`.
  void SetPending(const char* field, const char* limit) {
    pending_ = field;
    limit_ = limit;
  }
  std::string_view View() {
    if (pending_) {
      const char* close =
          static_cast<const char*>(std::memchr(pending_, '"', static_cast<std::size_t>(limit_ - pending_)));
      view_ = std::string_view(pending_, static_cast<std::size_t>(close - pending_));
      pending_ = nullptr;
    }
    return view_;
  }
  // Before the block's bytes change: the path as a copy.
  void Keep() {
    std::string_view path = View();
    if (path.data() != copy_.data()) {
      copy_.assign(path);
      view_ = copy_;
    }
  }

 private:
  std::string copy_;
  std::string_view view_;
  const char* pending_ = nullptr;
  const char* limit_ = nullptr;
};

}  // namespace catalogue::scan
