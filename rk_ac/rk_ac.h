// The automatic catalogue program: catalogues the volumes of a tape without
// questions, driven by its command line ("=1-5 /TAPE01", "/TAPE01", ...),
// replacing the entries the catalogue already has for those volumes.
#pragma once

#include <string>
#include <vector>

#include "platform/machine.h"
#include "screen/session.h"

namespace rk_ac {

// Exit statuses, so that a batch file can tell how the run went; the screen
// says the same.
constexpr int Catalogued = 0;     // every volume asked for, or up to the end of the tape
constexpr int ErrorReported = 1;  // the general error report
constexpr int NotCatalogued = 2;  // no Tape ID, a volume that could not be added, or (without
                                  // a terminal) a command line refused
constexpr int CatalogueBusy = 3;  // another program kept the catalogue too long (unattended)

// Without a terminal: go on past a volume that cannot be added. At a
// terminal the run ends there, as ever.
inline constexpr const char* KeepGoingOption = "--keep-going";

// Runs the program on the command tail split into arguments (KeepGoingOption
// among them or not); returns one of the exit statuses above.
int run(platform::Machine& machine, const std::vector<std::string>& args);

// The same on a session made by the caller, who can then look at it.
int RunOn(screen::Session& session, std::vector<std::string> args);

}  // namespace rk_ac
