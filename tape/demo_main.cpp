/*
 * Command line front of MakeDemoTape: standard options are answered first, then exactly one folder
 * is required, and the result of the call becomes the exit status.
 */
#include <iostream>

#include "platform/standard_options.h"
#include "tape/demo.h"

namespace {

const platform::ProgramUsage Usage{"tape_demo",
                                   "tape_demo FOLDER",
                                   "Makes a demo tape in FOLDER (made when missing; it must hold no volumes\n"
                                   "yet): three volumes of generated files, labelled DEMO, the same bytes\n"
                                   "every time. Point RK_TAPE_DRIVE at FOLDER to use it.\n"
                                   "\n"
                                   "  --help, -h     this text;  --version  the version\n",
                                   {}};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // A value means the arguments were dealt with and the program ends; an empty result lets it go
  // on.
  if (auto status = platform::AnswerStandardOptions(Usage, args, std::cout, std::cerr)) return *status;
  if (args.size() != 1) {
    std::cerr << platform::UsageText(Usage);
    return 2;
  }
  return tape::MakeDemoTape(args[0], std::cout, std::cerr);
}
