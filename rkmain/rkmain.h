// The main program: checks and creates the catalogue files, shows the main
// menu, hands over to the other programs through the hand-over batch file,
// and holds the search and restore function.
#pragma once

#include <string>
#include <vector>

#include "platform/machine.h"

namespace rkmain {

// Runs the main program; args is the command tail split into words.
// Returns the exit status.
int run(platform::Machine& machine, const std::vector<std::string>& args);

// The menu item highlighted first for a command tail: "/PT" 3, "/ST" 4,
// "/CFT" 5, "/SD" 6, anything else 1. Leading blanks are skipped; the rest
// is compared exactly.
int StartItemFor(const std::string& commandTail);

// The lines of the hand-over batch file for menu items 1, 3, 4, 5 and 6.
std::vector<std::string> HandOverLines(int item);

}  // namespace rkmain
