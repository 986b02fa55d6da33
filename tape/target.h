// Where a DOS target of a restore command is on this machine.
//
// The drive letter is looked up in the drive setting RK_DRIVES (pairs
// LETTER=FOLDER separated by ";", default "C=/"); without a letter the
// current drive is meant: the drive whose folder holds the current directory
// (the longest such folder). A path that does not begin with "\" is taken
// from the current directory when its drive is the current one, otherwise
// from the drive's root; ".." goes up, never above the drive's folder. "/"
// separates parts as "\" does.
//
// Each part of the path is matched against the folders that exist: the exact
// name first, then a name equal to it without regard to case (D:\DOS\ is
// /mnt/d/dos when that folder exists). Parts that do not exist yet are made
// under the name the caller prefers for them (the real name of the source
// folder when the target path is the source path itself, as when restoring
// to where the data came from), otherwise as written.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tape {

struct DosTarget {
  std::string folder;    // the folder on this machine
  std::string fileName;  // the file name written after the folder, if any (as written)
};

// `preferred` gives, for the first parts of the target path, the names to
// make them under when they do not exist. With `mayNameFile`, a last part
// that does not end in "\" and is not an existing folder is the file name.
bool ResolveDosTarget(const std::string& target, const std::map<char, std::string>& drives,
                      const std::vector<std::string>& preferred, bool mayNameFile, DosTarget& resolved,
                      std::string& error);

// The name of an existing entry in `folder` equal to `name` without regard
// to case (an exact match first), or nullopt.
std::optional<std::string> FindCaseless(const std::string& folder, const std::string& name);

}  // namespace tape
