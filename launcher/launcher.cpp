#include "launcher/launcher.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>

#include "catalogue/tape_program.h"
#include "launcher/screens.h"
#include "platform/hand_over.h"
#include "platform/new_file.h"
#include "platform/posix_shell.h"
#include "platform/settings.h"
#include "platform/shared_names.h"
#include "platform/terminal/terminal_environment.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

std::string NonEmptyEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

fs::path OwnDirectory() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return fs::current_path();
  return self.parent_path();
}

}  // namespace

std::optional<std::string> AskedTapeIdIn(const std::string& bytes) {
  std::string line = bytes.substr(0, bytes.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

bool HoldsWhatWasWritten(const std::string& name, const std::string& written) {
  std::string bytes;
  return platform::ReadOwnFile(name, written.size(), bytes) && bytes == written;
}

Options OptionsFromEnvironment() {
  const fs::path own = OwnDirectory();
  const std::string programDirectory =
      platform::EnvironmentSettings().get(platform::Setting::ProgramFolder).value_or(own.string());

  Options options;
  options.mainProgram = programDirectory + "/rkmain";
  options.programs.catalogue = programDirectory + "/rk_ct";
  options.programs.print = programDirectory + "/rk_pt";
  platform::EnvironmentSettings settings(programDirectory);
  options.programs.tape = catalogue::TapeProgramPath(settings);
  options.programs.userShell = NonEmptyEnvironment("SHELL");
  if (options.programs.userShell.empty()) options.programs.userShell = "/bin/sh";

  const fs::path installed = (own / RK_DATA_FROM_BIN / platform::FindLimitFile).lexically_normal();
  options.shippedFindLimit = fs::exists(installed) ? installed.string() : RK_SOURCE_FIND_LIMIT;
  return options;
}

void ProvideFindLimit(const std::string& shipped, std::ostream& out) {
  if (fs::exists(platform::FindLimitFile)) return;
  std::error_code error;
  // Copying never overwrites, so a file that appears meanwhile is kept.
  fs::copy_file(shipped, platform::FindLimitFile, fs::copy_options::none, error);
  if (error && !fs::exists(platform::FindLimitFile)) {
    out << "rk: could not give this folder a " << platform::FindLimitFile << " from " << shipped << ": "
        << error.message() << '\n';
  }
}

int RunRounds(const Options& options, std::optional<std::string> argument, platform::Shell& shell,
              std::ostream& out, int keyFd) {
  ProvideFindLimit(options.shippedFindLimit, out);
  BatchRunner runner(options.programs, shell, out, keyFd);
  for (;;) {
    // Only a file that rkmain writes in this round may be run, and only a
    // Tape ID that it names in this round may be handed on.
    for (const char* file : {platform::HandOverBatchFile, platform::AskedTapeIdFile}) {
      std::error_code error;
      fs::remove(file, error);
      if (error) {
        out << "rk: cannot remove the old " << file << ": " << error.message() << '\n';
        return 1;
      }
    }

    std::vector<std::string> argv{options.mainProgram};
    if (argument && !argument->empty()) argv.push_back(*argument);
    out << std::flush;
    std::optional<platform::HandOverRecord> record;
    try {
      record.emplace();
    } catch (const platform::RuntimeError& error) {
      out << "rk: " << error.what() << '\n';
      return 1;
    }
    const int status = shell.run(argv, "");
    const std::map<std::string, std::string> written = record->Files();
    record.reset();
    if (status == -1) {
      out << "rk: cannot start rkmain: " << WhyNotStarted(options.mainProgram) << '\n';
      return 1;
    }
    // Only what this rkmain wrote, as it wrote it, is run: a batch file that
    // someone else put in its place is left there for the user to see.
    const auto batchBytes = written.find(platform::HandOverBatchFile);
    if (batchBytes == written.end()) {
      std::error_code error;
      if (fs::symlink_status(platform::HandOverBatchFile, error).type() != fs::file_type::not_found)
        out << "rk: " << platform::HandOverBatchFile << " was not written by rkmain; not running it\n";
      return status;
    }
    if (!HoldsWhatWasWritten(platform::HandOverBatchFile, batchBytes->second)) {
      out << "rk: " << platform::HandOverBatchFile << " is not the file rkmain wrote; not running it\n";
      return status;
    }
    const std::vector<std::string> lines = SplitBatchLines(batchBytes->second);

    // Every hand-over and every completed restore ends by starting rk.bat
    // again. A file without that last line was left unfinished: an error
    // report while it was written, or a restore the user abandoned at a
    // command or tape prompt. Its commands were not meant to run.
    std::size_t last = lines.size();
    while (last > 0 && ParseBatchLine(lines[last - 1]).action == Action::Nothing) --last;
    if (last == 0 || ParseBatchLine(lines[last - 1]).action != Action::NextRound) {
      out << "rk: " << platform::HandOverBatchFile
          << " is unfinished (it does not end by starting rk.bat); not running it\n";
      return status;
    }

    // The tape program checks the tape in the drive against the Tape ID
    // that the restore asked the user to place.
    // Only a batch of restore commands is meant: one for another hand-over
    // (after a restore abandoned part way) passes no Tape ID on.
    std::optional<catalogue::AskedTapeId> asked;
    const bool restores = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      const BatchCommand command = ParseBatchLine(line);
      return command.program == Program::Tape && !command.args.empty() && command.args[0] == "RESTORE";
    });
    if (const auto tapeId = written.find(platform::AskedTapeIdFile); tapeId != written.end() && restores) {
      if (!HoldsWhatWasWritten(platform::AskedTapeIdFile, tapeId->second)) {
        out << "rk: " << platform::AskedTapeIdFile << " is not the file rkmain wrote; not running "
            << platform::HandOverBatchFile << '\n';
        return status;
      }
      if (std::optional<std::string> id = AskedTapeIdIn(tapeId->second)) asked.emplace(*id);
    }
    argument = runner.run(lines);
    asked.reset();
    if (!argument) return 0;
  }
}

int run(const std::vector<std::string>& args) {
  // A Ctrl+C meant for a program the launcher started must not end the
  // launcher as well: the menu comes back once that program has ended.
  // Programs started from here get the default handling back.
  std::signal(SIGINT, SIG_IGN);
  if (std::optional<std::string> why = platform::terminal::WhyNoFullScreen()) {
    std::cerr << "rk: " << *why << '\n';
    return 1;
  }
  const Options options = OptionsFromEnvironment();
  Screens screens(std::cout);
  platform::PosixShell posix;
  ScreenShell shell(posix, screens,
                    {options.mainProgram, options.programs.catalogue, options.programs.print});
  TextScreenBuffer text(*std::cout.rdbuf(), screens);
  std::ostream out(&text);
  std::optional<std::string> argument;
  if (!args.empty()) argument = args[0];
  int status = RunRounds(options, argument, shell, out, STDIN_FILENO);
  out.flush();
  screens.textScreen();
  return status;
}

}  // namespace launcher
