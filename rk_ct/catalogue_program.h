// The catalogue program as a chain of steps over the request of one tape.
//
// Start screen, the questions (Tape ID, rename, volumes), the check for
// earlier entries, the tape prompt and the reading of the volumes, the tape
// rename and the another-tape question. Each step sets its routine name for
// the error report first and returns the step that follows.
#pragma once

#include <optional>
#include <string>

#include "catalogue/format/listing_reader.h"
#include "catalogue/store/recovery.h"
#include "rk_ct/layout.h"
#include "screen/session.h"

namespace rk_ct {

// What the user asked for, one tape at a time.
struct CatalogueRequest {
  std::string CatalogueTapeId;
  std::string RenameAnswer = "N";
  std::string VolumeSpec;          // "A", a range as typed (upper case), or one normalised volume number
  std::size_t DashPosition = 0;    // 1-based position of the first "-", 0 when none
  std::string RangeFrom, RangeTo;  // normalised number texts of a range's ends

  bool AllVolumes() const { return VolumeSpec == "A"; }
  bool Range() const { return !AllVolumes() && DashPosition > 0; }
  bool SingleVolume() const { return !AllVolumes() && DashPosition == 0; }
};

enum class Step {
  StartScreen,
  TakeCatalogue,  // a tape's run begins
  TapeIdEntry,    // sets the routine name, then the Tape ID window
  TapeIdWindow,   // the Tape ID window and field; an empty volume entry comes back here
  RenameQuestion,
  VolumeEntry,
  DuplicateCheck,
  ChoiceOfRun,
  SingleVolume,
  WholeTape,
  RenameStep,
  AnotherTape,
  Done,
};

class CatalogueProgram {
 public:
  explicit CatalogueProgram(screen::Session& session) : s_(session) {}

  void Run();

 private:
  Step RunStep(Step step);

  // rk_ct.cpp
  Step StartScreen();
  Step TakeCatalogue();
  void HoldCatalogue();
  void LetCatalogueGo();
  Step RenameStep();
  Step AnotherTape();

  // questions.cpp
  Step TapeIdEntry();
  Step TapeIdWindow();
  Step RenameQuestion();
  Step VolumeEntry();
  // Checks a volume entry other than "A" and completes the request; the
  // message for a wrong one, or nothing when it was taken.
  std::optional<std::string> TakeVolumeEntry();
  // Closes an entry window, repaints the band of 10 rows under it and opens
  // it again with its title, for a message after an entry that may have run
  // past the window; then the message with its bar and a beep.
  void RebuildWithMessage(const WindowValues& window, const std::string& title, const std::string& message);

  // duplicates.cpp
  Step DuplicateCheck();
  Step WholeTapeCheck();
  Step VolumeCheck();
  Step Refuse();
  void ShowDeletionStep(const std::string& text);

  // cataloguing.cpp
  Step ChoiceOfRun();
  Step SingleVolume();
  Step WholeTape();
  // Opens the tape prompt; true when the user wants to go on (the
  // processing window is then open).
  bool TapePrompt();
  // The Tape ID the tape program is to check the tape's label against: the
  // one asked for, or none when the user chose to rename the tape, which
  // is then about to take that Tape ID as its label.
  std::string AskedTapeId() const;
  // Opens the listing of the volume just requested and reads its head.
  // Shows failures A and B and returns nothing for them.
  std::optional<std::string> ReadStatusLine(std::optional<catalogue::ListingReader>& listing);
  // Adds the listed volume; false after a bad volume line (reported, the
  // listing closed).
  bool AddVolume(std::optional<catalogue::ListingReader>& listing);
  void BlankRow(int rowOffset);
  // The bottom border text, and the wait for a key that stays in the buffer.
  void PressAnyKeyKept();

  screen::Session& s_;
  catalogue::WriterLock lock_;
  CatalogueRequest request_;
  std::string volumeText_;
};

}  // namespace rk_ct
