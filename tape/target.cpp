#include "tape/target.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "tape/dos_names.h"

namespace tape {
namespace {

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// DOS takes "/" for "\" in a path as well. Both end a part here, so that
// no part can hold a "/" that would climb past the checks on "..".
constexpr const char* Separators = "\\/";
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsFolder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// True when `folder` is `path` or one of its parents.
bool Holds(const std::string& folder, const std::string& path) {
  if (folder == "/") return true;
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

}  // namespace

std::optional<std::string> FindCaseless(const std::string& folder, const std::string& name) {
  struct stat info;
  if (::lstat(Join(folder, name).c_str(), &info) == 0) return name;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  const std::string wanted = UpperAscii(name);
  std::vector<std::string> matches;
  while (dirent* item = ::readdir(dir))
    if (UpperAscii(item->d_name) == wanted) matches.emplace_back(item->d_name);
  ::closedir(dir);
  if (matches.empty()) return std::nullopt;
  return *std::min_element(matches.begin(), matches.end());
}

bool ResolveDosTarget(const std::string& target, const std::map<char, std::string>& drives,
                      const std::vector<std::string>& preferred, bool mayNameFile, DosTarget& resolved,
                      std::string& error) {
  std::error_code failure;
  const std::string here = std::filesystem::current_path(failure).string();

  // The drive and where on it the path starts.
  std::string rest = target;
  char letter = 0;
  if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
    rest.erase(0, 2);
  }
  // The current drive holds the current directory; when none does, it is
  // the first drive at its root, as on the suite's own drives.
  std::map<char, std::string> folders;
  for (const auto& [drive, folder] : drives) {
    std::error_code ignored;
    std::string real = std::filesystem::weakly_canonical(std::filesystem::absolute(folder), ignored).string();
    if (ignored || real.empty()) real = folder;
    while (real.size() > 1 && real.back() == '/') real.pop_back();
    folders[drive] = real;
  }
  char current = 0;
  std::size_t longest = 0;
  for (const auto& [drive, folder] : folders) {
    if (Holds(folder, here) && (current == 0 || folder.size() > longest)) {
      current = drive;
      longest = folder.size();
    }
  }
  const bool hereOnDrive = current != 0;
  if (!hereOnDrive && !folders.empty()) current = folders.begin()->first;
  if (letter == 0) letter = current;
  auto drive = folders.find(letter);
  if (drive == folders.end()) {
    error = std::string("drive ") + (letter ? letter : '?') + ": is not set up (RK_DRIVES)";
    return false;
  }
  const std::string root = drive->second;
  std::vector<std::string> found;  // the parts below the drive's folder, as they are on disk
  if (rest.empty() || !IsSeparator(rest[0])) {
    if (letter == current && hereOnDrive) {
      std::string below = here.substr(root == "/" ? 1 : root.size());
      for (const auto& part : std::filesystem::path(below))
        if (!part.empty() && part != "/") found.push_back(part.string());
    }
  }

  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= rest.size()) {
    std::size_t end = rest.find_first_of(Separators, at);
    if (end == std::string::npos) end = rest.size();
    parts.push_back(rest.substr(at, end - at));
    at = end + 1;
  }
  std::string fileName;
  if (mayNameFile && !parts.empty() && !parts.back().empty()) {
    fileName = parts.back();
    parts.pop_back();
  }
  while (!parts.empty() && parts.back().empty()) parts.pop_back();

  std::string folder = root;
  for (const std::string& part : found) folder = Join(folder, part);
  bool making = false;
  std::size_t index = 0;
  for (const std::string& part : parts) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!found.empty()) found.pop_back();
      folder = root;
      for (const std::string& kept : found) folder = Join(folder, kept);
      making = !IsFolder(folder);
      index = found.size();
      continue;
    }
    const std::string wanted = index < preferred.size() ? preferred[index] : part;
    std::optional<std::string> existing;
    if (!making) {
      existing = FindCaseless(folder, wanted);
      if (!existing && wanted != part) existing = FindCaseless(folder, part);
    }
    found.push_back(existing ? *existing : wanted);
    making = !existing;
    folder = Join(folder, found.back());
    ++index;
  }
  // A last part that names an existing folder is that folder.
  if (!fileName.empty() && !making) {
    std::optional<std::string> existing = FindCaseless(folder, fileName);
    if (existing && IsFolder(Join(folder, *existing))) {
      folder = Join(folder, *existing);
      fileName.clear();
    }
  }
  resolved.folder = folder;
  resolved.fileName = fileName;
  return true;
}

}  // namespace tape
