#include "rk_ct/rk_ct.h"

#include "catalogue/store/commit.h"
#include "catalogue/store/recovery.h"
#include "catalogue/tape_program.h"
#include "rk_ct/catalogue_program.h"
#include "screen/catalogue_wait.h"
#include "screen/numbers.h"
#include "screen/program.h"

namespace rk_ct {

namespace {

// Below this the tape program may not find the memory it needs.
constexpr long long LowMemoryBytes = 420000;

}  // namespace

void CatalogueProgram::Run() {
  Step step = Step::StartScreen;
  try {
    while (step != Step::Done) step = RunStep(step);
  } catch (...) {
    // The error report that follows waits for a key: the catalogue is not
    // held meanwhile.
    lock_.Release();
    throw;
  }
}

Step CatalogueProgram::RunStep(Step step) {
  switch (step) {
    case Step::StartScreen:
      return StartScreen();
    case Step::TakeCatalogue:
      return TakeCatalogue();
    case Step::TapeIdEntry:
      return TapeIdEntry();
    case Step::TapeIdWindow:
      return TapeIdWindow();
    case Step::RenameQuestion:
      return RenameQuestion();
    case Step::VolumeEntry:
      return VolumeEntry();
    case Step::DuplicateCheck:
      return DuplicateCheck();
    case Step::ChoiceOfRun:
      return ChoiceOfRun();
    case Step::SingleVolume:
      return SingleVolume();
    case Step::WholeTape:
      return WholeTape();
    case Step::RenameStep:
      return RenameStep();
    case Step::AnotherTape:
      return AnotherTape();
    case Step::Done:
      break;
  }
  return Step::Done;
}

// Runs again for each tape, so free memory is measured anew in each round. Below 420000 bytes the
// user has to press a key, but the program still goes on.
Step CatalogueProgram::StartScreen() {
  auto& w = s_.windows;
  s_.q.QFILL(1, 1, 25, 80, BackgroundCharacter, BackgroundAttribute);
  Open(s_, TitleWindow);
  w.WindowPrintCentred(1, "Reelkeep - Catalogue a Tape Version 1.3");
  w.WindowPrintCentred(2, screen::TitleNotice);

  const long long freeMemory = s_.machine.memory().freeBytes();
  if (freeMemory < LowMemoryBytes) {
    w.WindowBorderText(BottomCentre,
                       "[ Low Memory" + screen::NumberText(static_cast<double>(freeMemory)) + " ]");
    s_.Beep();
    Open(s_, LowMemoryWindow);
    w.WindowPrintCentred(1, "LOW MEMORY WARNING!");
    w.WindowPrintCentred(3, "Available memory is low. TAPE.EXE may");
    w.WindowPrintCentred(4, "not run adequately, if at all.");
    w.WindowPrintCentred(6, "Press any key to continue.");
    s_.WaitKey();
    w.CloseWindow();
  }
  return Step::TakeCatalogue;
}

// A tape's run starts here. The writer lock is not taken yet: an idle
// program at its questions must not keep the automatic program started by a
// timer from its work.
Step CatalogueProgram::TakeCatalogue() {
  catalogue::BeginRun();
  return Step::TapeIdEntry;
}

// Before the tape program runs or the catalogue changes: another catalogue
// writer may be at work, and the lock is waited for as long as it takes.
// Then whatever a stop left unfinished is put right. It is held while the
// run works and let go whenever it waits for the person at a question
// (LetCatalogueGo).
void CatalogueProgram::HoldCatalogue() {
  if (lock_.held()) return;
  screen::WaitForCatalogue(
      s_, CatalogueBusyWindow, [&] { return lock_.TryAcquire(); }, 0);
  catalogue::Recover(lock_);
}

void CatalogueProgram::LetCatalogueGo() { lock_.Release(); }

Step CatalogueProgram::RenameStep() {
  if (request_.RenameAnswer == "Y") {
    Open(s_, RenameWindow);
    s_.windows.WindowPrintCentred(1, "Renaming tape. Please wait...");
    HoldCatalogue();
    catalogue::TapeLabelCommand(s_.machine, request_.CatalogueTapeId);
    s_.windows.CloseWindow();
  }
  return Step::AnotherTape;
}

Step CatalogueProgram::AnotherTape() {
  s_.SetRoutineName("the Another Routine.");
  LetCatalogueGo();
  catalogue::EndRun();
  Open(s_, AnotherTapeWindow);
  s_.windows.WindowPrintCentred(1, "Catalogue another Tape? (Y)/N");
  if (s_.AskYesNo() == "N") screen::SubProgramExit(s_);
  s_.console.color(7, 0);
  s_.q.QFILL(1, 1, 25, 80, BackgroundCharacter, BackgroundAttribute);
  s_.windows.CloseAll();
  request_ = CatalogueRequest{};
  return Step::StartScreen;
}

int run(platform::Machine& machine, const std::vector<std::string>& /*args: none are taken*/) {
  screen::Session session(machine);
  return RunOn(session);
}

// The program object, and with it the writer lock, lives until RunProgram has returned, so it
// outlasts the error report and the exit action.
int RunOn(screen::Session& session) {
  CatalogueProgram program(session);
  session.SetRoutineName("the Program Initialization.");
  return screen::RunProgram(
      session, screen::CatalogueProgramReport, [&] { screen::SubProgramExit(session); },
      [&] { program.Run(); });
}

}  // namespace rk_ct
