// Bringing the catalogue back to a whole state after any stop, and the lock
// that keeps writers one at a time.
//
// The writers run Recover before they change the catalogue, and the main
// program at its start; readers never do (they read the committed state,
// committed_view.h). It
//   - finishes a committed change that is not yet in place (the renames its
//     intent record names, each told made or not by the inode the record
//     names, so that a work file lost in a power cut is never taken for one
//     renamed);
//   - removes the work files of a change that never reached its commit point;
//   - cuts an interrupted append back to the sizes its append mark took
//     (append_mark.h), whatever bytes its tail holds, and without a mark the
//     tail of records with the KeyId the key file would hand out next;
//   - removes the temporaries of proofs of the files' lines (line_proof.h)
//     that a stop left half written;
// so the backups are always a pair from one moment, and no data record at
// the end of the data file lacks its key record. When there is nothing to do
// it costs a few system calls, whatever the size of the catalogue.
//
// A writer holds the WriterLock while it runs the tape program or changes
// the catalogue (not while it waits at a question). Readers take no writer
// lock; Recover takes it for the time it works, and when another program
// holds it, does nothing.
#pragma once

#include <chrono>
#include <string>

namespace catalogue {

class WriterLock;

struct RecoveryReport {
  bool skipped = false;         // another program holds the lock
  bool finishedChange = false;  // a committed change was put in place
  bool removedWork = false;     // work files of an uncommitted change were removed
  bool cutTail = false;         // data records without a key record were cut
};

// Recovery for a program that does not hold the writer lock (readers, and
// writers before they take it).
RecoveryReport Recover();
// Recovery for the writer that holds `lock`.
RecoveryReport Recover(const WriterLock& lock);
// Recovery without the lock, for the catalogue's own changes, which run in a
// writer: a change left unfinished earlier in the same run is finished
// before the next one starts.
RecoveryReport RecoverUnlocked();

// An flock on spooldb.lck, released when the object goes.
class WriterLock {
 public:
  WriterLock() = default;
  ~WriterLock();
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  // Takes the lock if no other program holds it; true when it is held.
  // FileError when the lock file cannot be opened.
  bool TryAcquire();
  // Tries until the lock is taken or `limit` has passed (real time, polling
  // a few times a second); true when it is held.
  bool AcquireWithin(std::chrono::milliseconds limit);
  bool held() const { return fd_ >= 0; }
  // Lets the lock go (nothing when it is not held).
  void Release();

 private:
  int fd_ = -1;
};

}  // namespace catalogue
