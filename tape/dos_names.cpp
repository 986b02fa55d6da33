#include "tape/dos_names.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace tape {
namespace {

bool IsDosCharacter(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("$%'-_@~`!(){}^#&").find(static_cast<char>(c)) != std::string_view::npos;
}

// The base or extension part of an alias: upper case, blanks and dots
// dropped, anything else DOS does not allow replaced by "_".
std::string AliasPart(std::string_view text) {
  std::string part;
  for (std::size_t i = 0; i < text.size(); ++i) {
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
  std::sort(order.begin(), order.end(),
            [&names](std::size_t a, std::size_t b) { return names[a] < names[b]; });

  std::unordered_set<std::string> taken;
  taken.reserve(names.size() * 2);
  std::vector<bool> done(names.size(), false);
  // Step 1: names that are DOS names already.
  for (std::size_t i : order) {
    if (IsDosName(names[i])) {
      shown[i] = std::string(names[i]);
      taken.insert(shown[i]);
      done[i] = true;
    }
  }
  // Step 2: names that are DOS names once upper-cased.
  for (std::size_t i : order) {
    if (done[i]) continue;
    std::string upper = UpperAscii(names[i]);
    if (IsDosName(upper) && taken.insert(upper).second) {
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
  std::unordered_map<std::string, unsigned long> nextNumber;
  for (std::size_t i : order) {
    if (done[i]) continue;
    std::string_view name = names[i];
    name.remove_prefix(std::min(name.find_first_not_of('.'), name.size()));
    std::size_t dot = name.rfind('.');
    std::string base = AliasPart(dot == std::string_view::npos ? name : name.substr(0, dot));
    std::string ext = dot == std::string_view::npos ? std::string() : AliasPart(name.substr(dot + 1));
    if (base.empty()) base = "_";
    if (ext.size() > 3) ext.resize(3);
    if (!ext.empty()) ext.insert(ext.begin(), '.');
    unsigned long& number = nextNumber.try_emplace(base.substr(0, 6) + ext, 1).first->second;
    for (;; ++number) {
      std::string tail = "~" + std::to_string(number);
      std::string candidate = base.substr(0, tail.size() < 8 ? 8 - tail.size() : 0) + tail + ext;
      if (taken.insert(candidate).second) {
        shown[i] = std::move(candidate);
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
