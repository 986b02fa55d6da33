// The tape program: the commands the suite runs and a small shell around them.
//
//   tape search PATTERN [/P] [/S] [/V=N]      list a volume (listing.h)
//   tape RESTORE SOURCE TARGET SWITCHES        restore from a volume (restore.h)
//   tape backup FOLDER                         write the next volume (backup.h)
//   tape label NAME                            name the tape in the drive
//   tape config [FOLDER]                       show and set which folder is the drive
//   tape                                       the interactive shell
//
// Command words are taken in any case.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tape {

// `args` are the arguments after the program name. Returns the exit status.
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

// Splits a command line of the shell into words: blanks separate, double
// quotes keep blanks inside a word.
std::vector<std::string> SplitWords(const std::string& line);

}  // namespace tape
