// `tape backup FOLDER`: writes the next volume of the tape in the drive.
//
// The volume is a pax tar archive (ustar headers, pax extended headers where
// a name, a size or a time needs them) named VOLnnnn.TAR after its number
// (see NewVolumeName for a tape whose archives have names of their own).
// It holds the tree below FOLDER: every folder (so that empty ones come
// back), every file with its contents, and symbolic links as links, each with
// its mode and modification time, in byte order of the names. A file with
// holes is stored sparse (only the parts with data, and a map of them); the
// names of one file (a hard-link group) are stored once with the data and
// then as hard links to that first name. Other kinds of files (devices,
// pipes, sockets) are passed over with a note. The volume is written under a
// hidden name, made new (never through a link at that name), and renamed
// into place when complete.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace tape {

// `words` are the arguments after "backup". Returns the exit status: 0 when
// every member was stored, 1 when the volume could not be written or some
// member could not be read.
int Backup(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

// The file name of volume `number` after the tape's last volume file
// `lastVolume` (empty on an empty tape): VOLnnnn.TAR when that sorts after
// it, else the last name up to its first "." or "~" and "~VOLnnnn.TAR"
// ("monday-2.tar.gz" -> "monday-2~VOL0003.TAR"). The caller still checks
// that the name sorts last.
std::string NewVolumeName(const std::string& lastVolume, std::size_t number);

// Writes a volume of the given members to `path` (used by `tape backup`).
// Returns an error text, empty on success.
struct BackupCounts {
  long long files = 0;
  long long folders = 0;
  long long links = 0;
  long long bytes = 0;
  long long problems = 0;
};
std::string WriteVolumeFromFolder(const std::string& folder, const std::string& path, BackupCounts& counts,
                                  std::ostream& err);

}  // namespace tape
