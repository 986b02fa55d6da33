// The append mark, spooldb.apd: what an append in place has committed to
// before it writes its first record.
//
// One line in list form: the KeyId the appended volume gets, then the size
// and inode of spooldb.dat and of spooldb.lfn as they were before the append
// (size -1 and inode 0 for a real-name file that was not there), then the
// text "end". The mark is made durable, folder entry included, before the
// first appended byte, and removed once the key file that holds the KeyId is
// in place. So after any stop, a power cut included, recovery knows to the
// byte where the committed files end, whatever the bytes after that hold;
// readers read no further while the append is under way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace catalogue {

struct AppendMark {
  std::string keyId;
  std::int64_t dataSize = 0;
  std::uint64_t dataInode = 0;
  std::int64_t namesSize = -1;  // -1: no real-name file before the append
  std::uint64_t namesInode = 0;
};

// The mark for an append of `keyId`, taken from the files as they are now,
// written and made durable (under NamesMoving). FileError when it cannot be.
AppendMark MakeAppendMark(const std::string& keyId);

// The mark in the folder; nothing when there is none or it was never
// written whole (no append wrote anything after it). FileError when it
// cannot be read.
std::optional<AppendMark> ReadAppendMark();

// Whether the key header names `counterKeyId` as the last KeyId handed out
// (the key file read by the caller): the append is then committed.
inline bool AppendCommitted(const AppendMark& mark, const std::string& counterKeyId) {
  return mark.keyId == counterKeyId;
}

// Puts spooldb.dat and spooldb.lfn back to the sizes of the mark: an
// appended tail is cut off whatever it holds, a real-name file the append
// made is removed, and nothing is ever cut below the mark. A file that is
// not the one the mark names (another inode) is left alone. Then the mark
// goes. FileError when a file cannot be cut.
void UndoAppend(const AppendMark& mark);

// Removes the mark (under NamesMoving) and makes that durable.
void RemoveAppendMark();

}  // namespace catalogue
