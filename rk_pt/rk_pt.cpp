/*
 * Drives the print program as a chain of steps: a step does its part of the dialogue and returns
 * the step to go to, and the loop in Run goes on until Done. The answers travel between the steps
 * in request_, which StartScreen empties at the start of a round, so it has to run before the
 * steps that fill it. The caller may supply the session through RunOn or let run make one.
 */
#include "rk_pt/rk_pt.h"

#include "rk_pt/print_program.h"
#include "screen/program.h"

namespace rk_pt {

void PrintProgram::Run() {
  Step step = Step::StartScreen;
  while (step != Step::Done) step = RunStep(step);
}

Step PrintProgram::RunStep(Step step) {
  switch (step) {
    case Step::StartScreen:
      return StartScreen();
    case Step::TapeIdRoutines:
      return TapeIdRoutines();
    case Step::TapeIdPrompt:
      return TapeIdPrompt();
    case Step::CatalogList:
      return CatalogList();
    case Step::VolRoutines:
      return VolRoutines();
    case Step::FindKeysRoutines:
      return FindKeysRoutines();
    case Step::NamesQuestion:
      return NamesQuestion();
    case Step::PrintFileRoutines:
      return PrintFileRoutines();
    case Step::DoneRoutines:
      return DoneRoutines();
    case Step::Completion:
      return Completion();
    case Step::AfterPrinting:
      return AfterPrinting();
    case Step::AnotherTape:
      return AnotherTape();
    case Step::Done:
      break;
  }
  return Step::Done;
}

Step PrintProgram::StartScreen() {
  s_.SetRoutineName("the Program Initialization.");
  request_ = PrintRequest{};
  s_.q.QFILL(1, 1, 25, 80, BackgroundCharacter, BackgroundAttribute);
  Open(s_, TitleWindow);
  s_.windows.WindowPrintCentred(1, "Reelkeep - Print a Tape Version 1.3");
  return Step::TapeIdRoutines;
}

Step PrintProgram::AnotherTape() {
  Open(s_, AnotherTapeWindow);
  s_.windows.WindowPrintCentred(1, "Print another Tape? (Y)/N");
  // The code counts on this call not coming back: without that, "N" would start another round like
  // the other answers.
  if (s_.AskYesNo() == "N") screen::SubProgramExit(s_);
  s_.windows.CloseAll();
  return Step::StartScreen;
}

int run(platform::Machine& machine, const std::vector<std::string>& /*args: none are taken*/) {
  screen::Session session(machine);
  return RunOn(session);
}

int RunOn(screen::Session& session) {
  PrintProgram program(session);
  session.SetRoutineName("the Program Initialization.");
  return screen::RunProgram(
      session, screen::PrintProgramReport, [&] { screen::SubProgramExit(session); }, [&] { program.Run(); });
}

}  // namespace rk_pt
