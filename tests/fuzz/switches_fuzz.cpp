// The switches of the tape program's commands, as any words.
#include "tape/switches.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  tape::Switches switches;
  std::string error;
  if (tape::ParseSwitches(input.Pieces(' '), switches, error)) {
    FUZZ_CHECK(error.empty());
    FUZZ_CHECK(switches.volume >= 1 && switches.volume <= 99999);
  } else {
    FUZZ_CHECK(!error.empty());
  }
  return 0;
}
