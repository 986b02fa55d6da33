// The names that pass between the suite's programs, each spelled here once:
// the files one program leaves in the catalogue folder for another (or for
// the user) beside the catalogue itself, and the environment variables one
// program sets for the programs it starts. The catalogue's own files (its
// key, data and real-name files, their backups and work files) are named in
// catalogue/store/file_names.h; the settings a user gives are in
// settings.h.
#pragma once

namespace platform {

// Files in the catalogue folder.

// The batch file rkmain leaves for rk to run: the next program of the main
// menu, or a restore's tape commands. Its proof is the hand-over record
// (hand_over.h).
inline constexpr char HandOverBatchFile[] = "rkrestor.bat";
// Beside the batch file, the Tape ID its restore commands ask for (one
// line), which rk hands to the tape program in AskedTapeIdVariable.
inline constexpr char AskedTapeIdFile[] = "rkrestor.tid";
// The tape program's listing of one volume, which the catalogue programs
// read.
inline constexpr char ListingFile[] = "tempfile.lib";
// The lines of a search's finds, which the results screens page through.
inline constexpr char ViewFile[] = "spooldb.vew";
// The printer when the setting names none (settings.h).
inline constexpr char PrinterFile[] = "lpt1.prn";
// The search's limit on finds; rk gives a folder without one the file the
// suite ships.
inline constexpr char FindLimitFile[] = "rkfndfil.cfg";

// Environment variables set by one program for those it starts.

// The Tape ID the user was asked to place, for the tape program, which
// refuses a tape with another label. Set by the catalogue programs around
// each tape command and by rk while it runs a restore's batch file.
inline constexpr char AskedTapeIdVariable[] = "RK_TAPE_ID";
// The descriptor of the hand-over record rk gives rkmain (hand_over.h).
inline constexpr char HandOverVariable[] = "RK_HANDOVER_FD";
// rk's process id while it holds the alternate screen for the programs it
// starts.
inline constexpr char ScreenHolderVariable[] = "RK_SCREEN_HOLDER";

}  // namespace platform
