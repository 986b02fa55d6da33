// The catalogue program: asks for a Tape ID and the volumes to read, removes
// earlier entries of that tape or those volumes after asking, has the tape
// program list each volume and adds the listings to the catalogue.
#pragma once

#include <string>
#include <vector>

#include "platform/machine.h"
#include "screen/session.h"

namespace rk_ct {

// Runs the catalogue program (it takes no arguments). Returns the exit
// status: 0 for a normal end, 1 after the error report.
int run(platform::Machine& machine, const std::vector<std::string>& args);

// The same on a session made by the caller, who can then look at it.
int RunOn(screen::Session& session);

}  // namespace rk_ct
