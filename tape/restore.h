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
// with their modification times and their modes as tar gives them (/K keeps
// every bit; otherwise the setuid, setgid and sticky bits go, and for anyone
// but root the umask applies). A file comes back with its full size and
// with holes where the member has them, or holds only zeros, as far as the
// file system keeps holes. Hard links are linked to the file restored for
// them in the same run, and where the group's data come with a later link
// (newc cpio) that file gets them, so every name of the group holds them.
// Names that differ only in case stay apart: restoring to the source's own
// path never takes the folder of another member for its own, and no entry
// this run wrote is ever replaced by another member.
//
// A member refused from the volume's tree (volume.h) fails the restore only
// when it is in what was asked for, and is named then.
//
// Nothing is ever written outside the target folder: members with ".." are
// refused, and absolute names are restored below the target without their
// leading "/" (volume.h); a link and a later member below it cannot both
// be restored, since the later member of a name replaces the link in the
// volume's tree (volume.h); the target folder is opened through the drive
// (target.h) and every folder below it from the one that holds it without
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
