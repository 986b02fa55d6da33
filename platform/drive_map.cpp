/*
 * Turns the drive setting's text into a table from upper-case letter to folder path. DriveLetters
 * fetches the text and passes it to ParseDriveMap, which takes it pair by pair and turns to
 * DefaultDriveFolder when no pair gave C. The work is on strings alone: a folder is neither made
 * nor checked here.
 */
#include "platform/drive_map.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <vector>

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
  // With "<=", an empty text still gives one empty piece, which has no "=" and is skipped; start
  // then becomes size + 1 and ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string pair = Trim(text.substr(start, end - start));
    start = end + 1;

    std::size_t equals = pair.find('=');
    if (equals == std::string::npos) continue;
    std::string letter = Trim(pair.substr(0, equals));
    // The split is at the first "=", so a folder may hold one itself: "d = /a=b/" gives D the
    // folder "/a=b".
    std::string folder = Trim(pair.substr(equals + 1));
    if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])) || folder.empty())
      continue;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // A later pair for the same letter wins: "c=/a;C=/b" leaves C at "/b".
    drives[static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])))] = folder;
  }
  // C is always there: the probe for drives starts at C, so a map without it
  // would leave every other letter unreachable.
  if (drives.find('C') == drives.end()) drives['C'] = DefaultDriveFolder();
  return drives;
}

std::map<char, std::string> DriveLetters(const Settings& settings) {
  return ParseDriveMap(settings.get(Setting::DriveLetters).value_or(""));
}

std::string DefaultDriveFolder() {
  std::string home;
  if (const char* value = std::getenv("HOME"); value && *value) home = value;
  if (home.empty()) {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir)
      home = found->pw_dir;
  }
  if (home.empty()) {
    std::error_code ignored;
    home = std::filesystem::current_path(ignored).string();
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // A home of "/" counts as empty here, so that the result is "/reelkeep-restore" and not
  // "//reelkeep-restore".
  return (home == "/" ? "" : home) + "/reelkeep-restore";
}

}  // namespace platform
