#include "launcher/launcher.h"

int main(int argc, char** argv) { return launcher::run(std::vector<std::string>(argv + 1, argv + argc)); }
