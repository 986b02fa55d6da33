/*
 * Answers the standard options first, and makes the terminal machine and runs the print program on
 * it only when they gave no exit status.
 */
#include <iostream>

#include "platform/standard_options.h"
#include "platform/terminal/terminal_machine.h"
#include "rk_pt/rk_pt.h"

namespace {

const platform::ProgramUsage Usage{
    "rk_pt",
    "rk_pt",
    "The print program, normally started from the main menu of rk: asks for a\n"
    "Tape ID and a volume or all volumes, writes the tape's catalogue to a print\n"
    "file named after the tape and prints it in pages.\n"
    "\n"
    "  --help, -h     this text;  --version  the version\n",
    {}};

}  // namespace

int main(int argc, char** argv) {
  // The program's own name, argv[0], is left out: "rk_pt --help" gives the single element
  // "--help".
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (auto status = platform::AnswerStandardOptions(Usage, args, std::cout, std::cerr)) return *status;
  auto machine = platform::terminal::MakeTerminalMachine();
  return rk_pt::run(*machine, args);
}
