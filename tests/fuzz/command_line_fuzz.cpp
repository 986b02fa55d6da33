// The automatic catalogue program's command tail, as any text.
#include <cmath>

#include "catalogue/format/list_form.h"
#include "rk_ac/command_line.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A tail may be refused with RuntimeError; an exception of another type leaves the function and
  // ends the run as a fault.
  try {
    rk_ac::AutoRequest request =
        rk_ac::ParseCommandTail(std::string(reinterpret_cast<const char*>(data), size));
    FUZZ_CHECK(request.AutoTapeId.size() <= 8 && catalogue::IsWritableText(request.AutoTapeId));
    const double count = request.VolumeCount();
    // NaN compares false with 0, so it needs its own test: NaN passes, -1 fails.
    FUZZ_CHECK(count >= 0 || std::isnan(count));
  } catch (const platform::RuntimeError&) {
  }
  return 0;
}
