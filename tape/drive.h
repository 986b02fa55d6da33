// The tape drive: which folder holds the tape, and what that folder holds.
//
// Folder format. The tape in the drive is a folder. Every file in it whose
// name says it is an archive (HasArchiveName: "VOL0001.TAR", "monday.tar.gz")
// is one volume, whether it can be read or not; volume N is the N-th of them
// in byte order of the file names. Other files (the label, checksums, notes)
// and names beginning with "." (volumes being written) are passed over, so
// that a damaged volume or a note never moves the numbers of the volumes
// after it. The tape's name is the first line of the file LABEL in the
// folder. `tape backup` writes VOL0001.TAR, VOL0002.TAR, ... (NewVolumeName).
//
// The Tape ID asked for. A program that asked the user to place a tape puts
// its Tape ID in the environment variable RK_TAPE_ID of the tape program;
// when the tape in the drive has a label and it differs, the tape is refused
// (WrongTape). A tape without a label is taken, and without RK_TAPE_ID any
// tape is.
//
// Which folder is the drive: the environment variable RK_TAPE_DRIVE, or, when
// it is unset or empty, the line "drive=FOLDER" of the configuration file
// $XDG_CONFIG_HOME/reelkeep/tape.conf (~/.config/reelkeep/tape.conf when
// XDG_CONFIG_HOME is unset), which `tape config` writes.
#pragma once

#include <sys/types.h>

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "tape/volume.h"

namespace tape {

inline constexpr const char* kLabelFile = "LABEL";

struct DriveSetting {
  std::string folder;
  std::string from;  // the setting's name (RK_TAPE_DRIVE) or the configuration file's path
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

// What a volume is, decided in one place for the search, the restore and
// the list of volumes.
enum class VolumeState {
  Readable,      // read to its end; or the first part of a split backup, read up to the next part
  Continuation,  // a later part of a split backup: it begins inside a member and has no directory of its own
  Damaged,       // cannot be read, or not to its end (truncated, corrupt, a compression that cannot be read)
};
struct VolumeCheck {
  VolumeState state = VolumeState::Readable;
  std::string reason;  // Damaged: "cannot be read: ..." or "cannot be read whole: ..."
};

// Reads volume `number` (1 = the first; at most tape.volumes.size()) into
// `volume` and tells its state. A volume that ends early counts as the first
// part of a split backup, and so as readable, only when the next volume
// continues it; otherwise it is damaged.
VolumeCheck ReadTapeVolume(const Tape& tape, int number, const std::string& passphrase, Volume& volume);

// The reason the tape in the drive is not the one asked for (the Tape ID in
// platform::AskedTapeIdVariable) ("Tape MONDAY
// is in the drive, not TUESDAY"), or nullopt when it is, when it has no
// label, or when no Tape ID was asked for. Trailing blanks of the asked
// Tape ID are not part of it (screens show Tape IDs padded).
std::optional<std::string> WrongTape(const Tape& tape);

// Makes the file `path` new for writing, never through a link or onto a
// file that is there: whatever is at that name (a stale work file, or a link
// planted by someone else) is removed, and the file is made with O_EXCL and
// O_NOFOLLOW. Returns the descriptor, or -1 with errno set (EEXIST when
// something came back at the name in between). It serves the same end as
// platform::MakeNewFile, which instead renames a work file of a name of its
// own over `path`; this one makes the file at `path` itself, so that a stop
// part way leaves nothing in the tape folder but the name the next run
// removes.
int CreateNewFile(const std::string& path, mode_t mode);

// Writes the tape's label. Returns an error text, empty on success.
std::string WriteLabel(const std::string& folder, const std::string& label);

// Replaces control characters and non-ASCII bytes so that a text can stand
// on a line of a listing. Every text the tape program writes that holds a
// name (of a member, a file, a folder, a label) goes through it, so that no
// name can send control sequences to a terminal.
std::string PrintableAscii(const std::string& text);

// Writes "tape: " + the message, made printable, and a line end: the form of
// every diagnostic on standard error.
void Say(std::ostream& err, const std::string& message);

}  // namespace tape
