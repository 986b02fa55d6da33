// The machine without a terminal, for runs that nobody watches (a timer, a
// cron job, a script with its output in a log): the display draws nothing,
// every wait for a key ends at once as if ENTER had been pressed, timed
// waits and sounds are left out, and the program's events are written as
// plain lines to a stream (standard error). Files, the tape program, the
// printer, the drive letters and the settings are the real ones, as on the
// terminal.
#pragma once

#include <memory>
#include <ostream>

#include "platform/machine.h"

namespace platform::headless {

std::unique_ptr<platform::Machine> MakeHeadlessMachine(std::ostream& events);

// Whether the run has no terminal to work with: standard input or standard
// output is not one, or the terminal cannot show the full screen (no TERM,
// TERM=dumb, no cursor addressing).
bool WithoutTerminal();

// The one place where a program that can run unattended picks its machine:
// the one without a terminal when the caller asks for it (a batch option)
// or when there is no terminal, the terminal machine otherwise. Events go
// to standard error.
std::unique_ptr<platform::Machine> MakeMachine(bool batch);

}  // namespace platform::headless
