// The lines of rkrestor.bat as the launcher reads them.
#include "launcher/batch_line.h"
#include "tests/fuzz/fuzz_support.h"

// Parses each line and checks that the command's parts agree with its action.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const std::string& line : launcher::SplitBatchLines(bytes)) {
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    launcher::BatchCommand command = launcher::ParseBatchLine(line);
    switch (command.action) {
      case launcher::Action::Run:
        // Arguments are left unchecked here, since a program may be run with none.
        FUZZ_CHECK(command.program != launcher::Program::None);
        break;
      case launcher::Action::Refuse:
        FUZZ_CHECK(command.program == launcher::Program::None && command.args.empty());
        break;
      default:
        // The remaining actions must carry no arguments, but may name a program.
        FUZZ_CHECK(command.args.empty());
        break;
    }
  }
  return 0;
}
