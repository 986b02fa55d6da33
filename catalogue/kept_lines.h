// A proof, kept beside the data file, that every line of it has the three
// fields of a record.
//
// A scan that reads the whole data file learns that every line of it has
// three fields (a shorter one stops it with MissingField). It then writes
// that down in a small file beside the data file ("spooldb.dat.chk" for
// "spooldb.dat"), with what tells this version of the data file from any
// other: its device, inode, size, owner and times of change. A later scan of the
// same version passes over the test of each line's form and only looks for
// the text it searches for. Any write to the data file, or a new file put in
// its place, changes what the proof names, and the proof no longer counts.
//
// The catalogue's own writers keep it too: for a data file they make new,
// and for the file a change leaves (CarryLines).
//
// A data file changed less than a moment before it was opened is not kept:
// its time of change might not move again for a write that follows at once.
// A scan that trusts a proof looks at the file's version again after each
// read, and tests every line from there on once it has moved.
// The proof is a help only: a missing, unreadable or foreign proof file (not
// a regular file, or written by a user who owns neither the data file nor
// this process) is the same as none, and a proof that cannot be written is
// left out. Only a proof file is ever replaced.
#pragma once

#include <sys/stat.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "catalogue/list_form.h"

namespace catalogue {

// The name of the proof file of the data file at `dataPath`: its name with
// ".chk" after it.
std::string KeptLinesPath(const std::string& dataPath);

// What names one version of a data file, taken from fstat of the file open.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{}, changed{};
  uid_t owner = 0;
  // The clock when it was taken (no part of what names the version).
  timespec seen{};

  // From fstat of the file; `seen` is now.
  static FileVersion Of(const struct stat& st);
  bool operator==(const FileVersion& other) const;
};

// Whether the proof file of `dataPath` names `version`.
bool LinesKept(const std::string& dataPath, const FileVersion& version);

// Removes the proof of `dataPath` if there is one (and nothing else of its
// name); true when one was removed.
bool RemoveKeptLines(const std::string& dataPath);

// Whether `name` (a name in the folder of `dataPath`) is one that a proof of
// `dataPath` is written under before it is put in place.
bool IsKeptLinesTemporary(const std::string& dataPath, std::string_view name);

// Removes the temporaries of the proofs of the files at `dataPaths` that a
// stop left behind. One that a scan is writing at that moment goes as well:
// its link or swap then fails, and it keeps no proof.
void RemoveKeptLinesTemporaries(std::initializer_list<const char*> dataPaths);

// For the catalogue's writers, which hold the writer lock: after a change
// that leaves every line of the file at `dataPath` with three fields (the
// writer wrote each line it added, and the lines it kept were proven), keeps
// the proof for the version the file has now, so that the first search
// after the change need not test each line again. `written` is the status
// of the file as the writer left it (fstat before it was closed): nothing is
// kept unless `dataPath` is still that file, of that size. The rule of
// KeepLines for a file changed a moment before does not apply: that rule
// is for a write that may follow unseen, and every change the writers make
// moves the file's size or puts a new file in its place (an append cut back
// leaves the bytes of the version before it).
void CarryLines(const std::string& dataPath, const struct stat& written);

// Closes `out` (ListWriter::Close), a new file at `path` that the caller
// wrote whole with lines of three fields or its header alone, and keeps the
// proof of its lines: a catalogue made by its own programs is proven from
// its first line on.
void CloseProven(ListWriter& out, const std::string& path);

// What a writer keeps of one file it writes, to carry its proof over.
struct CarriedProof {
  bool proven = false;  // every line of the file will have three fields
  struct stat written {};

  // Writes out what `out` holds, takes the file's status once its last
  // bytes are written, and closes it (ListWriter::Close).
  void Close(ListWriter& out) {
    out.Flush();
    if (proven && ::fstat(out.fd(), &written) != 0) proven = false;
    out.Close();
  }
  // Once the change is committed: CarryLines, when proven. A proof that
  // cannot be kept is left out; nothing is raised.
  void Carry(const std::string& path) const noexcept;
};

// After a scan that read every line of the data file open on `fd` (at
// `dataPath`), whose version was `version` when it was opened: writes the
// proof, unless the file has changed since, or had changed just before it
// was opened.
void KeepLines(const std::string& dataPath, int fd, const FileVersion& version);

}  // namespace catalogue
