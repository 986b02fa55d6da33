#include "platform/terminal/terminal_machine.h"
#include "rk_ct/rk_ct.h"

int main(int argc, char** argv) {
  auto machine = platform::terminal::MakeTerminalMachine();
  return rk_ct::run(*machine, std::vector<std::string>(argv + 1, argv + argc));
}
