#include "launcher/batch_line.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace launcher {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// The words of a line, split on blanks; runs of blanks and blanks at either
// end produce no words. No quoting, no globbing, no variables.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

struct ProgramName {
  std::string_view name;  // lower case, as typed without the extension
  std::string_view withExtension;
  Program program;
  std::string_view argument;  // passed to the program, or empty
};

// The programs the suite names in its batch files, each started without
// arguments of its own.
constexpr std::array<ProgramName, 5> ProgramNames = {{
    {"rk_ct", "rk_ct.exe", Program::Catalogue, ""},
    {"rk_pt", "rk_pt.exe", Program::Print, ""},
    {"tape", "tape.exe", Program::Tape, ""},
    {"config", "config.exe", Program::Tape, "config"},
    {"command", "command.com", Program::UserShell, ""},
}};

BatchCommand Refused(std::string_view line) { return {Action::Refuse, Program::None, {}, std::string(line)}; }

}  // namespace

BatchCommand ParseBatchLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  std::string_view rest = line;
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  // "@" only keeps a line from being echoed; echo is off anyway.
  if (!rest.empty() && rest.front() == '@') rest.remove_prefix(1);

  std::size_t wordEnd = 0;
  while (wordEnd < rest.size() && !IsBlank(rest[wordEnd])) ++wordEnd;
  const std::string word = Lower(rest.substr(0, wordEnd));
  const std::string_view afterWord = rest.substr(wordEnd);
  const std::vector<std::string> words = Words(afterWord);

  if (word.empty()) return {};

  if (word == "echo.") {
    if (!words.empty()) return Refused(line);
    return {Action::Echo, Program::None, {}, ""};
  }
  if (word == "echo") {
    if (words.size() == 1 && (Lower(words[0]) == "off" || Lower(words[0]) == "on")) return {};
    if (words.empty()) return Refused(line);
    // The text as written: everything after the one blank that ends "echo".
    return {Action::Echo, Program::None, {}, std::string(afterWord.substr(1))};
  }
  if (word == "cls" || word == "pause") {
    if (!words.empty()) return Refused(line);
    return {word == "cls" ? Action::ClearScreen : Action::Pause, Program::None, {}, ""};
  }
  if (word == "rk.bat" || word == "rk") {
    // Like rk.bat, which uses only its first argument.
    return {Action::NextRound, Program::None, {}, words.empty() ? "" : words[0]};
  }
  if (word == "tape" && !words.empty()) {
    if (Lower(words[0]) != "restore" || words.size() < 2) return Refused(line);
    BatchCommand restore{Action::Run, Program::Tape, {"RESTORE"}, std::string(rest.substr(0, wordEnd))};
    restore.args.insert(restore.args.end(), words.begin() + 1, words.end());
    return restore;
  }
  for (const ProgramName& known : ProgramNames) {
    if (word != known.name && word != known.withExtension) continue;
    if (!words.empty()) return Refused(line);
    BatchCommand run{Action::Run, known.program, {}, std::string(rest.substr(0, wordEnd))};
    if (!known.argument.empty()) run.args.emplace_back(known.argument);
    return run;
  }
  return Refused(line);
}

std::vector<std::string> SplitBatchLines(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace launcher
