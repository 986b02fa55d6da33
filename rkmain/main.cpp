/*
 * Starts the main program on a terminal: standard options are answered first and end the program
 * with their own status, then the hand-over record is taken, and only then is the terminal machine
 * made and given to rkmain::run.
 */
#include <iostream>

#include "platform/hand_over.h"
#include "platform/standard_options.h"
#include "platform/terminal/terminal_machine.h"
#include "rkmain/rkmain.h"

namespace {

const platform::ProgramUsage Usage{
    "rkmain",
    "rkmain [/CT | /PT | /ST | /CFT | /SD]",
    "The main program of the tape catalogue, normally started by rk: checks the\n"
    "catalogue files in the current folder (offering to create missing ones),\n"
    "shows the main menu and holds Search and Restore. The argument only chooses\n"
    "the menu item highlighted first: /CT Catalogue a Tape, /PT Print, /ST Shell\n"
    "to TAPE.EXE, /CFT Configure TAPE.EXE, /SD Shell to DOS.\n"
    "\n"
    "  --help, -h     this text;  --version  the version\n",
    {}};

}  // namespace

int main(int argc, char** argv) {
  // The program's own name is left out, which needs argc to be at least 1.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (auto status = platform::AnswerStandardOptions(Usage, args, std::cout, std::cerr)) return *status;
  // Before anything is started: no other program may write into the record.
  platform::TakeHandOverRecord();
  auto machine = platform::terminal::MakeTerminalMachine();
  return rkmain::run(*machine, args);
}
