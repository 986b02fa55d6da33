// The real machine: the video buffer on the terminal, keys from it, the bell,
// the system clock, the printer setting, drive letters over the file system,
// child programs, the system's free memory and the environment.
//
// Settings it reads from the environment:
//   RK_PRINTER  "|command args" to pipe printer output into, or a file to
//               append it to; default the file lpt1.prn in the current directory
//   RK_DRIVES   drive letters, "C=/srv/restore;D=/mnt/d"; C: is ~/reelkeep-restore unless mapped
//   TERM, COLORTERM  the terminal: what the terminal database says it can do
//               (cursor addressing, alternate screen, line drawing, colours;
//               nothing is sent that it lacks), and 8 colours, the 16
//               standard indices of a 256-colour terminal, or the exact VGA
//               colours (truecolor)
//   LC_ALL, LC_CTYPE, LANG  Unicode glyphs in a UTF-8 locale; otherwise the
//               terminal's line drawing, or ASCII
#pragma once

#include <memory>

#include "platform/machine.h"

namespace platform::terminal {

// Takes over the terminal until the machine is destroyed (or the program
// exits, or a signal ends it), then leaves it as the shell expects it: on
// the alternate screen, the user's screen comes back as it was. Ctrl-Z puts
// the user's screen back and stops; on continuing the whole screen is drawn
// again. When the program cannot run full screen here (WhyNoFullScreen),
// it says why on standard error and ends with status 1.
std::unique_ptr<platform::Machine> MakeTerminalMachine();

}  // namespace platform::terminal
