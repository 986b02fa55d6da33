/*
 * Builds the argument lists for searching and labelling a tape and hands them to the machine's
 * shell, looking the program's path up anew for each command; only a search first makes the
 * listing file and sets the asked Tape ID in the environment.
 */
#include "catalogue/tape_program.h"

#include <unistd.h>

#include <cstdlib>

#include "catalogue/format/list_form.h"
#include "catalogue/format/listing_reader.h"
#include "platform/new_file.h"

namespace catalogue {

std::string TapeProgramPath(platform::Settings& settings) {
  if (std::optional<std::string> configured = settings.get(platform::Setting::TapeProgram))
    return *configured;
  return settings.programDirectory() + "/tape";
}

AskedTapeId::AskedTapeId(const std::string& tapeId) {
  // Copied at once, since the setenv or unsetenv below may invalidate the pointer getenv gave. A
  // variable set to nothing is kept as an empty string, so the destructor sets it again instead of
  // removing it.
  if (const char* value = std::getenv(platform::AskedTapeIdVariable)) previous_ = value;
  if (tapeId.empty())
    ::unsetenv(platform::AskedTapeIdVariable);
  else
    ::setenv(platform::AskedTapeIdVariable, tapeId.c_str(), 1);
}

AskedTapeId::~AskedTapeId() {
  if (previous_)
    ::setenv(platform::AskedTapeIdVariable, previous_->c_str(), 1);
  else
    ::unsetenv(platform::AskedTapeIdVariable);
}

int TapeSearchCommand(platform::Machine& machine, const std::string& volumeText,
                      const std::string& askedTapeId) {
  // Made new, never written through a link planted at its name.
  if (const int fd = platform::MakeNewFile(platform::ListingFile); fd < 0 || ::close(fd) != 0)
    throw FileError("create", platform::ListingFile);
  machine.present();
  // Must stay a named object: a temporary would put the old value back before the run below
  // starts.
  AskedTapeId asked(askedTapeId);
  return machine.shell().run({TapeProgramPath(machine.settings()), "search", "*.*", "/p/s/v=" + volumeText},
                             platform::ListingFile);
}

int TapeLabelCommand(platform::Machine& machine, const std::string& tapeId) {
  machine.present();
  // The variable of the asked Tape ID stays as the caller left it.
  return machine.shell().run({TapeProgramPath(machine.settings()), "label", tapeId}, "/dev/null");
}

}  // namespace catalogue
