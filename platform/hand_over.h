// The proof of a hand-over between rk and the rkmain it starts. rk gives
// rkmain an anonymous file of its own, named by its descriptor in
// HandOverVariable (RK_HANDOVER_FD); each time rkmain writes a hand-over
// file (rkrestor.bat, the Tape ID beside it) it records there what it
// wrote, bytes and all. rk
// runs rkrestor.bat only when the file holds the bytes that rkmain
// recorded in that round: nobody else can write into the record, so a
// batch file that another user put into a shared folder is never run.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/shared_names.h"

namespace platform {

// rkmain's side. Takes the record named in the environment, if any, for
// this program alone (no program it starts inherits it). Called once at
// start.
void TakeHandOverRecord();

// Makes `name` new (see new_file.h) holding `bytes`, and records them. The
// file stays open for appending. RuntimeError "cannot write NAME" when it
// cannot.
void WriteHandOverFile(const std::string& name, std::string_view bytes);

// Adds `bytes` to the file this program made at `name` (making it when it
// made none), and records them.
void AppendHandOverFile(const std::string& name, std::string_view bytes);

// rk's side: the record given to one run of rkmain.
class HandOverRecord {
 public:
  // Makes the record and names it in the environment, for the next program
  // started. RuntimeError when it cannot be made.
  HandOverRecord();
  // Takes the name out of the environment and closes the record.
  ~HandOverRecord();
  HandOverRecord(const HandOverRecord&) = delete;
  HandOverRecord& operator=(const HandOverRecord&) = delete;

  // What the program recorded: each file's name and the bytes it holds
  // after the last write. A record that does not read as one counts as
  // none.
  std::map<std::string, std::string> Files() const;

 private:
  int fd_ = -1;
};

// The layout of a record: one entry for each write, in order. An entry is
// "W" (the file made anew) or "A" (bytes added to it), the file's name, a
// line end, the number of bytes in decimal, a line end, and the bytes.
std::string HandOverEntry(char what, const std::string& name, std::string_view bytes);

}  // namespace platform
