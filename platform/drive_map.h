// DOS drive letters mapped onto directories, as given by one setting:
// pairs LETTER=FOLDER separated by ";" ("C=/;D=/home/me/restore").
#pragma once

#include <map>
#include <string>

#include "platform/settings.h"

namespace platform {

// The folder of each drive letter (upper case). Blanks around a pair are
// ignored, a trailing "/" is dropped from a folder (except "/" itself), and
// pairs that are not a letter, "=" and a folder are skipped. C is
// DefaultDriveFolder() unless the text maps it, so an empty text gives
// {'C', DefaultDriveFolder()}: a restore lands in a folder of its own, never
// over the system's files, unless the setting says so ("C=/").
std::map<char, std::string> ParseDriveMap(const std::string& text);

// The drive letters the settings give (Setting::DriveLetters, RK_DRIVES).
std::map<char, std::string> DriveLetters(const Settings& settings);

// The folder of drive C: when the setting does not map it: reelkeep-restore
// in the user's home ($HOME, else the home of the user's account, else the
// current directory). It is made when it is first needed.
std::string DefaultDriveFolder();

}  // namespace platform
