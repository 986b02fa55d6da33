/*
 * Starts the tape program. The standard options are answered first, and whatever they leave over
 * goes to tape::run, whose result becomes the exit status of the process.
 */
#include <iostream>

#include "platform/standard_options.h"
#include "tape/program.h"

namespace {

const platform::ProgramUsage Usage{
    "tape",
    "tape [COMMAND [ARGUMENTS]]",
    "The tape program: a tape is a folder of archive files, one per volume, in\n"
    "the tape drive folder (RK_TAPE_DRIVE, or the one set by tape config).\n"
    "Without a command it is a small interactive shell.\n"
    "\n"
    "  search PATTERN [/P] [/S] [/V=N]   list volume N\n"
    "  restore SOURCE TARGET [switches]  restore files from a volume\n"
    "  backup FOLDER                     write FOLDER as the next volume\n"
    "  label NAME                        name the tape in the drive\n"
    "  config [FOLDER]                   show or set the tape drive folder\n"
    "  volumes                           list the volumes of the tape\n"
    "  help                              the commands and their switches\n"
    "\n"
    "  --help, -h     this text;  --version  the version\n",
    {}};

}  // namespace

int main(int argc, char** argv) {
  // Has to come before the first use of the streams; from here on output through C stdio would no
  // longer keep its order with std::cout.
  std::ios::sync_with_stdio(false);
  // The program's own name is dropped, so args[0] is the command word and an empty list means the
  // shell.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (auto status = platform::AnswerStandardOptions(Usage, args, std::cout, std::cerr)) return *status;
  int status = tape::run(args, std::cin, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
