#include "platform/terminal/terminal_machine.h"
#include "rkmain/rkmain.h"

int main(int argc, char** argv) {
  auto machine = platform::terminal::MakeTerminalMachine();
  return rkmain::run(*machine, std::vector<std::string>(argv + 1, argv + argc));
}
