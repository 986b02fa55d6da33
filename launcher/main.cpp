/*
 * Answers the standard options and otherwise passes the command line, without the program name, to
 * the launcher, whose status becomes the exit status.
 */
#include <iostream>

#include "launcher/launcher.h"
#include "platform/standard_options.h"

namespace {

const platform::ProgramUsage Usage{
    "rk",
    "rk [/CT | /PT | /ST | /CFT | /SD]",
    "Starts the tape catalogue in the current folder, which holds the catalogue:\n"
    "the main menu, and from it cataloguing, search and restore, printing and the\n"
    "tape program. The argument chooses the menu item highlighted first.\n"
    "\n"
    "  --help, -h     this text;  --version  the version\n"
    "\n"
    "Settings: RK_TAPE (the tape program), RK_TAPE_DRIVE (the tape drive\n"
    "folder), RK_DRIVES (drive letters, \"C=/;D=/srv/restore\"), RK_PRINTER.\n",
    {}};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // An answered option ends here even when its status is 0, before the launcher changes any signal
  // handling or the screen.
  if (auto status = platform::AnswerStandardOptions(Usage, args, std::cout, std::cerr)) return *status;
  return launcher::run(args);
}
