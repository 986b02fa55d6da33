#include "platform/drive_map.h"

#include <cctype>

namespace platform {

namespace {

std::string Trim(const std::string& text) {
  std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::map<char, std::string> ParseDriveMap(const std::string& text) {
  std::map<char, std::string> drives;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string pair = Trim(text.substr(start, end - start));
    start = end + 1;

    std::size_t equals = pair.find('=');
    if (equals == std::string::npos) continue;
    std::string letter = Trim(pair.substr(0, equals));
    std::string folder = Trim(pair.substr(equals + 1));
    if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])) || folder.empty())
      continue;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    drives[static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])))] = folder;
  }
  // C is always there: the probe for drives starts at C, so a map without it
  // would leave every other letter unreachable.
  drives.try_emplace('C', 1, '/');
  return drives;
}

}  // namespace platform
