/*
 * Runs rk_find::Run on the arguments and exits with its status.
 */
#include <cstdlib>
#include <iostream>

#include "rk_find/find.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const char* setting = std::getenv("RK_CATALOGUE");
  const int status = rk_find::Run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr,
                                  setting && *setting ? std::optional<std::string>(setting) : std::nullopt);
  // A write failure may show only at this flush, and then the exit status is 2.
  std::cout.flush();
  return std::cout ? status : rk_find::Error;
}
