// The one thing the back end asks of the terminal database: how many colours
// the terminal has. Read straight from the compiled terminfo entry.
#pragma once

#include <string>

namespace platform::terminal {

// max_colors of the entry `term` in the usual terminfo directories; -1 when
// the entry is not found or does not say.
int TerminfoColours(const std::string& term);
// The same, from the bytes of a compiled entry.
int TerminfoColoursFromEntry(const std::string& entry);

}  // namespace platform::terminal
