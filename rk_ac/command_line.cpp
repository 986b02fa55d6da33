/*
 * Turns the command tail into a Tape ID and a range of volumes, and judges a tail for a run
 * without a terminal. ParseCommandTail and RefusedUnattended each split the tail on their own, at
 * the first "/" and the first "=", so a change to the split in one has to be made in the other.
 * The parser is lenient, cutting a long Tape ID and taking numbers as they come; the check refuses
 * such tails with a reason.
 */
#include "rk_ac/command_line.h"

#include <algorithm>
#include <cmath>

#include "catalogue/format/list_form.h"
#include "platform/machine.h"
#include "screen/numbers.h"
#include "screen/session.h"

namespace rk_ac {

namespace {

// ParseCommandTail cuts a longer Tape ID to this length; RefusedUnattended refuses it.
constexpr std::size_t TapeIdLength = 8;
constexpr double LastVolumeOfTape = 256;
// The volume part that means every volume of the tape.
const std::string AllVolumes = "A";

// The tail without its leading blanks.
std::string Trimmed(const std::string& typed) {
  const std::size_t first = typed.find_first_not_of(' ');
  return first == std::string::npos ? "" : typed.substr(first);
}

bool PrintableAscii(char c) { return c > ' ' && c <= '~'; }

// The text for a message: bytes that are not printable ASCII as "?", so that
// nothing typed reaches the log as a control sequence.
std::string Shown(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return !PrintableAscii(c) && c != ' '; }, '?');
  return text;
}

// A volume number of a checked command line: digits only, 1 to 256.
std::optional<int> VolumeNumber(const std::string& text) {
  // At most three digits reach std::stoi, so it cannot throw for a number out of range. Leading
  // zeros pass: "007" is 7.
  if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
      }))
    return std::nullopt;
  const int number = std::stoi(text);
  if (number < 1 || number > LastVolumeOfTape) return std::nullopt;
  return number;
}

}  // namespace

// The qualified name is needed because inside this member the plain name means the function
// itself.
bool AutoRequest::AllVolumes() const { return AutoVolumeSpec.empty() || AutoVolumeSpec == rk_ac::AllVolumes; }

double AutoRequest::VolumeCount() const {
  // Both ends count: 1 to 5 gives 4 + 1 = 5. A fractional start is rounded down: 2.5 to 5 gives 3,
  // for 2.5, 3.5 and 4.5.
  return LastVolume >= FirstVolume ? std::floor(LastVolume - FirstVolume) + 1 : 0;
}

std::string CommandTail(const std::vector<std::string>& args) {
  std::string tail;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // For "=1-5" and "/TAPE01" this blank becomes the separator that ParseCommandTail drops before
    // the "/".
    if (i > 0) tail += ' ';
    tail += args[i];
  }
  return tail;
}

AutoRequest ParseCommandTail(const std::string& typed) {
  const std::string tail = Trimmed(typed);
  AutoRequest request;

  const std::size_t slash = tail.find('/');
  request.AutoTapeId = (slash == std::string::npos ? tail : tail.substr(slash + 1)).substr(0, TapeIdLength);
  if (!catalogue::IsWritableText(request.AutoTapeId))
    throw platform::RuntimeError("a Tape ID the catalogue cannot hold: " + request.AutoTapeId);

  const std::size_t equals = tail.find('=');
  if (equals == std::string::npos) {
    request.AutoVolumeSpec = AllVolumes;
  } else {
    // The length slash - equals - 2 is unsigned and would wrap for a nearer "/". In "=1-5 /TAPE01"
    // the "=" is at 0 and the "/" at 5, which leaves three characters, "1-5".
    if (slash == std::string::npos || slash < equals + 2)
      throw platform::RuntimeError("no volume part between \"=\" and \"/\"");
    request.AutoVolumeSpec = screen::UpperCase(tail.substr(equals + 1, slash - equals - 2));
  }

  const std::string& part = request.AutoVolumeSpec;
  if (request.AllVolumes()) {
    request.FirstVolume = 1;
    request.LastVolume = LastVolumeOfTape;
  } else if (const std::size_t dash = part.find('-'); dash != std::string::npos) {
    request.FirstVolume = screen::LeadingNumber(part.substr(0, dash));
    request.LastVolume = screen::LeadingNumber(part.substr(dash + 1));
  } else {
    request.FirstVolume = request.LastVolume = screen::LeadingNumber(part);
  }
  return request;
}

std::optional<std::string> RefusedUnattended(const std::string& typed) {
  const std::string tail = Trimmed(typed);
  const std::size_t slash = tail.find('/'), equals = tail.find('=');
  // Nothing is returned for these because ParseCommandTail throws for them; it also keeps the
  // subtraction for the volume part from wrapping.
  if (equals != std::string::npos && (slash == std::string::npos || slash < equals + 2)) return std::nullopt;

  const std::string tapeId = slash == std::string::npos ? tail : tail.substr(slash + 1);
  const std::size_t blank = tapeId.find(' ');
  if (tapeId.empty() || blank == 0) return "no Tape ID: rk_ac [=VOLUMES] /TAPEID";
  if (blank != std::string::npos)
    return "words after the Tape ID " + Shown(tapeId.substr(0, blank)) + ": " +
           Shown(tapeId.substr(tapeId.find_first_not_of(' ', blank)));
  if (!std::all_of(tapeId.begin(), tapeId.end(), PrintableAscii))
    return "the Tape ID " + Shown(tapeId) + " holds a character that is not printable ASCII";
  // Every character has passed the printable check by now, so the Tape ID goes into the message
  // unchanged.
  if (tapeId.size() > TapeIdLength)
    return "the Tape ID " + tapeId + " is longer than " + std::to_string(TapeIdLength) + " characters";

  if (equals == std::string::npos) return std::nullopt;
  const std::string part = tail.substr(equals + 1, slash - equals - 2);
  if (part.empty() || screen::UpperCase(part) == AllVolumes) return std::nullopt;
  // Only the first dash splits: "1-2-3" leaves "2-3" as the last volume, which VolumeNumber
  // refuses.
  const std::size_t dash = part.find('-');
  const std::string firstText = part.substr(0, dash);
  const std::string lastText = dash == std::string::npos ? firstText : part.substr(dash + 1);
  if (firstText.empty() || lastText.empty())
    return "the range " + Shown(part) + " has no " + (firstText.empty() ? "first" : "last") + " volume";
  for (const std::string& text : {firstText, lastText})
    if (!VolumeNumber(text)) return "volume " + Shown(text) + " is not a number from 1 to 256";
  // The loop has returned for any text without a number, so both optionals hold one. Equal ends
  // such as "3-3" pass as one volume.
  if (*VolumeNumber(firstText) > *VolumeNumber(lastText))
    return "the range " + part + " treats no volume: its first volume is above its last";
  return std::nullopt;
}

}  // namespace rk_ac
