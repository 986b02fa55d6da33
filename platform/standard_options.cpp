/*
 * Builds the usage and version texts and answers the options that call for them.
 * AnswerStandardOptions gives 0 or 2 once it has written an answer or an error, and nullopt when
 * the caller should carry on.
 */
#include "platform/standard_options.h"

#include <algorithm>

namespace platform {

std::string Version() { return RK_VERSION; }

std::string VersionLine(const std::string& programName) {
  return programName + " (Reelkeep) " RK_VERSION "\n";
}

std::string UsageText(const ProgramUsage& usage) {
  std::string text = "Usage: " + usage.synopsis + "\n";
  if (!usage.details.empty()) text += "\n" + usage.details;
  return text;
}

std::optional<int> AnswerStandardOptions(const ProgramUsage& usage, const std::vector<std::string>& args,
                                         std::ostream& out, std::ostream& err) {
  // An answer that did not reach standard output (a full disk, a closed
  // pipe) is no success.
  auto answer = [&](const std::string& text) {
    // The flush comes before the test because buffered text may fail only when it is written out.
    out << text << std::flush;
    if (out) return 0;
    err << usage.name << ": cannot write to standard output\n" << std::flush;
    return 2;
  };
  // This pass runs before unknown options are looked for, so "--bogus --help" prints the help and
  // gives 0.
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") return answer(UsageText(usage));
    if (arg == "--version") return answer(VersionLine(usage.name));
  }
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) continue;
    // "--out=x" is looked up as "--out"; single-dash options and plain words are passed over
    // unchecked.
    const std::string name = arg.substr(0, arg.find('='));
    if (std::find(usage.ownOptions.begin(), usage.ownOptions.end(), name) != usage.ownOptions.end()) continue;
    err << usage.name << ": unknown option " << arg << "\n" << UsageText(usage) << std::flush;
    return 2;
  }
  return std::nullopt;
}

}  // namespace platform
