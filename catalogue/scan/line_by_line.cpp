/*
 * Reads lines one at a time without needing proof of their form, offering each to the query's
 * tests until Offer returns false.
 */
#include "catalogue/scan/piece_scan.h"

#include <algorithm>
#include <cstring>

namespace catalogue::scan {

// Lines of any form, each taken apart by the list-form rules.
bool PieceScan::OneByOne(std::size_t at, std::size_t to) {
  const char* data = data_;
  Fields f;
  while (at < to) {
    const void* lf = std::memchr(data + at, '\n', to - at);
    const std::size_t lineEnd = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1 : to;
    std::string_view line(data + at, lineEnd - at);
    if (line.back() == '\n') line.remove_suffix(1);
    ReadFields(line, f);
    // A line with the mark leaves path_ alone, so path_ must already hold the path in force at
    // `at`.
    if (f.pathField != SamePathMark) path_->Set(f.pathField);
    if (!Offer(at, lineEnd, f)) return false;
    at = lineEnd;
  }
  return true;
}


}  // namespace catalogue::scan
