#include "platform/terminal/terminfo.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform::terminal {

namespace {

constexpr int LegacyMagic = 0432;     // numbers are 16 bits
constexpr int ExtendedMagic = 01036;  // numbers are 32 bits
constexpr int MaxColoursIndex = 13;   // max_colors among the numeric capabilities

int Short(const std::string& bytes, std::size_t at) {
  int value = static_cast<std::uint8_t>(bytes[at]) | (static_cast<std::uint8_t>(bytes[at + 1]) << 8);
  return value >= 0x8000 ? value - 0x10000 : value;
}

std::vector<std::string> SearchDirectories() {
  std::vector<std::string> dirs;
  if (const char* dir = std::getenv("TERMINFO")) dirs.emplace_back(dir);
  if (const char* home = std::getenv("HOME")) dirs.push_back(std::string(home) + "/.terminfo");
  if (const char* list = std::getenv("TERMINFO_DIRS")) {
    std::istringstream in(list);
    std::string dir;
    while (std::getline(in, dir, ':'))
      if (!dir.empty()) dirs.push_back(dir);
  }
  for (const char* dir : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) dirs.emplace_back(dir);
  return dirs;
}

}  // namespace

int TerminfoColoursFromEntry(const std::string& entry) {
  if (entry.size() < 12) return -1;
  int magic = Short(entry, 0);
  if (magic != LegacyMagic && magic != ExtendedMagic) return -1;
  int namesSize = Short(entry, 2), boolCount = Short(entry, 4), numCount = Short(entry, 6);
  if (namesSize < 0 || boolCount < 0 || numCount <= MaxColoursIndex) return -1;
  std::size_t at = 12 + static_cast<std::size_t>(namesSize) + static_cast<std::size_t>(boolCount);
  if (at % 2 != 0) ++at;  // numbers start on an even offset
  std::size_t width = magic == ExtendedMagic ? 4 : 2;
  at += MaxColoursIndex * width;
  if (at + width > entry.size()) return -1;
  if (width == 2) return Short(entry, at);
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(entry[at + i])) << (8 * i);
  return static_cast<std::int32_t>(value);
}

int TerminfoColours(const std::string& term) {
  if (term.empty() || term.find('/') != std::string::npos) return -1;
  char hex[3];
  static const char* digits = "0123456789abcdef";
  hex[0] = digits[(static_cast<unsigned char>(term[0]) >> 4) & 15];
  hex[1] = digits[static_cast<unsigned char>(term[0]) & 15];
  hex[2] = 0;
  for (const std::string& dir : SearchDirectories()) {
    for (const std::string& sub : {std::string(1, term[0]), std::string(hex)}) {
      std::ifstream in(dir + "/" + sub + "/" + term, std::ios::binary);
      if (!in) continue;
      std::ostringstream bytes;
      bytes << in.rdbuf();
      return TerminfoColoursFromEntry(bytes.str());
    }
  }
  return -1;
}

}  // namespace platform::terminal
