// `tape RESTORE SOURCE TARGET SWITCHES`: members of a volume back into folders.
//
// SOURCE, in the DOS names of the listing: a folder ("\DOS\", "\" for the
// whole volume), a folder and a file name ("\WORK\BUDGET.WK1", wildcards
// allowed), or "\" + a file name with /S for that name in every folder.
// Or a real path, as a catalogue search shows it ("/My Documents/Quarterly
// Report 1994.xls"), found as volume.h says. A word that begins with "/" and
// does not read as switches is such a path.
// TARGET: a drive, path and optional file name ("D:\DOS\",
// "C:\WORK\BUDGET.WK1"), found on this machine as target.h describes.
//
// What lands where: a member's path below the source folder is kept below
// the target folder; with /S the members of subfolders come too (and, for a
// folder source, every subfolder, empty ones included), without /S only the
// members of the source folder itself. A target file name renames the files
// restored, unless it is the source's own DOS name, which means the real
// name. Files, folders and symbolic links come back under their real names
// with their modes and modification times; hard links are linked to the file
// restored for them in the same run.
//
// Nothing is ever written outside the target folder: members with ".." are
// refused, and absolute names are restored below the target without their
// leading "/" (volume.h); a link and a later member below it cannot both
// be restored, since the later member of a name replaces the link in the
// volume's tree (volume.h); every folder below the target is entered without
// following symbolic links, so a link that is already there is refused as a
// path; and files are written under a temporary name and renamed into place,
// so that an existing link is replaced, never written through. Hard links
// are made only to files restored in the same run. /-O (the default) keeps
// existing files.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tape {

// `words` are the arguments after "RESTORE". Returns the exit status: 0 when
// everything chosen was restored, 1 when something was refused or failed
// or nothing matched, 2 for a malformed command.
int Restore(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

}  // namespace tape
