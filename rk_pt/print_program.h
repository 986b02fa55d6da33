// The print program as a chain of steps over one tape at a time.
//
// Start screen, the Tape ID (with the catalogue list), the volume, the keys
// of the volumes to print, the names question, the print file, the
// completion window with the printing, the delete question and the
// another-tape question. Each step that has a routine name sets it first
// and returns the step that follows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rk_pt/layout.h"
#include "screen/session.h"

namespace rk_pt {

// What the key file says of one volume to print; an empty KeyId means the
// tape has no such volume.
struct VolumeKey {
  std::string keyId, date, time;
};

// What the user asked for, one tape at a time.
struct PrintRequest {
  std::string TapeId;        // as typed
  std::string VolumeChoice;  // upper case: "A" or the volume text
  bool NamesMode = false;
  bool RealNames = false;  // the print file holds the real paths and names (RK_LONG_NAMES=1)
  std::vector<VolumeKey> VolumeKeys;
  int FirstPrintEntry = 0, LastPrintEntry = 0;
  std::string PrintFileName;
  std::int64_t PrintFileSize = 0;

  bool AllVolumes() const { return VolumeChoice == "A"; }
};

enum class Step {
  StartScreen,
  TapeIdRoutines,  // the Tape ID window
  TapeIdPrompt,    // the field; the catalogue list comes back here
  CatalogList,
  VolRoutines,
  FindKeysRoutines,
  NamesQuestion,
  PrintFileRoutines,
  DoneRoutines,
  Completion,  // the completion window; a printer error comes back here
  AfterPrinting,
  AnotherTape,
  Done,
};

class PrintProgram {
 public:
  explicit PrintProgram(screen::Session& session) : s_(session) {}

  void Run();

 private:
  Step RunStep(Step step);

  // rk_pt.cpp
  Step StartScreen();
  Step AnotherTape();

  // questions.cpp
  Step TapeIdRoutines();
  Step TapeIdPrompt();
  Step CatalogList();
  Step VolRoutines();
  Step FindKeysRoutines();
  Step NamesQuestion();
  // Closes an entry window, repaints the band of 10 rows from its top and
  // opens it again with its title, then shows the message as a field error.
  void RebuildWithMessage(const WindowValues& window, const std::string& title, const std::string& message,
                          int barLength);

  // printing.cpp
  Step PrintFileRoutines();
  Step DoneRoutines();
  Step Completion();
  Step AfterPrinting();
  // The volume text after "#" in headings and progress: as typed for one
  // volume, the number with a blank before it for all volumes.
  std::string VolumeText(int entry) const;
  // Copies the print file to the printer in pages; false after a printer
  // error (reported, both files closed).
  bool PrintTheFile();

  screen::Session& s_;
  PrintRequest request_;
};

}  // namespace rk_pt
