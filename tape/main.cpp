#include <iostream>

#include "tape/program.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  int status = tape::run(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
