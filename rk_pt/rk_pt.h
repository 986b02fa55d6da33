// The print program: asks for a Tape ID and a volume (or all volumes),
// writes the tape's catalogue to a print file named after the tape, and on
// request prints it in numbered pages.
#pragma once

#include <string>
#include <vector>

#include "platform/machine.h"
#include "screen/session.h"

namespace rk_pt {

// Runs the print program (it takes no arguments). Returns the exit status:
// 0 for a normal end, 1 after the error report.
int run(platform::Machine& machine, const std::vector<std::string>& args);

// The same on a session made by the caller, who can then look at it.
int RunOn(screen::Session& session);

}  // namespace rk_pt
