// The switches of the search and restore commands, written together
// ("/O/P/S/V=2") or apart ("/o", "/s"), letters in either case:
//
//   /S  /-S     with or without the members of subfolders
//   /O  /-O     overwrite existing files, or keep them (restore; the default keeps)
//   /V=N        the volume (default 1); trailing blanks are allowed
//   /K  /-K     keep the setuid, setgid and sticky bits of restored members,
//               or drop them (restore; the default drops them)
//   /P          accepted; the program never stops to prompt anyway
//   /L=PASS     the password of an encrypted volume (zip, 7-Zip); quotes around it are dropped
//   /B=NAME     accepted and ignored: the drive keeps no separate catalogue file
//   /Y  /-Y     accepted and ignored: restore asks no questions
//
// Any other switch is an error, so that a mistyped one never does something else.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tape {

struct Switches {
  std::optional<bool> subfolders;
  std::optional<bool> overwrite;
  bool keepSpecialBits = false;
  int volume = 1;
  std::string password;
  std::vector<std::string> notes;  // what was accepted but has no effect
};

// Parses the switch arguments. Returns false and sets `error` for a switch
// that is not known or a bad value.
bool ParseSwitches(const std::vector<std::string>& words, Switches& switches, std::string& error);

}  // namespace tape
