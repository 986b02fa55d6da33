#include "rkmain/search/search.h"

namespace rkmain::search {

// The search itself comes with its own module; until then the menu item
// returns straight to the main screen.
void SearchRestore(screen::Session&) {}

}  // namespace rkmain::search
