#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "rk_find/find.h"

int main(int argc, char** argv) {
  const char* setting = std::getenv("RK_CATALOGUE");
  // RK_SEARCH_THREADS, as for the full-screen search: anything but a
  // positive number keeps one thread per core.
  int threads = 0;
  if (const char* value = std::getenv("RK_SEARCH_THREADS")) {
    const std::string_view text(value);
    int n = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error == std::errc() && end == text.data() + text.size() && n > 0) threads = n;
  }
  rk_find::OutputBuffer buffer(1);
  std::ostream out(&buffer);
  return rk_find::Run(std::vector<std::string>(argv + 1, argv + argc), out, std::cerr,
                      setting && *setting ? std::optional<std::string>(setting) : std::nullopt, threads);
}
