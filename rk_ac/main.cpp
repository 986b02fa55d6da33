/*
 * Starts the program from the command line: standard options are answered first, then a machine is
 * made and the remaining arguments go to the run, whose result is the exit status. The order
 * matters, since a request that the options settle ends before any machine exists.
 */
#include <algorithm>
#include <iostream>

#include "platform/headless/headless_machine.h"
#include "platform/standard_options.h"
#include "rk_ac/rk_ac.h"

namespace {

// The exit statuses and limits in this text are written out by hand, so a change to them in the
// code has to be repeated here.
const platform::ProgramUsage Usage{
    "rk_ac",
    "rk_ac [--batch] [--keep-going] [[VOL]=VOLUMES] /TAPEID",
    "Catalogues the volumes of the tape in the drive under the Tape ID, without\n"
    "questions, replacing the entries the catalogue in the current folder\n"
    "already has for those volumes.\n"
    "\n"
    "  =N /TAPEID     volume N;  =N-M /TAPEID  volumes N to M\n"
    "  /TAPEID        every volume, up to the end of the tape\n"
    "  --batch        no screen even at a terminal: each event is one line on\n"
    "                 standard error, and nothing waits for a key or a timer;\n"
    "                 the same as when standard input or output is not a terminal\n"
    "  --keep-going   without a terminal: a volume that cannot be added does not\n"
    "                 end the run, the volumes after it are catalogued\n"
    "  --help, -h     this text;  --version  the version\n"
    "\n"
    "Without a terminal the command line is checked first: volumes must be whole\n"
    "numbers from 1 to 256, first not above last, and the Tape ID 1 to 8\n"
    "printable ASCII characters with nothing after it. The run ends with a line\n"
    "of how many volumes were catalogued, not added and not reached.\n"
    "\n"
    "Exit status: 0 every volume asked for was catalogued, or the tape ended;\n"
    "1 an error was reported (an \"=\" without a \"/\" after it, a catalogue file\n"
    "missing, a broken listing); 2 no Tape ID, a volume could not be added, or\n"
    "(without a terminal) a command line refused; 3 another program kept the\n"
    "catalogue longer than RK_LOCK_WAIT seconds (120) while there was no\n"
    "terminal.\n",
    {"--batch", "--keep-going"}};

}  // namespace

int main(int argc, char** argv) {
  // The program name in argv[0] is left out; otherwise it would become part of the command tail.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto status = platform::AnswerStandardOptions(Usage, args, std::cout, std::cerr)) return *status;
  const bool unattended = std::find(args.begin(), args.end(), "--batch") != args.end();
  // Each "--batch" is taken out once it has been looked for, so that it does not reach the run as
  // an argument; "--keep-going" stays in and is passed on.
  args.erase(std::remove(args.begin(), args.end(), "--batch"), args.end());
  auto machine = platform::headless::MakeMachine(unattended);
  return rk_ac::run(*machine, args);
}
