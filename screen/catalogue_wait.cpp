/*
 * Polls a callback once a second behind a notice window, which opens only if the first try fails.
 */
#include "screen/catalogue_wait.h"

namespace screen {

bool WaitForCatalogue(Session& session, const WindowValues& window, const std::function<bool()>& tryTake,
                      int limitSeconds) {
  if (tryTake()) return true;
  Open(session, window);
  session.windows.WindowPrintCentred(1, CatalogueBusyText);
  session.windows.WindowPrintCentred(2, CatalogueWaitText);
  bool taken = false;
  // A limit of 3 gives three sleeps, each followed by a try.
  for (int waited = 0; limitSeconds <= 0 || waited < limitSeconds; ++waited) {
    session.Sleep(1);
    if ((taken = tryTake())) break;
  }
  session.windows.CloseWindow();
  session.machine.present();
  return taken;
}

}  // namespace screen
