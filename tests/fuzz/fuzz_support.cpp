/*
 * A scratch folder that cannot be made or entered stops the process, while a missing file just
 * reads as empty text.
 */
#include "tests/fuzz/fuzz_support.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fuzz {

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void EnterScratchFolder() {
  static bool entered = false;
  if (entered) return;
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/rk-fuzz-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable buffer ending in NUL.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data()) || ::chdir(name.data()) != 0) std::abort();
  entered = true;
  // Removed when the run ends normally; a fault leaves it to look at.
  static const std::filesystem::path folder(name.data());
  // The lambda captures nothing and reaches the folder because it is static; registered after the
  // folder is built, it runs before the folder is destroyed.
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
}

}  // namespace fuzz
