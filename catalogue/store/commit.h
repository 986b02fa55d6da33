// Changing the catalogue files with one commit point per change.
//
// A change is written to work files first, each made durable (fsync) by its
// writer. Then the change is committed and its work files are renamed over
// the live files:
//   - a change of one file (an appended volume: the data records are
//     appended and synced, the key file is rebuilt in key.tmp) commits with
//     that single rename, which replaces its target atomically;
//   - a change of several files (a deletion or a replacement, which also
//     turns the live files into the backups) writes the intent record
//     spooldb.cmt, naming every rename, syncs it and then the folder: the
//     intent's durable presence is the commit point. The renames follow, the
//     folder is synced, and the intent is removed.
// An error before the commit point is reported and leaves the live files as
// they were; an error after it is not reported, since the change is made:
// Recover (recovery.h) finishes the renames the next time the catalogue is
// opened.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace catalogue {

// Called after each step of a commit with the step's name; tests use it to
// look at the files at every point where the run could stop.
using CommitHook = std::function<void(std::string_view step)>;

// One rename of a change: a work file over a live file, and the work
// file's inode and size as the commit found them (size -1: not known, as in
// an intent record written before they were kept), so that whether the
// rename was made can be told from the files after any stop.
struct WorkRename {
  std::string from;
  std::string to;
  std::uint64_t inode = 0;
  std::int64_t size = -1;
};

// The renames of a committed change not yet made, in order. A rename is made
// when its work file is gone and its live file is the work file's inode; it
// is to be made when the work file is there as the intent names it. Anything
// else cannot be told apart from a change of someone else's and raises
// FileError naming the intent record: nothing is then renamed.
std::vector<WorkRename> RenamesToMake(const std::vector<WorkRename>& renames);

// Held across the moments that move the catalogue's names (the renames of a
// commit, an append mark made or removed): an exclusive lock on the first
// byte of spooldb.lck, which readers take shared while they open the files
// (committed_view.h), so that they open one committed state. It goes through
// the writer lock's descriptor when the process holds that lock; it nests.
// Where no lock file can be opened for writing (a folder nobody can change),
// it holds nothing.
class NamesMoving {
 public:
  NamesMoving();
  ~NamesMoving();
  NamesMoving(const NamesMoving&) = delete;
  NamesMoving& operator=(const NamesMoving&) = delete;
};
// Waits for a lock of `type` (F_RDLCK, F_WRLCK, or F_UNLCK to let it go) on
// the first byte of the file open on `fd`, as an open file description's
// own; false when it cannot be had.
bool LockFirstByte(int fd, short type);
// Opens the regular file at `path` for reading, never through a link and
// never waiting (a FIFO in its place); -1 when there is none such, with
// `size` its size otherwise. FileError when it cannot be opened or examined.
int OpenRegularFile(const std::string& path, std::int64_t& size);
// The descriptor of the writer lock this process holds, or -1.
void UseWriterLockFile(int fd);

// The renames of a change, committed as described above. FileError when a
// work file is missing or the commit point cannot be reached; nothing live
// has then changed.
void CommitRenames(const std::vector<WorkRename>& renames, const CommitHook& hook = {});

// key.tmp replaces spooldb.key; no backup is made.
void CommitKeyFile(const CommitHook& hook = {});

// A writer's run: from its first change of the catalogue to its end. After
// a run that deleted or replaced entries, the backups hold the catalogue as
// it was before the run's first change, whatever the run did after it: the
// first commit with backups of the run makes them (from the catalogue as the
// run found it), later ones leave them. Outside a run each such commit makes
// the backups from the files it replaces.
void BeginRun();
void EndRun();
// The writer lock let go within a run and taken again (WriterLock does
// this): should another writer have changed the catalogue meanwhile, the
// run starts anew.
void PauseRun();
void ResumeRun();
// Called before each change of the catalogue (an append, a commit with
// backups): the first one of a run takes note of the catalogue as it is.
void NoteChange();

// key.tmp and dat.tmp replace spooldb.key and spooldb.dat, and the replaced
// files become spooldb.kbk and spooldb.dbk, byte for byte (in a run, see
// BeginRun). Missing backup
// files are no error. With `realNames`, lfn.tmp replaces spooldb.lfn in the
// same commit. With `nameIndex`, the manifest's work file of the name index
// (name_index.h) replaces its manifest in the same commit, after the others:
// the index is derived from the data file, so a work file of it that cannot
// be found is left out of the commit, and the change goes on without it.
void CommitWithBackup(const CommitHook& hook = {}, bool realNames = false, bool nameIndex = false);

// Whether the rename `r` puts a file derived from the others in place (the
// name index's manifest): one that cannot be made or told made is passed
// over, never an error of the change or of its recovery.
bool IsDerivedRename(const WorkRename& r);

// The renames of a committed change whose intent record is `path`; nothing
// when the record is incomplete (the change never reached its commit point).
std::vector<WorkRename> ReadIntent(const std::string& path);

// Makes the directory entries of the current directory durable.
void SyncCurrentDirectory();
// rename(2) that raises a FileError on failure.
void Rename(const std::string& from, const std::string& to);
// Whether a file exists; FileError when that cannot be told.
bool FileExists(const std::string& path);
// Removes a file; a missing file is no error.
void RemoveIfPresent(const std::string& path);

}  // namespace catalogue
