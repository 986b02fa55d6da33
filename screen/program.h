// The frame every program follows: one general error trap around the whole
// run, the error report in the program's own form, the exit sequences, and
// the printer-error handler that a step arms around its printer statements.
#pragma once

#include <functional>
#include <string>

#include "screen/session.h"

namespace screen {

// Ends the program from any depth. Not a std::exception, so that no error
// trap takes it for a run-time error.
struct ProgramEnd {
  int status = 0;
};

// A run-time error that a person can mend (a folder that is not there): the
// general report shows its text on the window's bottom border, the one line
// of the window that is free.
class ShownCause : public platform::RuntimeError {
 public:
  using platform::RuntimeError::RuntimeError;
};

// How a program shows the general error report.
struct ErrorReportForm {
  int beepsBefore;  // the program's first action: beeps before the window
  int attribute;    // window attribute
  std::string closingLine;
  int beepsAfter;  // beeps after the three lines
};

inline const ErrorReportForm MainProgramReport{1, 0x4E, "Press Any Key to Exit Program.", 0};
inline const ErrorReportForm CatalogueProgramReport{1, 0x4E, "Press ENTER to Return to the Menu.", 0};
inline const ErrorReportForm PrintProgramReport{0, 0x4E, "Press ENTER to Return to the Menu.", 1};
inline const ErrorReportForm AutomaticProgramReport{2, 0x74, "Press ENTER to Exit Program.", 0};

// The whole screen in the medium-shade character.
void PaintBackground(Session& session, int attribute);

// The general report: the warning window naming the current routine (and,
// for a ShownCause, the cause on its bottom border), and the ENTER wait.
// Only ENTER ends it, whatever the closing line says.
void GeneralErrorReport(Session& session, const ErrorReportForm& form, const std::exception* error = nullptr);

// The exit of the catalogue and print programs: console colour 7 on 0, the
// whole screen grey medium shade, program end.
[[noreturn]] void SubProgramExit(Session& session);

// Runs a program's body under the general error trap. A run-time error
// shows the report and then runs exitSequence, which ends the program by
// throwing ProgramEnd. Returns the program's exit status.
int RunProgram(Session& session, const ErrorReportForm& form, const std::function<void()>& exitSequence,
               const std::function<void()>& body);

// Runs the printer statements with the printer handler armed. On a
// run-time error: closeFiles, a beep, the printer report in the topmost
// window, a key, the window closed; returns false. The general trap is armed
// again on return.
bool WithPrinterHandler(Session& session, const std::function<void()>& closeFiles,
                        const std::function<void()>& statements);

}  // namespace screen

namespace screen {

// Row 2 of the main program's title window, shown by the catalogue program's
// title too.
inline const std::string TitleNotice = "A catalogue of your backup tapes and what they hold";

}  // namespace screen
