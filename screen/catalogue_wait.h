// Waiting while another program is changing the catalogue.
#pragma once

#include <functional>

#include "screen/session.h"
#include "screen/windows.h"

namespace screen {

inline constexpr char CatalogueBusyText[] = "The catalogue is in use by another program.";
inline constexpr char CatalogueWaitText[] = "Waiting for it to finish...";

// Asks `tryTake` until it says yes. While it says no, a window with the
// values given shows the two texts above and the program waits a second
// between tries. With `limitSeconds` above 0 it gives up after that many
// seconds and returns false. The window is closed again either way.
bool WaitForCatalogue(Session& session, const WindowValues& window, const std::function<bool()>& tryTake,
                      int limitSeconds);

}  // namespace screen
