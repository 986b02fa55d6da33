#include <iostream>

#include "tape/demo.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tape_demo FOLDER\n";
    return 2;
  }
  return tape::MakeDemoTape(argv[1], std::cout, std::cerr);
}
