#include "platform/terminal/terminal_machine.h"
#include "rk_pt/rk_pt.h"

int main(int argc, char** argv) {
  auto machine = platform::terminal::MakeTerminalMachine();
  return rk_pt::run(*machine, std::vector<std::string>(argv + 1, argv + argc));
}
