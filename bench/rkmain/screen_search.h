// One search of the main program, run as its main menu runs it, on the fake
// machine with a scripted keyboard: timed from the ENTER that starts it to
// the first screen that waits for a key after it (the listing, the view or
// the question that follows). The catalogue is the one in the current
// directory.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "platform/fake/fake_machine.h"
#include "rkmain/search/search.h"
#include "screen/program.h"
#include "screen/session.h"

namespace bench {

// Runs search and restore with the keys typed (for example "F" NAME "\r\r"),
// until the keys run out at the first screen after the search, with
// `threads` as RK_SEARCH_THREADS (empty: all cores). Returns the seconds
// from the start; with `show`, prints that screen.
inline double ScreenSearch(const std::string& keys, const std::string& threads, bool show) {
  platform::fake::FakeMachine machine;
  if (!threads.empty()) machine.config.values["RK_SEARCH_THREADS"] = threads;
  machine.ram.bytes = 1LL << 32;  // room for a large find table, as on the real machine
  machine.keys.type(keys);
  screen::Session session(machine);
  session.windows.OpenWindow(4, 13, 4, 55, 0x1F, 9, 2, 1);  // the main screen's title
  auto t = Clock::now();
  try {
    rkmain::search::SearchRestore(session, [] { throw screen::ProgramEnd{7}; });
  } catch (const platform::fake::ScriptExhausted& dry) {
    double seconds = Seconds(t);
    if (show) std::printf("the screen after the search:\n%s\n", dry.screen.c_str());
    return seconds;
  }
  std::printf("the search ended without waiting for a key\n");
  std::exit(2);
}

}  // namespace bench
