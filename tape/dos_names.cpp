#include "tape/dos_names.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <unordered_map>

namespace tape {
namespace {

bool IsDosCharacter(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("$%'-_@~`!(){}^#&").find(static_cast<char>(c)) != std::string_view::npos;
}

// The base or extension part of an alias: upper case, blanks and dots
// dropped, anything else DOS does not allow replaced by "_"; no more than
// its first `most` characters, as no more of it is used.
std::string AliasPart(std::string_view text, std::size_t most) {
  std::string part;
  for (std::size_t i = 0; i < text.size() && part.size() < most; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '.') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c >= 0x80) {
      // One "_" for a whole UTF-8 sequence: skip its continuation bytes.
      while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
      part += '_';
      continue;
    }
    part += IsDosCharacter(c) ? static_cast<char>(c) : '_';
  }
  return part;
}

// Short names (a DOS name has at most twelve characters) with a number
// each, in an open-addressing table of fixed-size keys, so that a folder of
// many members costs no allocation for each name. A longer name, which only
// an alias number of eight digits or more makes, goes to a map of its own.
// It holds at most `count` names, so it is never more than half full.
class ShortNameTable {
 public:
  explicit ShortNameTable(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity < count * 2) capacity <<= 1;
    slots_.resize(capacity);
  }

  // The number of `name`, added as `number` when it is not there; `added`
  // tells which.
  unsigned long& Get(std::string_view name, unsigned long number, bool& added) {
    if (name.size() > kMost) {
      auto [at, fresh] = longer_.try_emplace(std::string(name), number);
      added = fresh;
      return at->second;
    }
    Slot key{};
    std::memcpy(key.bytes, name.data(), name.size());
    key.bytes[kMost] = static_cast<char>(name.size());
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = Hash(key) & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.bytes[kMost] == 0) {
        slot = key;
        slot.number = number;
        added = true;
        return slot.number;
      }
      if (std::memcmp(slot.bytes, key.bytes, sizeof key.bytes) == 0) {
        added = false;
        return slot.number;
      }
    }
  }
  // True when `name` was not there; it is there now.
  bool Insert(std::string_view name) {
    bool added = false;
    Get(name, 0, added);
    return added;
  }

 private:
  static constexpr std::size_t kMost = 15;
  struct Slot {
    char bytes[kMost + 1];  // the name, NULs after it, and its length last (0: an empty slot)
    unsigned long number;
  };
  static std::size_t Hash(const Slot& slot) {
    std::uint64_t a, b;
    std::memcpy(&a, slot.bytes, 8);
    std::memcpy(&b, slot.bytes + 8, 8);
    return static_cast<std::size_t>(Mix(a ^ Mix(b)));
  }
  // Every bit of the result depends on every bit of `k` (the names of a
  // folder often differ only in a few characters).
  static std::uint64_t Mix(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xFF51AFD7ED558CCDull;
    k ^= k >> 33;
    k *= 0xC4CEB9FE1A85EC53ull;
    return k ^ (k >> 33);
  }
  std::vector<Slot> slots_;
  std::unordered_map<std::string, unsigned long> longer_;
};

// A name or pattern as DOS kept it: eight characters of name and three of
// extension, padded with blanks, "*" expanded to "?" up to the end of its part.
std::string FixedEleven(std::string_view text) {
  std::string fixed(11, ' ');
  std::size_t dot = text.rfind('.');
  std::string_view base = dot == std::string_view::npos ? text : text.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  auto fill = [&fixed](std::string_view part, std::size_t at, std::size_t width) {
    for (std::size_t i = 0; i < part.size() && i < width; ++i) {
      if (part[i] == '*') {
        for (std::size_t j = i; j < width; ++j) fixed[at + j] = '?';
        return;
      }
      char c = part[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      fixed[at + i] = c;
    }
  };
  fill(base, 0, 8);
  fill(ext, 8, 3);
  return fixed;
}

}  // namespace

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

bool IsDosName(std::string_view name) {
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos) {
    std::string_view ext = name.substr(dot + 1);
    if (ext.empty() || ext.size() > 3 || ext.find('.') != std::string_view::npos) return false;
    for (unsigned char c : ext)
      if (!IsDosCharacter(c)) return false;
  }
  for (unsigned char c : base)
    if (!IsDosCharacter(c)) return false;
  return true;
}

std::vector<std::string> AssignDosNames(const std::vector<std::string_view>& names) {
  std::vector<std::string> shown(names.size());
  std::vector<std::size_t> order(names.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The volume reader hands the names of a folder over sorted already.
  if (!std::is_sorted(names.begin(), names.end()))
    std::sort(order.begin(), order.end(),
              [&names](std::size_t a, std::size_t b) { return names[a] < names[b]; });

  ShortNameTable taken(names.size());
  std::vector<bool> done(names.size(), false);
  // Step 1: names that are DOS names already.
  for (std::size_t i : order) {
    if (IsDosName(names[i])) {
      shown[i] = std::string(names[i]);
      taken.Insert(shown[i]);
      done[i] = true;
    }
  }
  // Step 2: names that are DOS names once upper-cased (no longer name is).
  for (std::size_t i : order) {
    if (done[i] || names[i].size() > 12) continue;
    std::string upper = UpperAscii(names[i]);
    if (IsDosName(upper) && taken.Insert(upper)) {
      shown[i] = std::move(upper);
      done[i] = true;
    }
  }
  // Step 3: aliases. A candidate depends only on the first six characters
  // of the base (no more fit beside "~" and a number) and the extension; for
  // each such pair the numbers below the one remembered are known to be
  // taken, so the search goes on from there (the same names as trying from 1
  // every time, without the quadratic cost of a folder of many long names
  // that begin alike, such as "Quarterly Report 1.xlsx" to "... 1000.xlsx").
  ShortNameTable nextNumber(names.size());
  std::string candidate;
  for (std::size_t i : order) {
    if (done[i]) continue;
    std::string_view name = names[i];
    name.remove_prefix(std::min(name.find_first_not_of('.'), name.size()));
    std::size_t dot = name.rfind('.');
    std::string base = AliasPart(dot == std::string_view::npos ? name : name.substr(0, dot), 8);
    std::string ext = dot == std::string_view::npos ? std::string() : AliasPart(name.substr(dot + 1), 3);
    if (base.empty()) base = "_";
    if (!ext.empty()) ext.insert(ext.begin(), '.');
    bool added = false;
    unsigned long& number = nextNumber.Get(base.substr(0, 6) + ext, 1, added);
    for (;; ++number) {
      char tail[24];
      tail[0] = '~';
      const std::size_t tailLength =
          static_cast<std::size_t>(std::to_chars(tail + 1, tail + sizeof tail, number).ptr - tail);
      candidate.assign(base, 0, tailLength < 8 ? 8 - tailLength : 0);
      candidate.append(tail, tailLength);
      candidate += ext;
      if (taken.Insert(candidate)) {
        shown[i] = candidate;
        break;
      }
    }
  }
  return shown;
}

bool MatchesDosPattern(std::string_view pattern, std::string_view name) {
  std::string p = FixedEleven(pattern);
  std::string n = FixedEleven(name);
  for (std::size_t i = 0; i < 11; ++i)
    if (p[i] != '?' && p[i] != n[i]) return false;
  return true;
}

}  // namespace tape
