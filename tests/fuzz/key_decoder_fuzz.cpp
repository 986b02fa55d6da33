// The terminal's key decoder over any bytes arriving at any times: every key
// is one character or NUL and a scan code, and once the Esc timeout has
// passed nothing is left waiting.
#include <string>

#include "platform/terminal/key_decoder.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void CheckKeys(const std::vector<std::string>& keys) {
  for (const std::string& key : keys) FUZZ_CHECK(key.size() == 1 || (key.size() == 2 && key[0] == '\0'));
}

}  // namespace

// The input: chunks separated by 0xFF, each led by the milliseconds that
// passed before it arrived.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  platform::terminal::KeyDecoder decoder;
  platform::terminal::KeyDecoder::Millis now = 0;
  while (!input.empty()) {
    now += input.Byte();
    if (auto deadline = decoder.deadline(); deadline && *deadline <= now) CheckKeys(decoder.expire(now));
    CheckKeys(decoder.feed(input.Piece('\xFF'), now));
  }
  if (auto deadline = decoder.deadline()) {
    FUZZ_CHECK(*deadline <= now + platform::terminal::KeyDecoder::EscTimeout);
    CheckKeys(decoder.expire(*deadline));
  }
  FUZZ_CHECK(!decoder.deadline());
  return 0;
}
