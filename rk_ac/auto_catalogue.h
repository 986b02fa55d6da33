// The automatic catalogue program as a chain of steps over one tape.
//
// The command line gives the Tape ID and the volumes; the program shows what
// it was given, removes the catalogue entries the tape already has for those
// volumes, and has the tape program list each volume into the catalogue. It
// waits for a key only when something goes wrong. Each step sets its routine
// name for the error report first and returns the step that follows.
#pragma once

#include <string>
#include <vector>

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
  CheckTapeId,    // removes the entries the tape already has for the volumes
  AllVolCatalog,  // lists and adds each volume
  Another,        // the good-bye window and the exit sequence
  Done,
};

class AutoCatalogueProgram {
 public:
  AutoCatalogueProgram(screen::Session& session, std::string tail) : s_(session), tail_(std::move(tail)) {}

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
  Step Another();

  // duplicates.cpp
  Step CheckTapeId();
  // Deletes the volume with this KeyId, with the progress texts.
  void DeleteVolume(const std::string& deleteKeyId);
  void ShowProgress(const std::string& text);

  // cataloguing.cpp
  Step AllVolCatalog();
  enum class Outcome { Added, EndOfTape, NotAdded };
  // Reads the listing of volume volumeText_ and adds it. For NotAdded the
  // top border and row 2 of the failure are in failureTop_ and failureRow_.
  Outcome CatalogueVolume();
  Outcome NotAdded(const std::string& top, const std::string& row);

  screen::Session& s_;
  std::string tail_;
  AutoRequest request_;
  std::string volumeText_;
  std::string failureTop_, failureRow_;
  int status_ = Catalogued;
};

}  // namespace rk_ac
