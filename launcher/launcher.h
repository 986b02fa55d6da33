// rk, the launcher: it does on Linux what rk.bat does on DOS. Each round
// removes a stale rkrestor.bat, runs rkmain with the round's argument and,
// when rkmain wrote rkrestor.bat in that round, runs it (with the Tape ID
// that rkmain named for its restore commands). What rkmain wrote is known
// from its hand-over record (platform/hand_over.h): a file that does not
// hold the bytes recorded is refused and left in place. The batch file's
// last line ("rk.bat ARG") starts the next round. When rkmain ends without
// writing it (EXIT, Esc, an error report), the launcher ends too.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "launcher/batch_runner.h"
#include "platform/machine.h"

namespace launcher {

struct Options {
  std::string mainProgram;  // rkmain
  ProgramPaths programs;
  // The rkfndfil.cfg shipped with the suite, copied into a catalogue folder
  // that has none.
  std::string shippedFindLimit;
};

// Where everything is: the suite's programs beside rk (or in RK_BIN_DIR),
// the tape program from RK_TAPE or beside the suite, the user's shell from
// SHELL (or /bin/sh), and the shipped rkfndfil.cfg in the installed data
// folder (or, in a build tree that was not installed, in the source tree).
Options OptionsFromEnvironment();

// Gives the current directory the shipped rkfndfil.cfg when it has none, so
// that search works in a fresh catalogue folder. An existing file is never
// touched.
void ProvideFindLimit(const std::string& shipped, std::ostream& out);

// The Tape ID in the bytes of rkrestor.tid (platform::AskedTapeIdFile), or
// nullopt when it names none. While the batch file runs, the programs it
// starts find it in their environment.
std::optional<std::string> AskedTapeIdIn(const std::string& bytes);

// The round loop. Returns the launcher's exit status.
int RunRounds(const Options& options, std::optional<std::string> argument, platform::Shell& shell,
              std::ostream& out, int keyFd);

// The program's entry: args are the command line without the program name;
// only the first one is used, as rk.bat uses only %1.
int run(const std::vector<std::string>& args);

}  // namespace launcher
