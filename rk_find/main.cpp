/*
 * Runs the search with standard output as its stream and makes its result the exit status.
 */
#include <iostream>

#include "platform/settings.h"
#include "rk_find/find.h"

int main(int argc, char** argv) {
  platform::EnvironmentSettings settings;
  // Declared before the stream, so it is destroyed after it.
  rk_find::OutputBuffer buffer(1);
  std::ostream out(&buffer);
  // The threads as for the full-screen search.
  return rk_find::Run(std::vector<std::string>(argv + 1, argv + argc), out, std::cerr,
                      settings.get(platform::Setting::CatalogueFolder), platform::SearchThreads(settings));
}
