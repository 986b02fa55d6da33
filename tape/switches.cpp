/*
 * Trims the words, joins them into one text, cuts that at each "/" outside quotes and applies the
 * pieces from left to right. A later switch overrides an earlier one for the same field, so
 * "/S/-S" leaves subfolders false, while notes add up. The first bad piece ends the parse, and
 * fields set before it keep their new values.
 */
#include "tape/switches.h"

#include <cctype>

namespace tape {
namespace {

std::string Unquote(std::string value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    return value.substr(1, value.size() - 2);
  return value;
}

bool ParseVolume(const std::string& text, int& volume) {
  // Five digits at most keep the number at 99999 or below, so the sum cannot overflow an int.
  if (text.empty() || text.size() > 5) return false;
  int number = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    number = number * 10 + (c - '0');
  }
  // Zero is refused, "007" reads as 7, and `volume` changes only on success.
  if (number < 1) return false;
  volume = number;
  return true;
}

}  // namespace

bool ParseSwitches(const std::vector<std::string>& words, Switches& switches, std::string& error) {
  std::string text;
  for (const std::string& word : words) {
    std::size_t first = word.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    // Joining without a blank lets "/V=" and "2" read as "/V=2".
    text += word.substr(first, word.find_last_not_of(" \t") - first + 1);
  }
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '/') {
      error = "unexpected text \"" + text.substr(at) + "\" (switches begin with /)";
      return false;
    }
    // A switch runs to the next "/" that is not inside double quotes.
    std::size_t end = at + 1;
    bool quoted = false;
    // A quote left open runs to the end of the text, taking later switches with it.
    while (end < text.size() && (quoted || text[end] != '/')) {
      if (text[end] == '"') quoted = !quoted;
      ++end;
    }
    std::string written = text.substr(at, end - at);
    at = end;
    std::string body = written.substr(1);
    bool negated = !body.empty() && body[0] == '-';
    if (negated) body.erase(0, 1);
    std::size_t equals = body.find('=');
    // Without "=", `equals` is npos and the name is the whole body.
    std::string name = body.substr(0, equals);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::optional<std::string> value;
    if (equals != std::string::npos) value = Unquote(body.substr(equals + 1));

    if ((name == "S" || name == "O" || name == "P" || name == "Y" || name == "K") && value) {
      error = "switch " + written + " takes no value";
      return false;
    }
    if (name == "S") {
      switches.subfolders = !negated;
    } else if (name == "O") {
      switches.overwrite = !negated;
    } else if (name == "P" && !negated) {
      // Prompt-less operation is the only kind there is.
    } else if (name == "K") {
      switches.keepSpecialBits = !negated;
    } else if (name == "Y") {
      switches.notes.push_back(written + " ignored: restore asks no questions");
    } else if (name == "V" && !negated) {
      if (!value || !ParseVolume(*value, switches.volume)) {
        error = "bad volume number in " + written;
        return false;
      }
    } else if (name == "L" && !negated) {
      // A bare "/L" clears the password.
      switches.password = value.value_or("");
    } else if (name == "B" && !negated) {
      switches.notes.push_back(written + " ignored: the drive keeps no separate catalogue file");
    } else {
      // Negated forms of P, V, L and B end here too.
      error = "unknown switch " + written;
      return false;
    }
  }
  return true;
}

}  // namespace tape
