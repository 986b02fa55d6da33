// The real machine: the video buffer on the terminal, keys from it, the bell,
// the system clock, the printer setting, drive letters over the file system,
// child programs, the system's free memory and the environment.
#pragma once

#include <memory>

#include "platform/machine.h"

namespace platform::terminal {

// Takes over the terminal until the machine is destroyed (or the program
// exits, or a signal ends it), then leaves it as the shell expects it.
std::unique_ptr<platform::Machine> MakeTerminalMachine();

}  // namespace platform::terminal
