/*
 * Turns the program's arguments into the Tape ID and volume range of a run. The arguments are
 * joined into one tail, which is then cut at its first "/" and first "=". Only the ends of the
 * range are stored; the count is worked out from them on request.
 */
#include "rk_ac/command_line.h"

#include <cmath>

#include "catalogue/list_form.h"
#include "platform/machine.h"
#include "screen/numbers.h"
#include "screen/session.h"

namespace rk_ac {

namespace {

constexpr std::size_t TapeIdLength = 8;
constexpr double LastVolumeOfTape = 256;
// The volume part that means every volume of the tape.
const std::string AllVolumes = "A";

}  // namespace

// From 1.5 to 3 the floor of 1.5 plus 1 gives 2: volumes 1.5 and 2.5.
double AutoRequest::VolumeCount() const {
  return LastVolume >= FirstVolume ? std::floor(LastVolume - FirstVolume) + 1 : 0;
}

std::string CommandTail(const std::vector<std::string>& args) {
  std::string tail;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) tail += ' ';
    tail += args[i];
  }
  return tail;
}

AutoRequest ParseCommandTail(const std::string& typed) {
  const std::size_t firstTyped = typed.find_first_not_of(' ');
  const std::string tail = firstTyped == std::string::npos ? "" : typed.substr(firstTyped);
  AutoRequest request;

  const std::size_t slash = tail.find('/');
  request.AutoTapeId = (slash == std::string::npos ? tail : tail.substr(slash + 1)).substr(0, TapeIdLength);
  if (!catalogue::IsWritableText(request.AutoTapeId))
    throw platform::RuntimeError("a Tape ID the catalogue cannot hold: " + request.AutoTapeId);

  const std::size_t equals = tail.find('=');
  if (equals == std::string::npos) {
    request.AutoVolumeSpec = AllVolumes;
  } else {
    // With the "/" nearer than two characters, the unsigned length below would wrap around to a
    // huge count.
    if (slash == std::string::npos || slash < equals + 2)
      throw platform::RuntimeError("no volume part between \"=\" and \"/\"");
    // For "=1-5 /TAPE01" the length is 5 - 0 - 2 = 3, which gives "1-5".
    request.AutoVolumeSpec = screen::UpperCase(tail.substr(equals + 1, slash - equals - 2));
  }

  const std::string& part = request.AutoVolumeSpec;
  if (part == AllVolumes || part.empty()) {
    request.FirstVolume = 1;
    request.LastVolume = LastVolumeOfTape;
  } else if (const std::size_t dash = part.find('-'); dash != std::string::npos) {
    // "3-" becomes 3 to 0, a range of no volumes; "-5" becomes 0 to 5.
    request.FirstVolume = screen::LeadingNumber(part.substr(0, dash));
    request.LastVolume = screen::LeadingNumber(part.substr(dash + 1));
  } else {
    request.FirstVolume = request.LastVolume = screen::LeadingNumber(part);
  }
  return request;
}

}  // namespace rk_ac
