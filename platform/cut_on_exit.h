// Files written over their old bytes in place (the view file a search makes
// anew) hold the new bytes followed by what is left of the old ones until
// their writer cuts them to size. A program ended abruptly, by a signal or by
// exit(), cuts each such file still open to what has been written into it
// (its file offset), so that no old bytes are left after the new ones.
#pragma once

namespace platform {

// From now on `fd` is cut at its file offset if the program ends before
// NoCutOnExit; false when every place for one is taken (the caller then
// writes the file otherwise).
bool CutOnExit(int fd);
// Its writer has cut the file itself and is about to close it.
void NoCutOnExit(int fd);
// Cuts every file CutOnExit holds: for the handlers of the signals that end
// the program. Async-signal-safe (lseek and ftruncate only).
void CutFilesNow();

}  // namespace platform
