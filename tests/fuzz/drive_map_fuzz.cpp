// RK_DRIVES of any text: every drive is an upper-case letter with a folder,
// and C is always there.
#include <cctype>

#include "platform/drive_map.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::map<char, std::string> drives =
      platform::ParseDriveMap(std::string(reinterpret_cast<const char*>(data), size));
  FUZZ_CHECK(drives.contains('C'));
  for (const auto& [letter, folder] : drives) {
    FUZZ_CHECK(std::isupper(static_cast<unsigned char>(letter)));
    FUZZ_CHECK(!folder.empty() && (folder == "/" || folder.back() != '/'));
  }
  return 0;
}
