// Waiting for one key, as the DOS "pause" does.
#pragma once

#include <ostream>

namespace launcher {

// The prompt that "pause" shows.
inline constexpr const char* PausePrompt = "Press any key to continue . . .";

// Takes one key from fd. On a terminal the key is read in raw mode (no line
// editing, no echo; the mode is restored afterwards) and the rest of a
// cursor key's escape sequence is taken with it. When fd is not a terminal,
// one byte is read; at the end of the input it returns at once.
void WaitForKey(int fd);

// Shows the prompt, waits for a key and ends the prompt's line.
void Pause(std::ostream& out, int fd);

}  // namespace launcher
