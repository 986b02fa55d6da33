// Bringing the catalogue back to a whole state after any stop, and the lock
// that keeps writers one at a time.
//
// Every program runs Recover before it reads or writes the catalogue. It
//   - finishes a committed change that is not yet in place (the renames its
//     intent record names);
//   - removes the work files of a change that never reached its commit point;
//   - cuts the tail of data records (and of real-name records) that an
//     interrupted append left: records with the KeyId the key file would
//     hand out next, which no key record has;
//   - removes the temporaries of proofs of the files' lines (kept_lines.h)
//     that a stop left half written;
// so the backups are always a pair from one moment, and no data record at
// the end of the data file lacks its key record. When there is nothing to do
// it costs a few system calls, whatever the size of the catalogue.
//
// A writer (a program that runs the tape program or changes the catalogue)
// holds the WriterLock for its whole run. Readers take no lock; Recover
// takes it for the time it works, and when another program holds it, the
// catalogue is read as it is, without recovering.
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
