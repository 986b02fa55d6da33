/*
 * Finds the folder that stands for the drive, turns its contents into a numbered list of volumes,
 * and judges the state of one volume at a time. The setting comes from the environment or the
 * configuration file, LoadTape lists the archives of that folder, and ReadTapeVolume then picks
 * one by its place in that list. Nothing is cached between calls: the setting and the folder are
 * read afresh each time. The configuration file and the label are both replaced through the same
 * write-and-rename helper. Failures come back as texts or empty optionals for the caller to
 * report.
 */
#include "tape/drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "platform/settings.h"
#include "platform/shared_names.h"
#include "tape/archive_io.h"

namespace tape {
namespace {

// A variable set to nothing counts as unset, so an empty XDG_CONFIG_HOME falls through to HOME.
std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// Writes a small text file through a temporary file in the same folder and
// a rename, so that a reader never sees half of it. The temporary file is
// made new, never opened through what is there: a link or a file another
// user left at its name is removed first, and if one comes back before the
// file is made, nothing is written and the name is told.
std::string WriteTextFile(const std::string& path, const std::string& text) {
  std::string temporary = path + ".new";
  int fd = CreateNewFile(temporary, 0644);
  if (fd < 0) return temporary + ": " + std::strerror(errno) + " (a file or link there is in the way)";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  int saved = errno;
  // The fsync comes before the rename, so the new name is not given to data still unwritten; "&&
  // ok" keeps an earlier write failure from being lost.
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    if (ok) saved = errno;
    ::unlink(temporary.c_str());
    return path + ": " + std::strerror(saved);
  }
  return "";
}

}  // namespace

int CreateNewFile(const std::string& path, mode_t mode) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags, mode);
  // One retry only: if the name is taken again after the unlink, O_EXCL makes the second open fail
  // rather than use what is there.
  if (fd < 0 && errno == EEXIST && ::unlink(path.c_str()) == 0) fd = ::open(path.c_str(), kFlags, mode);
  return fd;
}

std::string ConfigFilePath() {
  if (auto xdg = Environment("XDG_CONFIG_HOME")) return *xdg + "/reelkeep/tape.conf";
  if (auto home = Environment("HOME")) return *home + "/.config/reelkeep/tape.conf";
  return "";
}

std::optional<DriveSetting> CurrentDrive() {
  if (auto folder = platform::EnvironmentSettings().get(platform::Setting::TapeDrive))
    return DriveSetting{*folder, platform::SettingName(platform::Setting::TapeDrive)};
  std::string path = ConfigFilePath();
  if (path.empty()) return std::nullopt;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first line with a value wins. "drive=" is six characters, so "drive=/tapes" gives
    // "/tapes", and a bare "drive=" is passed over.
    if (line.rfind("drive=", 0) == 0 && line.size() > 6) return DriveSetting{line.substr(6), path};
  }
  return std::nullopt;
}

std::string SaveDriveFolder(const std::string& folder) {
  std::string path = ConfigFilePath();
  if (path.empty()) return "no place for the configuration file (set HOME or XDG_CONFIG_HOME)";
  std::error_code failure;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), failure);
  if (failure) return std::filesystem::path(path).parent_path().string() + ": " + failure.message();
  // The file is replaced whole, so any other line it held is gone afterwards.
  return WriteTextFile(path, "drive=" + folder + "\n");
}

std::optional<Tape> LoadTape(const std::string& folder, std::string& error) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    error = "No tape in drive: " + folder + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
  // them apart.
  errno = 0;
  while (dirent* item = ::readdir(dir)) {
    std::string name = item->d_name;
    if (name.empty() || name[0] == '.' || name == kLabelFile) continue;
    names.push_back(std::move(name));
  }
  bool failed = errno != 0;
  // Kept because closedir may change errno before the message is built.
  int saved = errno;
  ::closedir(dir);
  if (failed) {
    error = "Tape cannot be read: " + folder + ": " + std::strerror(saved);
    return std::nullopt;
  }
  // This order is the volume numbering, and it is by bytes: "b10.tar" comes before "b9.tar".
  std::sort(names.begin(), names.end());

  Tape tape;
  tape.folder = folder;
  for (const std::string& name : names) {
    std::string path = folder + "/" + name;
    struct stat info;
    // stat follows links, so a link to a regular file can be a volume, while a folder named like
    // an archive or a dangling link takes no number.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (HasArchiveName(name)) tape.volumes.push_back(path);
  }
  std::ifstream label(folder + "/" + kLabelFile);
  // With no label file the read fails and the label stays empty, which WrongTape accepts.
  std::getline(label, tape.label);
  if (!tape.label.empty() && tape.label.back() == '\r') tape.label.pop_back();
  return tape;
}

std::optional<Tape> LoadTapeInDrive(const std::optional<DriveSetting>& drive, std::string& error) {
  if (!drive) {
    error = kNoDriveMessage;
    return std::nullopt;
  }
  return LoadTape(drive->folder, error);
}

std::optional<Tape> LoadTapeInDrive(std::string& error) { return LoadTapeInDrive(CurrentDrive(), error); }

VolumeCheck ReadTapeVolume(const Tape& tape, int number, const std::string& passphrase, Volume& volume) {
  const std::size_t at = static_cast<std::size_t>(number - 1);
  // Number 1 is index 0; at() throws for 0 or a number past the last volume, so callers check the
  // range first.
  const std::string& path = tape.volumes.at(at);
  volume = Volume();
  // Volume 1 has no volume before it to continue, so it goes straight to the read.
  if (number > 1 && IsContinuationVolume(path)) return {VolumeState::Continuation, ""};
  std::string error;
  if (!ReadVolume(path, passphrase, volume, error)) return {VolumeState::Damaged, "cannot be read: " + error};
  if (volume.damage.empty()) return {};
  // Damage in volume 2 of 3 is excused only if volume 3 is a continuation; the last volume has no
  // such excuse. The damage text stays in the volume, so callers can still tell that it ended
  // early.
  if (at + 1 < tape.volumes.size() && IsContinuationVolume(tape.volumes[at + 1])) return {};
  return {VolumeState::Damaged, "cannot be read whole: " + volume.damage};
}

std::optional<std::string> WrongTape(const Tape& tape) {
  std::string asked = Environment(platform::AskedTapeIdVariable).value_or("");
  while (!asked.empty() && asked.back() == ' ') asked.pop_back();
  // An asked Tape ID of blanks alone is empty by now and counts as none.
  if (asked.empty() || tape.label.empty() || tape.label == asked) return std::nullopt;
  return "Tape " + tape.label + " is in the drive, not " + asked;
}

std::string WriteLabel(const std::string& folder, const std::string& label) {
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) return "No tape in drive: " + folder + ": " + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return "No tape in drive: " + folder + ": " + std::strerror(ENOTDIR);
  return WriteTextFile(folder + "/" + kLabelFile, label + "\n");
}

std::string PrintableAscii(const std::string& text) {
  std::string printable = text;
  for (char& c : printable) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) c = '?';
  }
  return printable;
}

}  // namespace tape

namespace tape {

void Say(std::ostream& err, const std::string& message) {
  err << "tape: " << PrintableAscii(message) << "\n";
}

}  // namespace tape
