// The catalogue as a reader sees it: one committed state, opened without
// changing a file.
//
// Readers (the search, rk_pt, rk_find) never write a catalogue file and take
// no writer lock; they open the key file, the data file and the real-name
// file here, and read them through the descriptors opened, however the names
// move afterwards. The writers move names only while they hold an exclusive
// lock on the first byte of spooldb.lck (NamesMoving, commit.h); the view
// takes that lock shared while it opens the files, so it opens them all as
// of one moment between commits. What it opens is then the committed state:
//   - a committed change of several files whose renames are not all made
//     (a writer at work, or one that stopped) is read from its work files,
//     as the intent record names them, where the rename is still to come;
//   - an append under way (its append mark is there and the key file does
//     not yet hold its KeyId) is read up to the sizes the mark took before
//     it: none of its records, no half-written line.
// Where there is no lock file, nobody has changed the catalogue since it was
// made, unless a writer makes one while the view opens: it is then opened
// again, under the lock. A folder that may only be read, on a read-only
// mount, is opened the same way.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

namespace catalogue {

// One file of a view: open, with the length of its committed bytes.
class CommittedFile {
 public:
  CommittedFile() = default;
  ~CommittedFile();
  CommittedFile(const CommittedFile&) = delete;
  CommittedFile& operator=(const CommittedFile&) = delete;

  // The file at `path` as it is, whole; FileError when it cannot be opened.
  static std::unique_ptr<CommittedFile> OpenWhole(const std::string& path);

  bool present() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The live name (for messages, and the proof of its lines).
  const std::string& name() const { return name_; }
  // How many bytes from its start are committed.
  std::uint64_t length() const { return length_; }
  // Whether those are the whole file as opened, so that a proof of its
  // lines may name it.
  bool whole() const { return whole_; }
  // The file's status when it was opened.
  const struct stat& status() const { return status_; }

 private:
  friend class CommittedView;
  int fd_ = -1;
  std::string name_;
  std::uint64_t length_ = 0;
  bool whole_ = true;
  struct stat status_ {};
};

class CommittedView {
 public:
  // Opens the catalogue in the current directory. FileError when the key
  // or data file cannot be opened (the real-name file may be missing), or
  // when an intent record names renames that cannot be told made or not.
  static std::shared_ptr<const CommittedView> Open();

  const CommittedFile& key() const { return key_; }
  const CommittedFile& data() const { return data_; }
  const CommittedFile& realNames() const { return names_; }
  // The file of the view that has the live name `name`, or nullptr.
  const CommittedFile* Find(const std::string& name) const;

 private:
  CommittedFile key_, data_, names_;
};

}  // namespace catalogue
