// The tape drive: which folder holds the tape, and what that folder holds.
//
// Folder format. The tape in the drive is a folder. Every archive file in it
// (any format OpenArchive reads) is one volume; volume N is the N-th archive
// in byte order of the file names. Files that are not archives (the label,
// notes, anything else) and names beginning with "." (volumes being written)
// are passed over. The tape's name is the first line of the file LABEL in the
// folder. `tape backup` writes VOL0001.TAR, VOL0002.TAR, ...
//
// Which folder is the drive: the environment variable RK_TAPE_DRIVE, or, when
// it is unset or empty, the line "drive=FOLDER" of the configuration file
// $XDG_CONFIG_HOME/reelkeep/tape.conf (~/.config/reelkeep/tape.conf when
// XDG_CONFIG_HOME is unset), which `tape config` writes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tape {

inline constexpr const char* kLabelFile = "LABEL";

struct DriveSetting {
  std::string folder;
  std::string from;  // "RK_TAPE_DRIVE" or the configuration file's path
};

// The configuration file's path; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::string ConfigFilePath();
std::optional<DriveSetting> CurrentDrive();
// Writes the drive folder into the configuration file (through a temporary
// file and a rename). Returns an error text, empty on success.
std::string SaveDriveFolder(const std::string& folder);

struct Tape {
  std::string folder;
  std::string label;                 // empty when the tape has none
  std::vector<std::string> volumes;  // full paths, volume 1 first
};

// Reads the folder as a tape. Returns nullopt and sets `error` when there is
// no tape: the folder does not exist or cannot be read.
std::optional<Tape> LoadTape(const std::string& folder, std::string& error);

// What is said when no folder is set up as the drive.
inline constexpr const char* kNoDriveMessage =
    "No tape drive is set up: run \"tape config\" or set RK_TAPE_DRIVE";

// The tape in the drive (CurrentDrive() unless given): nullopt with `error`
// set when no drive is set up or it holds no tape.
std::optional<Tape> LoadTapeInDrive(const std::optional<DriveSetting>& drive, std::string& error);
std::optional<Tape> LoadTapeInDrive(std::string& error);

// Writes the tape's label. Returns an error text, empty on success.
std::string WriteLabel(const std::string& folder, const std::string& label);

// Replaces control characters and non-ASCII bytes so that a text can stand
// on a line of a listing.
std::string PrintableAscii(const std::string& text);

}  // namespace tape
