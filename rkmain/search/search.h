// Search and restore, run from the main menu as a subroutine.
#pragma once

#include <functional>

#include "screen/session.h"

namespace rkmain::search {

// Returns when the user leaves the function; the main program then draws its
// main screen again. A missing rkfndfil.cfg ends the program through
// programExit (the main program's exit sequence, which throws
// screen::ProgramEnd); a completed restore ends it at once.
void SearchRestore(screen::Session& session, const std::function<void()>& programExit);

}  // namespace rkmain::search
