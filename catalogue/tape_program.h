// The tape program: where it is, and the commands the catalogue programs give
// it. Every command is run directly with its arguments, never through a
// command interpreter, so nothing typed by the user is interpreted.
#pragma once

#include <optional>
#include <string>

#include "platform/machine.h"
#include "platform/shared_names.h"

namespace catalogue {

// The setting RK_TAPE (the path of the program to run) or, without it, the
// `tape` program installed beside the suite's own.
std::string TapeProgramPath(platform::Settings& settings);

// Sets platform::AskedTapeIdVariable (shared_names.h), the Tape ID the user
// was asked to place, for the programs started while it lives (empty:
// unset, nothing is asked), and puts back what was there before. The tape
// program refuses a tape with another label.
class AskedTapeId {
 public:
  explicit AskedTapeId(const std::string& tapeId);
  ~AskedTapeId();
  AskedTapeId(const AskedTapeId&) = delete;
  AskedTapeId& operator=(const AskedTapeId&) = delete;

 private:
  std::optional<std::string> previous_;
};

// Has the tape program list volume `volumeText` ("search", "*.*",
// "/p/s/v=" + volumeText) with its standard output replacing tempfile.lib,
// and waits for it. `askedTapeId` is the Tape ID the user was asked to place
// (empty when any tape will do). tempfile.lib is made new and empty first
// (platform/new_file.h), so that a
// program that cannot be started leaves an empty listing rather than the
// previous one. Returns the exit status (-1 when it could not be started);
// the listing, not the status, tells what happened.
int TapeSearchCommand(platform::Machine& machine, const std::string& volumeText,
                      const std::string& askedTapeId);

// Gives the tape in the drive the name `tapeId` ("label" + tapeId) and waits.
// Its output is discarded: the screen belongs to the catalogue program.
int TapeLabelCommand(platform::Machine& machine, const std::string& tapeId);

}  // namespace catalogue
