// The settings a user gives the suite, all read through one interface:
// each has its name (an environment variable on the real machine), what it
// means and what holds while it is unset, in the one table below, which
// the README's table of settings says again for the user. An empty value
// counts as unset for every one of them. The environment that one program
// sets for another is not a setting: see shared_names.h.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace platform {

enum class Setting {
  TapeProgram,
  TapeDrive,
  DriveLetters,
  Printer,
  CatalogueFolder,
  LongNames,
  TapeRealNames,
  SearchThreads,
  ProgramFolder,
  LockWait,
};

struct SettingEntry {
  Setting setting;
  const char* name;
  const char* meaning;
  const char* whenUnset;
};

inline constexpr SettingEntry SettingTable[] = {
    {Setting::TapeProgram, "RK_TAPE", "the tape program to run", "tape beside the suite's programs"},
    {Setting::TapeDrive, "RK_TAPE_DRIVE", "the folder that is the tape in the drive", "what tape config set"},
    {Setting::DriveLetters, "RK_DRIVES",
     "drive letters for restores, C=/srv/restore;D=/mnt/d, each letter given a drive whether or not the "
     "letters before it are (E=/mnt/e alone: C and E); C=/ restores in place",
     "C=~/reelkeep-restore, made when first needed"},
    {Setting::Printer, "RK_PRINTER", "printer: a file to append to, or |command args to pipe into",
     "lpt1.prn"},
    {Setting::CatalogueFolder, "RK_CATALOGUE", "the catalogue folder rk_find reads", "the current folder"},
    {Setting::LongNames, "RK_LONG_NAMES", "1: rk_pt prints real names in place of the 8.3 ones", "unset"},
    {Setting::TapeRealNames, "RK_TAPE_REAL_NAMES",
     "0: the tape program sends no real names, the catalogue keeps 8.3 names only", "unset"},
    {Setting::SearchThreads, "RK_SEARCH_THREADS",
     "how many threads a search (rkmain's and rk_find's) reads the catalogue with",
     "one per core, at most 8"},
    {Setting::ProgramFolder, "RK_BIN_DIR",
     "the folder rk runs rkmain, rk_ct, rk_pt and (without RK_TAPE) tape from", "the folder rk is in"},
    {Setting::LockWait, "RK_LOCK_WAIT",
     "how many seconds rk_ac without a terminal waits for another program that is changing the catalogue "
     "(0 to 86400)",
     "120"},
};

// The setting's name in the environment ("RK_PRINTER").
constexpr const char* SettingName(Setting setting) {
  for (const SettingEntry& entry : SettingTable)
    if (entry.setting == setting) return entry.name;
  return "";
}

// Named settings: the environment on the real machine, a map in tests.
class Settings {
 public:
  virtual ~Settings() = default;
  // The value given, or nullopt when it is unset or empty.
  std::optional<std::string> get(Setting setting) const;
  // The directory that holds the suite's own programs.
  virtual std::string programDirectory() = 0;

 protected:
  // The value stored under the name, empty or not.
  virtual std::optional<std::string> lookUp(const char* name) const = 0;
};

// The settings of this process's environment. The suite's programs are in
// the given directory, or by default beside this program (/proc/self/exe).
class EnvironmentSettings : public Settings {
 public:
  EnvironmentSettings() = default;
  explicit EnvironmentSettings(std::string programDirectory)
      : programDirectory_(std::move(programDirectory)) {}
  std::string programDirectory() override;

 protected:
  std::optional<std::string> lookUp(const char* name) const override;

 private:
  std::optional<std::string> programDirectory_;
};

// What each setting that is more than a text gives, what holds while it is
// unset applied. A value that does not read as the setting asks counts as
// unset.

// RK_PRINTER, or PrinterFile.
std::string PrinterDestination(const Settings& settings);
// RK_SEARCH_THREADS as a positive number, or 0: the search's own choice.
int SearchThreads(const Settings& settings);
// RK_LOCK_WAIT as a number from 0 to 86400, or 120.
inline constexpr int DefaultLockWaitSeconds = 120;
int LockWaitSeconds(const Settings& settings);
// RK_LONG_NAMES is "1".
bool LongNames(const Settings& settings);
// RK_TAPE_REAL_NAMES is not "0".
bool TapeRealNames(const Settings& settings);

}  // namespace platform
