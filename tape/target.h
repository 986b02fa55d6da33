// Where a DOS target of a restore command is on this machine, and the one
// way a restore reaches it.
//
// The drive letter is looked up in the drive setting RK_DRIVES (pairs
// LETTER=FOLDER separated by ";"; C: is ~/reelkeep-restore unless the
// setting maps it); without a letter the current drive is meant: the drive
// whose folder holds the current directory (the longest such folder). A path
// that does not begin with "\" is taken from the current directory when its
// drive is the current one, otherwise from the drive's root. "/" separates
// parts as "\" does. "." stays and ".." goes up, but a ".." that would climb
// above the drive's folder is refused.
//
// Each part of the path is matched against the folders that exist: the exact
// name first, then a name equal to it without regard to case (D:\DOS\ is
// /mnt/d/dos when that folder exists). Parts that do not exist yet are made
// under the name the caller prefers for them (the real name of the source
// folder when the target path is the source path itself, as when restoring
// to where the data came from), otherwise as written. A symbolic link on
// the way is refused, never followed.
//
// Everything a restore writes is reached through DriveFolder::openFolder:
// beneath a descriptor of the drive's folder, never through a symbolic link
// and never above that folder. Where the kernel has openat2, the folder is
// opened in one call with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS; elsewhere
// (and to make missing folders) the path is walked one part at a time with
// O_NOFOLLOW | O_DIRECTORY.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tape {

struct DosTarget {
  std::string drive;               // the drive's folder on this machine
  std::vector<std::string> parts;  // the target folder below it, as on disk or as to be made
  std::string fileName;            // the file name written after the folder, if any (as written)
};

// `preferred` gives, for the first parts of the target path, the names to
// make them under when they do not exist, and the names of the other members
// of the same folder of the volume: an existing folder of one of those names
// is where that other member goes, so it is never taken for this part
// without regard to case ("docs" is not the folder of "Docs" when the
// volume holds both). With `mayNameFile`, a last part that does not end in
// "\" and is not an existing folder is the file name.
struct PreferredPart {
  std::string name;
  std::vector<std::string> others;
};
bool ResolveDosTarget(const std::string& target, const std::map<char, std::string>& drives,
                      const std::vector<PreferredPart>& preferred, bool mayNameFile, DosTarget& resolved,
                      std::string& error);

// A drive's folder, held open; every path below it is reached from here.
class DriveFolder {
 public:
  // Opens the folder, making it when it is missing. Returns nullopt with
  // `error` set when it cannot be opened.
  static std::optional<DriveFolder> Open(const std::string& folder, std::string& error);
  DriveFolder(DriveFolder&& other) noexcept;
  DriveFolder& operator=(DriveFolder&&) = delete;
  ~DriveFolder();

  // Opens the folder made of the first `count` parts (each one name: not
  // empty, not "." or "..", without "/"), beneath the drive's folder. With
  // `make`, missing folders are made (mode 0700) and the number of parts of
  // each folder made is added to `made`. Returns a descriptor to close, or
  // -1 with `error` naming the path and the reason (a symbolic link on the
  // way is one).
  int openFolder(const std::vector<std::string>& parts, std::size_t count, bool make, std::string& error,
                 std::vector<std::size_t>* made = nullptr) const;

  // The path below the drive's folder as it is shown in messages.
  std::string shown(const std::vector<std::string>& parts, std::size_t count) const;
  const std::string& path() const { return path_; }

 private:
  DriveFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int walk(const std::vector<std::string>& parts, std::size_t count, bool make, std::string& error,
           std::vector<std::size_t>* made) const;

  int fd_;
  std::string path_;
};

// Which way DriveFolder::openFolder resolves a path. Automatic uses openat2
// when the running kernel has it (checked once, at the first use);
// ComponentWalk always walks part by part, as on a kernel without it (for
// tests of that way).
enum class ResolveWay { Automatic, ComponentWalk };
void SetResolveWay(ResolveWay way);
// True when openat2 is there and used.
bool UsingOpenat2();

}  // namespace tape
