// Compiled terminfo entries come from outside the program: any bytes are
// either refused or read into a description whose capabilities expand
// without fault, as does any capability text with any parameters.
#include <string>

#include "platform/terminal/terminfo.h"
#include "tests/fuzz/fuzz_support.h"

// The input: the first byte chooses what the rest is: a compiled entry, or
// two parameter bytes and a capability text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::uint8_t choice = input.Byte();
  if (choice & 1) {
    const int p1 = static_cast<std::int8_t>(input.Byte()) * 1000;
    const int p2 = static_cast<std::int8_t>(input.Byte());
    platform::terminal::ExpandCapability(std::string(input.Rest()), p1, p2);
    return 0;
  }
  const std::string entry(input.Rest());
  platform::terminal::TerminfoColoursFromEntry(entry);
  std::optional<platform::terminal::TerminalDescription> terminal =
      platform::terminal::ParseTerminfoEntry(entry);
  if (!terminal) return 0;
  for (const std::string* capability :
       {&terminal->cursorAddress, &terminal->foreground, &terminal->background, &terminal->lineDrawingChars,
        &terminal->clearScreen, &terminal->bold})
    platform::terminal::ExpandCapability(*capability, 24, 79);
  return 0;
}
