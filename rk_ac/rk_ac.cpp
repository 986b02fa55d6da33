#include "rk_ac/rk_ac.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "catalogue/store/commit.h"
#include "rk_ac/auto_catalogue.h"
#include "screen/catalogue_wait.h"
#include "screen/numbers.h"
#include "screen/program.h"

namespace rk_ac {

namespace {

// Below this the tape program may not find the memory it needs.
constexpr long long LowMemoryBytes = 512000;

}  // namespace

void AutoCatalogueProgram::Run() {
  Step step = Step::ParameterEdits;
  try {
    while (step != Step::Done) step = RunStep(step);
  } catch (...) {
    // The error report that follows waits for a key: the catalogue is not
    // held meanwhile.
    lock_.Release();
    throw;
  }
}

Step AutoCatalogueProgram::RunStep(Step step) {
  switch (step) {
    case Step::ParameterEdits:
      return ParameterEdits();
    case Step::StartScreen:
      return StartScreen();
    case Step::TapeId:
      return TapeId();
    case Step::Volumes:
      return Volumes();
    case Step::TakeCatalogue:
      return TakeCatalogue();
    case Step::CheckTapeId:
      return CheckTapeId();
    case Step::AllVolCatalog:
      return AllVolCatalog();
    case Step::Another:
      return Another();
    case Step::Done:
      break;
  }
  // Done lands here, and so would a value outside the enum. With no default in the switch, a
  // compiler can warn when a new step has no case.
  return Step::Done;
}

Step AutoCatalogueProgram::ParameterEdits() {
  s_.SetRoutineName("the Parameter edits.");
  if (!s_.machine.attended()) {
    if (std::optional<std::string> refused = RefusedUnattended(tail_)) {
      Tell("rk_ac: " + *refused);
      status_ = NotCatalogued;
      ExitSequence();
    }
  }
  request_ = ParseCommandTail(tail_);
  return Step::StartScreen;
}

Step AutoCatalogueProgram::StartScreen() {
  s_.SetRoutineName("the Program Initialization 2.");
  auto& w = s_.windows;
  s_.q.QFILL(1, 1, 25, 80, BackgroundCharacter, BackgroundAttribute);
  Open(s_, TitleWindow);
  w.WindowPrintCentred(1, "Reelkeep - AutoCatalogue a Tape Version 1.3");
  w.WindowPrintCentred(2, screen::TitleNotice);
  const long long freeMemory = s_.machine.memory().freeBytes();
  // A warning, not a stop: with 500000 bytes free the run beeps and goes on, and exactly 512000
  // gives no warning. No key is waited for, so a run without a person is not held up here.
  if (freeMemory < LowMemoryBytes) {
    w.WindowBorderText(BottomCentre,
                       "[ Low Memory" + screen::NumberText(static_cast<double>(freeMemory)) + " ]");
    for (int i = 0; i < 3; ++i) s_.Beep();
    Tell("[ Low Memory" + screen::NumberText(static_cast<double>(freeMemory)) + " ]");
  }
  s_.Sleep(2);
  return Step::TapeId;
}

Step AutoCatalogueProgram::TapeId() {
  s_.SetRoutineName("the Tape Id Routines.");
  auto& w = s_.windows;
  if (request_.AutoTapeId.empty()) {
    Open(s_, NoTapeIdWindow);
    w.WindowBorderText(TopCentre, "[ TAPE ID ]");
    w.WindowPrintCentred(1, "No Tape ID Found. Aborting...");
    w.WindowBorderText(BottomCentre, "Press any key to continue.");
    Tell("No Tape ID Found. Aborting...");
    s_.Beep();
    s_.WaitKey();
    // Set before the step to Another, because ExitSequence throws whatever status_ holds by then.
    // The lock has not been tried at this point, so the catalogue stays untouched.
    status_ = NotCatalogued;
    return Step::Another;
  }
  Open(s_, TapeIdWindow);
  w.WindowBorderText(TopCentre, "[ TAPE ID ]");
  w.WindowPrintCentred(1, "Cataloguing Tape " + request_.AutoTapeId + ".");
  Tell("Cataloguing Tape " + request_.AutoTapeId + ".");
  s_.Sleep(2);
  return Step::Volumes;
}

// Announces the volumes asked for; no volume is read here.
Step AutoCatalogueProgram::Volumes() {
  s_.SetRoutineName("the Volumes Routines.");
  Open(s_, VolumeWindow);
  s_.windows.WindowBorderText(TopCentre, "[ VOLUME # ]");
  s_.windows.WindowPrintCentred(1, "Cataloguing " + request_.AutoVolumeSpec + " ");
  Tell("Cataloguing " + request_.AutoVolumeSpec);
  s_.Sleep(2);
  return Step::TakeCatalogue;
}

// Another catalogue writer may be at work: the lock is taken before the tape
// program first runs and held to the end of the run. A person at the
// terminal sees a window and the run waits as long as it takes; without a
// terminal the wait has a limit, and giving up is told in the events and by
// the exit status.
Step AutoCatalogueProgram::TakeCatalogue() {
  const auto take = [&] { return lock_.TryAcquire(); };
  if (s_.machine.attended()) {
    screen::WaitForCatalogue(s_, CatalogueBusyWindow, take, 0);
  } else if (!take()) {
    Tell(std::string(screen::CatalogueBusyText) + " " + screen::CatalogueWaitText);
    const int limit = platform::LockWaitSeconds(s_.machine.settings());
    if (!lock_.AcquireWithin(std::chrono::seconds(limit))) {
      Tell(std::string(screen::CatalogueBusyText) + " Gave up after" + screen::NumberText(limit) +
           " seconds.");
      status_ = CatalogueBusy;
      return Step::Another;
    }
  }
  catalogue::Recover(lock_);
  // One run: after it, the backups hold the catalogue as it found it.
  catalogue::BeginRun();
  return Step::CheckTapeId;
}

// The end of both good and failed runs. No step is returned, because ExitSequence leaves by its
// throw.
Step AutoCatalogueProgram::Another() {
  s_.SetRoutineName("the Another Routine.");
  Open(s_, GoodByeWindow);
  s_.windows.WindowPrintCentred(1, "Good-Bye!");
  s_.Sleep(1);
  ExitSequence();
}

void AutoCatalogueProgram::ExitSequence() {
  s_.console.color(7, 0);
  s_.q.QFILL(1, 1, 25, 80, BackgroundCharacter, BackgroundAttribute);
  s_.Sleep(1);
  s_.console.clear();
  // The cleared screen is sent out before the throw, as nothing after it in this function can do
  // so.
  s_.machine.present();
  throw screen::ProgramEnd{status_};
}

int run(platform::Machine& machine, const std::vector<std::string>& args) {
  screen::Session session(machine);
  return RunOn(session, args);
}

int RunOn(screen::Session& session, std::vector<std::string> args) {
  session.SetRoutineName("the Program Initialization 1.");
  const auto keepGoing = std::remove(args.begin(), args.end(), KeepGoingOption);
  const bool goOn = keepGoing != args.end() && !session.machine.attended();
  args.erase(keepGoing, args.end());
  AutoCatalogueProgram program(session, CommandTail(args), goOn);
  // After the report the exit sequence runs without the good-bye window.
  return screen::RunProgram(
      session, screen::AutomaticProgramReport, [&] { program.ExitSequence(); }, [&] { program.Run(); });
}

}  // namespace rk_ac
