// Any bytes as a volume: the tar headers read straight from the file give
// the same volume as libarchive, member for member, with the same damage and
// the same error, whether the fast reader reads it whole or gives up.
#include <string>

#include "tape/volume.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::MemoryFile file;
  const std::string& path = file.Write(std::string_view(reinterpret_cast<const char*>(data), size));
  tape::Volume fast, slow;
  std::string fastError, slowError;
  const bool fastRead = tape::ReadVolume(path, "", fast, fastError);
  const bool slowRead = tape::ReadVolume(path, "", slow, slowError, tape::HeaderReading::LibarchiveOnly);
  FUZZ_CHECK(fastRead == slowRead);
  FUZZ_CHECK(fastError == slowError);
  FUZZ_CHECK(fast == slow);
  return 0;
}
