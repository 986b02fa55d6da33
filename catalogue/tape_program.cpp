#include "catalogue/tape_program.h"

namespace catalogue {

std::string TapeProgramPath(platform::Settings& settings) {
  if (auto configured = settings.get("RK_TAPE"); configured && !configured->empty()) return *configured;
  return settings.programDirectory() + "/tape";
}

}  // namespace catalogue
