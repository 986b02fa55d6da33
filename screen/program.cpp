/*
 * Runs a program's body under one error trap and turns run-time errors into a log entry, a warning
 * window and an exit status. Exit sequences leave by throwing ProgramEnd, which passes the
 * std::exception handlers and unwinds to RunProgram. Printer statements get an inner trap that
 * reports in the caller's window and lets the program go on.
 */
#include "screen/program.h"

#include <algorithm>
#include <exception>

namespace screen {

void PaintBackground(Session& session, int attribute) { session.q.QFILL(1, 1, 25, 80, 178, attribute); }

namespace {

// A reason on the bottom border of the topmost window, cut to fit inside its
// corners.
void BorderReason(Session& session, std::string reason) {
  // A window 60 wide leaves 52 characters for the reason, before the brackets and their blanks are
  // added. The floor of 0 keeps a narrow window from giving a negative width, which would convert
  // to a huge size and defeat the cut.
  const std::size_t room = static_cast<std::size_t>(std::max(0, session.windows.Top().Width - 8));
  if (reason.size() > room) reason.resize(room);
  if (!reason.empty()) session.windows.WindowBorderText(5, "[ " + reason + " ]");
}

}  // namespace

void GeneralErrorReport(Session& session, const ErrorReportForm& form, const std::exception* error) {
  for (int i = 0; i < form.beepsBefore; ++i) session.Beep();
  session.windows.OpenWindow(10, 10, 5, 60, form.attribute, 2, 2, 1);
  session.windows.WindowPrintCentred(1, "WARNING! An Error has Occured in");
  session.windows.WindowPrintCentred(2, session.RoutineName);
  session.windows.WindowPrintCentred(3, form.closingLine);
  // The cast gives null for a null `error` too, so callers without an exception simply get no
  // border text.
  if (dynamic_cast<const ShownCause*>(error) != nullptr) BorderReason(session, error->what());
  for (int i = 0; i < form.beepsAfter; ++i) session.Beep();
  session.EnterWait();
}

void SubProgramExit(Session& session) {
  session.console.color(7, 0);
  PaintBackground(session, 0x07);
  session.machine.present();
  throw ProgramEnd{0};
}

int RunProgram(Session& session, const ErrorReportForm& form, const std::function<void()>& exitSequence,
               const std::function<void()>& body) {
  try {
    body();
    return 0;
  } catch (const ProgramEnd& end) {
    return end.status;
  } catch (const std::exception& error) {
    // The general report; an error inside the report itself ends the
    // program with a plain console message. Without anybody at the screen
    // the log names the routine and the cause.
    session.machine.events().line("WARNING! An Error has Occured in " + session.RoutineName);
    session.machine.events().line(error.what());
    // The exit sequence normally ends in ProgramEnd, whose status is dropped here: after an error
    // the result is 1 even when SubProgramExit throws 0.
    try {
      GeneralErrorReport(session, form, &error);
      exitSequence();
    } catch (const ProgramEnd&) {
      return 1;
    } catch (const std::exception& inner) {
      session.console.color(7, 0);
      session.console.newline();
      session.console.print(std::string("Fatal error: ") + inner.what());
      session.console.newline();
      session.machine.present();
    }
    return 1;
  }
}

bool WithPrinterHandler(Session& session, const std::function<void()>& closeFiles,
                        const std::function<void()>& statements) {
  try {
    statements();
    return true;
  } catch (const std::exception& error) {
    // Runs outside the try block, so an error in closeFiles goes to the general trap and skips the
    // printer report. The caller's window must be topmost here; it is closed only on failure and
    // stays open after success.
    closeFiles();
    session.Beep();
    session.windows.ClearWindow();
    session.windows.WindowPrintCentred(1, "Printer Malfunction.");
    session.windows.WindowPrintCentred(2, "Make sure your printer");
    session.windows.WindowPrintCentred(3, "is Ready.");
    session.windows.WindowPrintCentred(4, "Press any key.");
    // What failed, on the bottom border.
    BorderReason(session, error.what());
    session.WaitKey();
    session.windows.CloseWindow();
    return false;
  }
}

}  // namespace screen
