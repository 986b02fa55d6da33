// DOS drive letters mapped onto directories, as given by one setting:
// pairs LETTER=FOLDER separated by ";" ("C=/;D=/home/me/restore").
#pragma once

#include <map>
#include <string>

namespace platform {

// The folder of each drive letter (upper case). Blanks around a pair are
// ignored, a trailing "/" is dropped from a folder (except "/" itself), and
// pairs that are not a letter, "=" and a folder are skipped. C is "/" unless
// the text maps it, so an empty text gives the default {'C', "/"}.
std::map<char, std::string> ParseDriveMap(const std::string& text);

}  // namespace platform
