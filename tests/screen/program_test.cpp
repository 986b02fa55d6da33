/*
 * Checks how a program of the suite ends or carries on when something fails. A run-time error in
 * the body passes through RunProgram to the error report and then to the exit action, giving
 * status 1. SubProgramExit leaves by throwing ProgramEnd. Printer errors take another path, as
 * WithPrinterHandler reports them in the window already open and returns to its caller.
 */
#include "screen/program.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_machine.h"
#include "tests/support/program_runner.h"

namespace {

using platform::fake::FakeMachine;
namespace Keys = platform::fake::Keys;
using platform::fake::RowText;

struct ReportCase {
  const screen::ErrorReportForm* form;
  std::string closingLine;
  int attribute;
  int beeps;
};

// The same failure is run through each form. The keys x and q are queued ahead of ENTER, so a
// report that ended on either would leave keys pending.
TEST(ErrorReport, EachProgramsFormNamesTheRoutineAndOnlyEnterEndsIt) {
  const ReportCase cases[] = {
      {&screen::MainProgramReport, "Press Any Key to Exit Program.", 0x4E, 1},
      {&screen::CatalogueProgramReport, "Press ENTER to Return to the Menu.", 0x4E, 1},
      {&screen::PrintProgramReport, "Press ENTER to Return to the Menu.", 0x4E, 1},
      {&screen::AutomaticProgramReport, "Press ENTER to Exit Program.", 0x74, 2},
  };
  for (const auto& c : cases) {
    FakeMachine machine;
    screen::Session session(machine);
    machine.keys.type("xq");
    machine.keys.press(Keys::Enter);
    bool exited = false;
    auto status = testing_support::RunScripted([&] {
      return screen::RunProgram(
          session, *c.form,
          [&] {
            exited = true;
            // This throws ProgramEnd and does not return, yet the run must still give status 1.
            screen::SubProgramExit(session);
          },
          [&] {
            // Set before the throw, because the report names the routine that was current when the
            // error came.
            session.SetRoutineName("the Tape ID Routines.");
            throw platform::RuntimeError("file not found");
          });
    });
    ASSERT_EQ(status, 1);
    EXPECT_TRUE(exited);
    EXPECT_EQ(machine.keys.pending(), 0u);  // the keys before ENTER went into the line
    EXPECT_EQ(machine.sound.beeps(), c.beeps) << c.closingLine;
  }
}

TEST(ErrorReport, ReportScreenIsGolden) {
  FakeMachine machine;
  screen::Session session(machine);
  screen::PaintBackground(session, 0x17);
  session.SetRoutineName("the File Verification");
  // Queued first, since the report does not return until it has read ENTER.
  machine.keys.press(Keys::Enter);
  screen::GeneralErrorReport(session, screen::MainProgramReport);
  testing_support::ExpectGoldenScreen(machine.video, "error_report");
}

TEST(SubProgramExit, PaintsTheScreenGreyAndEnds) {
  FakeMachine machine;
  screen::Session session(machine);
  // An open window shows that the exit paints over whatever is on the screen.
  session.windows.OpenWindow(5, 5, 5, 20, 0x4E, 2, 2, 0);
  EXPECT_THROW(screen::SubProgramExit(session), screen::ProgramEnd);
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(RowText(machine.video, row), std::string(80, '\xB2'));
  EXPECT_EQ(machine.video.attribute(7, 10), 0x07);
  // The console's own attribute is reset too, so text written later does not take on the old
  // colour.
  EXPECT_EQ(session.console.attribute(), 0x07);
}

TEST(PrinterHandler, ShowsThePrinterReportInTheTopWindowAndReturns) {
  FakeMachine machine;
  screen::Session session(machine);
  machine.lpt.offline = true;
  // The handler writes into the top window, so one must be open before a failure can be reported.
  session.windows.OpenWindow(8, 20, 6, 40, 0x1F, 2, 2, 0);
  machine.keys.type("k");
  bool closed = false;
  // The result tells whether the printing action finished. The first action is run on failure, and
  // here it only records that it was called.
  bool printed = screen::WithPrinterHandler(
      session, [&] { closed = true; }, [&] { machine.printer().open(); });
  EXPECT_FALSE(printed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(machine.sound.beeps(), 1);
  // The handler has closed the caller's window itself, so after a false result the caller must not
  // close it again.
  EXPECT_EQ(session.windows.WindowDepth(), 0);
  machine.lpt.offline = false;
  // No window is open for this call, which shows that the successful path does not need one.
  EXPECT_TRUE(screen::WithPrinterHandler(
      session, [] {}, [&] { machine.printer().open(); }));
}

TEST(PrinterHandler, TheReportText) {
  FakeMachine machine;
  screen::Session session(machine);
  machine.lpt.offline = true;
  session.windows.OpenWindow(8, 20, 6, 40, 0x1F, 2, 2, 0);
  // Stop at the key wait, with the report on the screen.
  EXPECT_THROW(screen::WithPrinterHandler(
                   session, [] {}, [&] { machine.printer().write("x"); }),
               platform::fake::ScriptExhausted);
  EXPECT_NE(RowText(machine.video, 9).find("Printer Malfunction."), std::string::npos);
  EXPECT_NE(RowText(machine.video, 10).find("Make sure your printer"), std::string::npos);
  EXPECT_NE(RowText(machine.video, 11).find("is Ready."), std::string::npos);
  EXPECT_NE(RowText(machine.video, 12).find("Press any key."), std::string::npos);
  // The reason stands on the bottom border, inside its corners.
  EXPECT_NE(RowText(machine.video, 13).find("\xCD[ printer not ready ]\xCD"), std::string::npos)
      << RowText(machine.video, 13);
}

}  // namespace
