/*
 * Starts the catalogue program from the command line: the standard options are answered first and
 * end the process with their own status, before a terminal machine is made; otherwise the status
 * returned by run becomes the exit status.
 */
#include <iostream>

#include "platform/standard_options.h"
#include "platform/terminal/terminal_machine.h"
#include "rk_ct/rk_ct.h"

namespace {

const platform::ProgramUsage Usage{
    "rk_ct",
    "rk_ct",
    "The catalogue program, normally started from the main menu of rk: asks for\n"
    "a Tape ID and volumes, has the tape program list each volume and adds it to\n"
    "the catalogue in the current folder, replacing earlier entries after asking.\n"
    "\n"
    "  --help, -h     this text;  --version  the version\n",
    {}};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (auto status = platform::AnswerStandardOptions(Usage, args, std::cout, std::cerr)) return *status;
  auto machine = platform::terminal::MakeTerminalMachine();
  return rk_ct::run(*machine, args);
}
