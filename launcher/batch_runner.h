// Runs the lines of rkrestor.bat in order, the way the DOS command
// interpreter ran the batch files the suite writes.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "launcher/batch_line.h"
#include "platform/machine.h"

namespace launcher {

// Where the programs a batch line names are.
struct ProgramPaths {
  std::string catalogue;  // rk_ct
  std::string print;      // rk_pt
  std::string tape;       // the tape program
  std::string userShell;  // the user's interactive shell

  const std::string& of(Program program) const;
};

// The argument vector that a Run command executes.
std::vector<std::string> CommandArgv(const BatchCommand& command, const ProgramPaths& paths);

// Why a program could not be started, for the message that names it.
std::string WhyNotStarted(const std::string& path);

class BatchRunner {
 public:
  // out is the terminal text output; keys are read from keyFd.
  BatchRunner(const ProgramPaths& paths, platform::Shell& shell, std::ostream& out, int keyFd)
      : paths_(paths), shell_(shell), out_(out), keyFd_(keyFd) {}

  // Runs the lines (code page 437 text) in order. A line that hands over to
  // rk.bat ends the batch: its argument is returned for the next round. At
  // the end of the lines, nothing is returned and the launcher ends.
  std::optional<std::string> run(const std::vector<std::string>& lines);

 private:
  void runProgram(const BatchCommand& command);

  const ProgramPaths& paths_;
  platform::Shell& shell_;
  std::ostream& out_;
  int keyFd_;
};

}  // namespace launcher
