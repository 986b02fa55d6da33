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
// The target is taken apart once (ParseDosTarget), its drive found and
// opened once (DriveFolder::ForTarget), and its folders resolved through
// that drive (DriveFolder::resolve).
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

// A target as the command writes it ("D:\DOS\", "C:\WORK\BUDGET.WK1",
// "..\OLD\"), taken apart at "\" and "/".
struct DosTarget {
  std::string text;                  // as written, for messages
  char letter = 0;                   // the drive letter in upper case; 0 for the current drive
  bool fromRoot = false;             // the path begins with "\" (or "/"): it starts at the drive's folder
  std::vector<std::string> written;  // the parts between separators, as written ("\DOS\" gives "", "DOS", "")
  std::string fileName;              // the file name after the folder, once TakeFileName took it
};
DosTarget ParseDosTarget(const std::string& text);

// For a target that may name a file: a last part that is not empty, "." or
// ".." is the file name (unless resolve finds it to be an existing folder).
void TakeFileName(DosTarget& target);

// The names of the folders of a target written from the drive's root and
// ending with a separator or a file name TakeFileName took ("\DOS\UTIL\",
// and "\DOS\UTIL\X.COM" once X.COM is taken, give DOS, UTIL), as written;
// nullopt for a target written any other way.
std::optional<std::vector<std::string>> FoldersFromRoot(const DosTarget& target);

// Where the target is on the drive: its folder below the drive's folder, as
// on disk or as to be made, and the file name, if any.
struct ResolvedTarget {
  std::vector<std::string> parts;
  std::string fileName;
};

// `preferred` gives, for the first parts of the target path, the names to
// make them under when they do not exist, and the names of the other members
// of the same folder of the volume: an existing folder of one of those names
// is where that other member goes, so it is never taken for this part
// without regard to case ("docs" is not the folder of "Docs" when the
// volume holds both).
struct PreferredPart {
  std::string name;
  std::vector<std::string> others;
};

// A drive's folder, opened once; every path below it is reached from here.
class DriveFolder {
 public:
  // The drive of the target (its letter, else the current drive), opened
  // when its folder is there; a missing folder is made by make(). Returns
  // nullopt with `error` set when the drive is not set up.
  static std::optional<DriveFolder> ForTarget(const DosTarget& target, const std::map<char, std::string>& drives,
                                              std::string& error);
  DriveFolder(DriveFolder&& other) noexcept;
  DriveFolder& operator=(DriveFolder&&) = delete;
  ~DriveFolder();

  // Resolves the target's path below the drive's folder: each part matched
  // against the folders that exist, as the top of this file says. Returns
  // false with `error` set for a path that leads out of the drive or goes
  // through a symbolic link or a file. Reads, never makes anything.
  bool resolve(const DosTarget& target, const std::vector<PreferredPart>& preferred, ResolvedTarget& resolved,
               std::string& error) const;

  // Makes the drive's folder when it is missing and opens it. Returns false
  // with `error` set when it cannot be opened.
  bool make(std::string& error);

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
  DriveFolder(int fd, char letter, std::string path, std::optional<std::vector<std::string>> here)
      : fd_(fd), letter_(letter), path_(std::move(path)), here_(std::move(here)) {}
  int walk(const std::vector<std::string>& parts, std::size_t count, bool make, std::string& error,
           std::vector<std::size_t>* made) const;

  int fd_;  // -1 while the folder is not there
  char letter_;
  std::string path_;
  // The current directory's parts below the folder, when it is the current
  // drive and holds the current directory: where a path that does not
  // begin with "\" starts.
  std::optional<std::vector<std::string>> here_;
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
