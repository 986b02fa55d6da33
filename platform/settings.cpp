/*
 * Turns stored text into the values the programs use. Each reader goes through Settings::get,
 * which takes the text from the virtual lookUp and drops an empty one, so the fallbacks here see
 * either no value or a non-empty one.
 */
#include "platform/settings.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "platform/shared_names.h"

namespace platform {

std::optional<std::string> Settings::get(Setting setting) const {
  std::optional<std::string> value = lookUp(SettingName(setting));
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::string EnvironmentSettings::programDirectory() {
  if (programDirectory_) return *programDirectory_;
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  // When the link cannot be read, the current directory stands in.
  if (error) return ".";
  return exe.parent_path().string();
}

std::optional<std::string> EnvironmentSettings::lookUp(const char* name) const {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string PrinterDestination(const Settings& settings) {
  return settings.get(Setting::Printer).value_or(PrinterFile);
}

int SearchThreads(const Settings& settings) {
  const std::optional<std::string> text = settings.get(Setting::SearchThreads);
  if (!text) return 0;
  int value = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text must be the number: "8" gives 8, while "8x", "0", "-2" and a value too large
  // for int all give 0.
  return error == std::errc() && end == text->data() + text->size() && value > 0 ? value : 0;
}

int LockWaitSeconds(const Settings& settings) {
  if (const std::optional<std::string> text = settings.get(Setting::LockWait)) {
    char* end = nullptr;
    const long seconds = std::strtol(text->c_str(), &end, 10);
    // "90" gives 90; "90s" stops at the s and 86401 is over the limit, so both give 120.
    if (end != text->c_str() && *end == '\0' && seconds >= 0 && seconds <= 24 * 3600)
      return static_cast<int>(seconds);
  }
  return DefaultLockWaitSeconds;
}

bool LongNames(const Settings& settings) {
  return settings.get(Setting::LongNames) == std::optional<std::string>("1");
}

bool TapeRealNames(const Settings& settings) {
  // An unset value differs from "0", so real names are on by default.
  return settings.get(Setting::TapeRealNames) != std::optional<std::string>("0");
}

}  // namespace platform
