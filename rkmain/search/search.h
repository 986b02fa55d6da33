// Search and restore, run from the main menu as a subroutine.
#pragma once

#include "screen/session.h"

namespace rkmain::search {

// Returns when the user leaves the function; the main program then draws its
// main screen again.
void SearchRestore(screen::Session& session);

}  // namespace rkmain::search
