// The options every program of the suite answers the same way, before it
// builds a machine, touches the terminal or opens the catalogue:
//   --help, -h   the usage on standard output, exit status 0
//   --version    the suite's name and version on standard output, status 0
//                (either: status 2 and a line on standard error when standard
//                output cannot take it)
// and any other argument that starts with "--" and is not one of the
// program's own options: the usage on standard error, exit status 2.
// Arguments after a lone "--" are left alone.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace platform {

struct ProgramUsage {
  std::string name;      // "rk_ac"
  std::string synopsis;  // "rk_ac [--batch] [=VOLUMES] /TAPEID", one or more lines
  std::string details;   // what the program does and its options, ending in a line end
  // The long options the program reads itself ("--batch"); one that takes a
  // value may also be given as "--path=VALUE".
  std::vector<std::string> ownOptions;
};

// The version line: the program, the suite it belongs to and its version.
std::string VersionLine(const std::string& programName);
// The suite's version ("1.3"), the one every program's --version gives.
std::string Version();

// The usage text: "Usage: " + synopsis, then the details.
std::string UsageText(const ProgramUsage& usage);

// Exit status when args hold --help, -h, --version or an unknown "--"
// option (answered on out or err as above); nothing when the program runs.
std::optional<int> AnswerStandardOptions(const ProgramUsage& usage, const std::vector<std::string>& args,
                                         std::ostream& out, std::ostream& err);

}  // namespace platform
