// The automatic catalogue program as a chain of steps over one tape.
//
// The command line gives the Tape ID and the volumes; the program shows what
// it was given, finds the catalogue entries the tape already has for those
// volumes, and has the tape program list each volume into the catalogue. A
// volume's earlier entries go out in the commit that brings its new listing
// in; those of volumes the tape no longer has go out when the run reaches
// the end of the tape. So after any failure every volume not yet catalogued
// again keeps its earlier entries. It waits for a key only when something
// goes wrong. Each step sets its routine name for the error report first and
// returns the step that follows.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "catalogue/store/recovery.h"
#include "rk_ac/command_line.h"
#include "rk_ac/layout.h"
#include "rk_ac/rk_ac.h"
#include "screen/session.h"

namespace rk_ac {

enum class Step {
  ParameterEdits,
  StartScreen,
  TapeId,
  Volumes,
  TakeCatalogue,  // the writer lock for the rest of the run, and recovery
  CheckTapeId,    // finds the entries the tape already has for the volumes
  AllVolCatalog,  // lists and adds each volume
  Another,        // the good-bye window and the exit sequence
  Done,
};

class AutoCatalogueProgram {
 public:
  // keepGoing: without a terminal, a volume that cannot be added does not end
  // the run; the volumes after it are catalogued all the same.
  AutoCatalogueProgram(screen::Session& session, std::string tail, bool keepGoing = false)
      : s_(session), tail_(std::move(tail)), keepGoing_(keepGoing) {}

  void Run();
  // Colour 7 on 0, the background again, the screen cleared; ends the
  // program with the run's status.
  [[noreturn]] void ExitSequence();

 private:
  Step RunStep(Step step);
  // One event of the run as a plain line, for a run that nobody watches.
  void Tell(const std::string& line) { s_.machine.events().line(line); }

  // rk_ac.cpp
  Step ParameterEdits();
  Step StartScreen();
  Step TapeId();
  Step Volumes();
  Step TakeCatalogue();
  Step Another();

  // duplicates.cpp
  Step CheckTapeId();
  // The progress texts of the deletion of a volume's earlier entries.
  void ShowDeletion();
  void ShowProgress(const std::string& text);

  // cataloguing.cpp
  Step AllVolCatalog();
  enum class Outcome { Added, EndOfTape, NotAdded };
  // Reads the listing of volume volumeText_ and adds it. For NotAdded the
  // top border and row 2 of the failure are in failureTop_ and failureRow_.
  Outcome CatalogueVolume();
  Outcome NotAdded(const std::string& top, const std::string& row);
  // The earlier entries of the volumes the tape did not have any more.
  void DeleteUnreachedVolumes();
  // Without a terminal: after volume 256 of a whole tape, how many volumes
  // the tape has past it, which no catalogue can hold, told in one line.
  void TellVolumesLeftOut();
  // The run's account in one line: volumes catalogued, not added, and those
  // of the range that a failure kept the run from.
  void TellSummary(double notReached);

  screen::Session& s_;
  std::string tail_;
  bool keepGoing_;
  catalogue::WriterLock lock_;
  AutoRequest request_;
  // KeyIds of the earlier entries of each volume of the run, by volume text,
  // until the volume is catalogued again.
  std::map<std::string, std::string> replaced_;
  std::string volumeText_;
  std::string failureTop_, failureRow_;
  int catalogued_ = 0, notAdded_ = 0;
  int status_ = Catalogued;
};

}  // namespace rk_ac
