// `tape search PATTERN SWITCHES`: the listing of one volume on standard output.
//
// The listing, lines ending in CR LF, all of it ASCII (a subset of code page 437):
//
//   Reelkeep TAPE 1.3 - tape drive on archive files      preamble, never an empty line
//   Drive folder: /srv/tapes/t1
//   Pattern: *.*
//   Waiting for tape in drive...
//   Tape MONDAY in drive, 3 volume(s).                    or "Error: ..." when there is no tape
//   (status)                                              empty when the volume is listed
//   Searching volume 2 for *.*
//   Volume number:  2                                     the number from column 17
//   Left out: dev/tty1: a character device, which is not restored
//   Absolute names: 3 member(s) taken without the leading /, and restored below the target folder.
//   Created    03-14-2024 at 18:30:00                     date in columns 12-21, time in 26-33
//   Name           Size       Date       Time  Attr Path
//   ------------ ----------- ---------- ----- ---- ----
//   DOS                <DIR> 03-14-2024 18:29  ..A \DOS\  "<DIR>" in columns 20-24
//   COMMAND.COM        54645 03-14-2024 18:29  ..A \DOS\  name in 1-12, path from the first "\"
//                                    Search complete: ...  "Search" in columns 35-40
//   Real names:                                           the real-name section, when a file has one
//   \MYDOCU~1\QUARTE~1.XLS /My Documents/Quarterly Report 1994.xls
//
// After the end line, where the catalogue's reader stops, comes the
// real-name section: the line "Real names:", then one line for every listed
// file (not folder) whose real path is not its DOS path, in the order of the
// entries: its DOS path and name, one blank, its real path and name with
// "/" between the parts. The real path is escaped (catalogue/name_escape.h):
// "%", double quotes and every byte outside printable ASCII are written as
// "%" and two hexadecimal digits, so the listing stays ASCII and any name
// comes through. A volume whose names are all DOS names has no section; with
// RK_TAPE_REAL_NAMES=0 it is never sent.
//
// Every member of the archive is accounted for. One that has no place in the
// tree (volume.h: a FIFO or device, a name with "..", a path longer than the
// system takes, a name that cannot be read, a member below a folder that a
// later member replaces) is named on a "Left out:" line with the reason,
// whatever the pattern; absolute names are told once. These lines stand
// between the volume line and the "Created" line, which the catalogue's
// reader passes over, and none begins with "Created". A volume whose
// members are all left out has nothing to list: its error line says so, and
// the "Left out:" lines follow it.
//
// The status line is "... Volume not found." for a volume past the last one,
// and "Volume N continues volume N-1 ..." for a volume that begins in the
// middle of a member (a later part of a split backup); the listing ends there.
// Without /S only the members of the pattern's folder are listed (folders as
// <DIR> lines); with /S the members of every folder below it too. A member is
// listed when its DOS name matches the pattern.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tape {

// `words` are the arguments after "search". Returns the exit status: 0 when
// the volume was listed, 1 when it could not be.
int Search(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

}  // namespace tape
