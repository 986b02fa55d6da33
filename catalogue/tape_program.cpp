#include "catalogue/tape_program.h"

#include "catalogue/list_form.h"
#include "catalogue/listing_reader.h"

namespace catalogue {

std::string TapeProgramPath(platform::Settings& settings) {
  if (auto configured = settings.get("RK_TAPE"); configured && !configured->empty()) return *configured;
  return settings.programDirectory() + "/tape";
}

int TapeSearchCommand(platform::Machine& machine, const std::string& volumeText) {
  ListWriter(ListingFileName, ListWriter::Mode::Create).Close();
  machine.present();
  return machine.shell().run({TapeProgramPath(machine.settings()), "search", "*.*", "/p/s/v=" + volumeText},
                             ListingFileName);
}

int TapeLabelCommand(platform::Machine& machine, const std::string& tapeId) {
  machine.present();
  return machine.shell().run({TapeProgramPath(machine.settings()), "label", tapeId}, "/dev/null");
}

}  // namespace catalogue
