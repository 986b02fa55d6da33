#include "platform/terminal/terminal_machine.h"
#include "rk_ac/rk_ac.h"

int main(int argc, char** argv) {
  auto machine = platform::terminal::MakeTerminalMachine();
  return rk_ac::run(*machine, std::vector<std::string>(argv + 1, argv + argc));
}
