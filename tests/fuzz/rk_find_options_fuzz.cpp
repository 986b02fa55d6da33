// rk_find's command line, as any arguments.
#include "rk_find/options.h"
#include "tests/fuzz/fuzz_support.h"

// The input: the arguments, separated by NUL.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::vector<std::string> args = input.Pieces('\0');
  // Only OptionError counts as a refusal; any other exception leaves this function uncaught and
  // ends the run.
  try {
    rk_find::Options options = rk_find::ParseOptions(args);
    if (options.path) {
      FUZZ_CHECK(options.path->starts_with('\\') && options.path->ends_with('\\'));
    }
  } catch (const rk_find::OptionError& error) {
    FUZZ_CHECK(!error.message.empty());
  }
  // Arguments ParseOptions refused are tried here too, outside the try; an empty result fails the
  // check, while a lone "\" meets both halves.
  for (const std::string& arg : args) {
    const std::string path = rk_find::CataloguePath(arg);
    FUZZ_CHECK(path.starts_with('\\') && path.ends_with('\\'));
  }
  return 0;
}
