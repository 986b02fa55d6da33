// What this process's terminal and locale allow: whether a full-screen
// program can run at all, what the terminal is (from TERM and the terminal
// database), whether the locale's characters are UTF-8, and whether the
// launcher that started this program holds the alternate screen for it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/terminal/terminfo.h"

namespace platform::terminal {

// Why a full-screen program cannot run here: standard input or output is not
// a terminal, TERM is not set, or the terminal cannot place the cursor
// ("dumb" and others whose description has no cursor addressing). Nothing
// when it can. A program with another way to run (without a screen) asks
// this before it builds a terminal machine.
std::optional<std::string> WhyNoFullScreen();

// The description of TERM; a terminal the database does not know is taken
// for an ANSI terminal.
TerminalDescription DescribeTerminal();

// True when the locale (LC_ALL, LC_CTYPE, LANG) uses UTF-8.
bool Utf8Locale();

// True when this process's parent holds the alternate screen for it: its
// process id is in ScreenHolderVariable (shared_names.h).
bool ParentHoldsScreen();

// Writes all the bytes to fd, again after an interruption, and gives up on
// an error. Async-signal-safe: the signal handlers that put the terminal
// back use it.
void WriteAllToTerminal(int fd, const char* bytes, std::size_t size);

}  // namespace platform::terminal
