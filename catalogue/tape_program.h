// Where the tape program is: the setting RK_TAPE (the path of the program to
// run) or, without it, the `tape` program installed beside the suite's own.
#pragma once

#include <string>

#include "platform/machine.h"

namespace catalogue {

std::string TapeProgramPath(platform::Settings& settings);

}  // namespace catalogue
