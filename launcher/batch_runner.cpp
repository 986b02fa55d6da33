/*
 * Carries out batch lines in order, parsing each one only when its turn comes. Commands either
 * write to out_, wait for a key on keyFd_ or start a program through shell_. A refused line or a
 * failed start is reported and the batch goes on; only a hand-over to the next round ends it
 * early.
 */
#include "launcher/batch_runner.h"

#include <unistd.h>

#include <filesystem>

#include "launcher/key_wait.h"
#include "platform/cp437.h"
#include "platform/shared_names.h"

namespace launcher {

const std::string& ProgramPaths::of(Program program) const {
  switch (program) {
    case Program::Catalogue:
      return catalogue;
    case Program::Print:
      return print;
    case Program::Tape:
      return tape;
    case Program::UserShell:
      return userShell;
    case Program::None:
      break;
  }
  // Static, because the caller gets a reference that must outlive this call.
  static const std::string none;
  return none;
}

std::vector<std::string> CommandArgv(const BatchCommand& command, const ProgramPaths& paths) {
  // For "config.exe" this gives the tape program's path followed by "config".
  std::vector<std::string> argv{paths.of(command.program)};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  return argv;
}

std::string WhyNotStarted(const std::string& path) {
  if (path.empty()) return "no program is set";
  // A bare name must not reach the file tests below, which would look in the current directory.
  if (path.find('/') == std::string::npos) return path + " was not found on the PATH";
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) return path + " does not exist";
  // Tested before access(), since X_OK also succeeds on a directory that may be searched.
  if (std::filesystem::is_directory(status)) return path + " is a directory";
  if (access(path.c_str(), X_OK) != 0) return path + " is not executable";
  return path + " could not be started";
}

std::optional<std::string> BatchRunner::run(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    const BatchCommand command = ParseBatchLine(line);
    switch (command.action) {
      case Action::Nothing:
        break;
      case Action::ClearScreen:
        out_ << "\x1b[H\x1b[2J" << std::flush;
        break;
      case Action::Echo:
        out_ << platform::Cp437TextToUtf8(command.text) << '\n' << std::flush;
        break;
      case Action::Pause:
        Pause(out_, keyFd_);
        break;
      case Action::Run:
        runProgram(command);
        break;
      case Action::NextRound:
        // Empty text still counts as a value, so a plain "rk" asks for another round; lines after
        // it are dropped.
        return command.text;
      case Action::Refuse:
        out_ << "rk: refusing to run unknown line in " << platform::HandOverBatchFile << ": "
             << platform::Cp437TextToUtf8(command.text) << '\n'
             << std::flush;
        break;
    }
  }
  return std::nullopt;
}

void BatchRunner::runProgram(const BatchCommand& command) {
  const std::vector<std::string> argv = CommandArgv(command, paths_);
  out_ << std::flush;
  // Only -1 means the start failed; any other exit status passes without a message.
  if (shell_.run(argv, "") != -1) return;
  // The message stays on the screen until a key is pressed, so that it is
  // read before the next program takes the screen.
  out_ << "rk: cannot start " << platform::Cp437TextToUtf8(command.text) << ": " << WhyNotStarted(argv[0])
       << '\n';
  Pause(out_, keyFd_);
}

}  // namespace launcher
