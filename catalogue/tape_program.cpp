#include "catalogue/tape_program.h"

#include <unistd.h>

#include <cstdlib>

#include "catalogue/list_form.h"
#include "catalogue/listing_reader.h"
#include "platform/new_file.h"

namespace catalogue {

std::string TapeProgramPath(platform::Settings& settings) {
  if (auto configured = settings.get("RK_TAPE"); configured && !configured->empty()) return *configured;
  return settings.programDirectory() + "/tape";
}

AskedTapeId::AskedTapeId(const std::string& tapeId) {
  if (const char* value = std::getenv(AskedTapeIdVariable)) previous_ = value;
  if (tapeId.empty())
    ::unsetenv(AskedTapeIdVariable);
  else
    ::setenv(AskedTapeIdVariable, tapeId.c_str(), 1);
}

AskedTapeId::~AskedTapeId() {
  if (previous_)
    ::setenv(AskedTapeIdVariable, previous_->c_str(), 1);
  else
    ::unsetenv(AskedTapeIdVariable);
}

int TapeSearchCommand(platform::Machine& machine, const std::string& volumeText,
                      const std::string& askedTapeId) {
  // Made new, never written through a link planted at its name.
  if (const int fd = platform::MakeNewFile(ListingFileName); fd < 0 || ::close(fd) != 0)
    throw FileError("create", ListingFileName);
  machine.present();
  AskedTapeId asked(askedTapeId);
  return machine.shell().run({TapeProgramPath(machine.settings()), "search", "*.*", "/p/s/v=" + volumeText},
                             ListingFileName);
}

int TapeLabelCommand(platform::Machine& machine, const std::string& tapeId) {
  machine.present();
  return machine.shell().run({TapeProgramPath(machine.settings()), "label", tapeId}, "/dev/null");
}

}  // namespace catalogue
