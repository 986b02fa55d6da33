// The command tail of the automatic catalogue program: the volumes after an
// "=", the Tape ID after the first "/". Typical tails: "=1-5 /TAPE01",
// "VOL=3 /MONDAY", "/TAPE01".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace rk_ac {

struct AutoRequest {
  std::string AutoTapeId;      // 0 to 8 characters, as typed
  std::string AutoVolumeSpec;  // the volume part, upper case; "A" without "="
  double FirstVolume = 1;
  double LastVolume = 256;
  // How many volumes the range holds, from FirstVolume in steps of 1 up to
  // LastVolume (0 when the first is above the last). The volumes are counted
  // rather than stepped through, so that a number too large to change by
  // adding 1 is still one volume and not an endless run.
  double VolumeCount() const;
  // The volume number at a place 0, 1, ... of the range.
  double Volume(double place) const { return FirstVolume + place; }
  // No volume part, or "A": every volume, up to the end of the tape.
  bool AllVolumes() const;
};

// The command tail as the program got it: its arguments joined with blanks.
std::string CommandTail(const std::vector<std::string>& args);

// Takes the tail apart. The volume part runs from just after the first "="
// to two characters before the first "/" (the separator before the "/" is
// dropped, whatever it is); a tail with an "=" but no room for that part (no
// "/", or the "/" right after or before the "=") raises a RuntimeError, as
// does a Tape ID that the catalogue files could not hold (a double quote
// would end its field early). The range is not checked: any numbers are
// taken as they are, text that is no number as 0.
AutoRequest ParseCommandTail(const std::string& tail);

// What a run without a terminal refuses before it touches the catalogue,
// since nobody is there to read a screen about it: a range that treats no
// volume, a volume that is not a whole number from 1 to 256, an empty Tape
// ID, words after the Tape ID, and a Tape ID that is not 1 to 8 printable
// ASCII characters. Returns why, in one line, or nothing for a tail that
// may run. Tails that ParseCommandTail itself rejects are left to it.
std::optional<std::string> RefusedUnattended(const std::string& tail);

}  // namespace rk_ac
