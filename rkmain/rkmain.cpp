/*
 * Runs the main menu program as a chain of steps, each returning the next: look for TAPE.EXE, take
 * the start item from the command tail, draw the title and see that both catalogue files exist,
 * recover and verify them, then show the menu. Creating a missing file sends the chain back to
 * Initialization. Search and Restore runs inside this process, while the items that start another
 * program are written as lines of a batch file before this one ends. Leaving is done by throwing
 * screen::ProgramEnd, so nothing after an exit call is reached.
 */
#include "rkmain/rkmain.h"

#include <fstream>
#include <optional>

#include "catalogue/change/create.h"
#include "catalogue/change/index_upkeep.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/line_proof.h"
#include "catalogue/format/records.h"
#include "catalogue/store/recovery.h"
#include "catalogue/tape_program.h"
#include "platform/hand_over.h"
#include "platform/shared_names.h"
#include "rkmain/search/search.h"
#include "screen/program.h"
#include "screen/session.h"

namespace rkmain {

namespace {

// The position is the item number less one, and the same numbers are used in StartItemFor,
// HandOverLines and MainMenuStep, so moving a text means changing those too.
const std::vector<std::string> MenuTexts = {
    "Catalogue a Tape",   "Search and Restore", "Print", "Shell to TAPE.EXE",
    "Configure TAPE.EXE", "Shell to DOS",       "EXIT"};
// Must equal the number of texts above: MainMenu uses it to index them, to size the window and to
// wrap the selection.
constexpr int MenuCount = 7;

const std::string ProgramTitle = "Reelkeep  Version 1.3";

bool CanOpen(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return in.is_open();
}

// The main program's steps; each returns the next.
enum class Step { TapeExeCheck, Initialization, MainScreen, FileVerification, MainMenu, Done };

class MainProgram {
 public:
  MainProgram(screen::Session& session, const std::vector<std::string>& args) : s_(session) {
    // Joins the words again with single blanks and none in front: "/PT" and "X" give "/PT X",
    // which StartItemFor takes for no known switch.
    for (std::size_t i = 0; i < args.size(); ++i) commandTail_ += (i ? " " : "") + args[i];
  }

  void Run() {
    Step step = Step::TapeExeCheck;
    while (step != Step::Done) step = RunStep(step);
  }

  [[noreturn]] void ProgramExit();

 private:
  Step RunStep(Step step) {
    switch (step) {
      case Step::TapeExeCheck:
        return TapeExeCheck();
      case Step::Initialization:
        return Initialization();
      case Step::MainScreen:
        return MainScreen();
      case Step::FileVerification:
        return FileVerification();
      case Step::MainMenu:
        return MainMenuStep();
      case Step::Done:
        break;
    }
    return Step::Done;
  }

  Step TapeExeCheck();
  Step Initialization();
  Step MainScreen();
  Step FileVerification();
  Step MainMenuStep();

  // The creation dialogue of a missing catalogue file. Returns normally
  // after the file was created (the caller restarts at Initialization).
  void CreateCatalogueFile(bool keyFile);
  [[noreturn]] void CreateFailed(bool keyFile);
  int MainMenu();
  [[noreturn]] void HandOver(int item);

  screen::Session& s_;
  std::string commandTail_;
  int startItem_ = 1;
  int menuSelection_ = 0;
};

void MainProgram::ProgramExit() {
  s_.console.color(7, 0);
  s_.console.clear();
  auto& w = s_.windows;
  w.OpenWindow(8, 23, 7, 34, 0x1F, 7, 2, 1);
  w.WindowPrintCentred(2, ProgramTitle);
  w.WindowPrintCentred(3, "Thank you for using Reelkeep.");
  w.WindowPrintCentred(4, "Your tape catalogue is kept");
  w.WindowPrintCentred(5, "in the current directory.");
  s_.console.locate(23, 45);
  s_.console.print("Press any key to clear screen...");
  s_.WaitKey();
  s_.console.clear();
  s_.machine.present();
  throw screen::ProgramEnd{0};
}

Step MainProgram::TapeExeCheck() {
  if (CanOpen(catalogue::TapeProgramPath(s_.machine.settings()))) return Step::Initialization;
  auto& w = s_.windows;
  w.OpenWindow(11, 15, 6, 50, 0x4F, 2, 2, 1);
  w.WindowPrintCentred(1, "Warning! Can not find TAPE.EXE program!");
  w.WindowPrintCentred(2, "The program TAPE.EXE must reside in the same");
  w.WindowPrintCentred(3, "directory as the Reelkeep.");
  w.WindowPrintCentred(4, "Press any key to continue, or Q to quit.");
  std::string key = s_.WaitKey();
  if (key == "Q" || key == "q") ProgramExit();
  w.CloseWindow();
  return Step::Initialization;
}

Step MainProgram::Initialization() {
  s_.SetRoutineName("the Initialization.");
  s_.console.clear();
  // A tail that is empty or all blanks has no such position and is passed on as an empty text,
  // since substr would throw on npos.
  std::size_t blanks = commandTail_.find_first_not_of(' ');
  startItem_ = StartItemFor(blanks == std::string::npos ? "" : commandTail_.substr(blanks));
  return Step::MainScreen;
}

// Deals with one missing file per pass, the key file first. With both missing the step runs three
// times: it creates the key file, then the data file, then goes on to the verification.
Step MainProgram::MainScreen() {
  s_.q.QFILL(1, 1, 25, 80, 0xB2, 0x07);
  auto& w = s_.windows;
  w.OpenWindow(4, 13, 4, 55, 0x1F, 9, 2, 1);
  w.WindowPrintCentred(1, ProgramTitle);
  w.WindowPrintCentred(2, screen::TitleNotice);
  if (!CanOpen(catalogue::KeyFileName)) {
    CreateCatalogueFile(true);
    return Step::Initialization;
  }
  if (!CanOpen(catalogue::DataFileName)) {
    CreateCatalogueFile(false);
    return Step::Initialization;
  }
  return Step::FileVerification;
}

void MainProgram::CreateFailed(bool keyFile) {
  auto& w = s_.windows;
  w.WindowBorderText(2, keyFile ? "[ ERROR! Can't create Key file. ]" : "[ ERROR! Can't create Data file. ]");
  w.WindowBorderText(5, "[ Press any key to exit program. ]");
  s_.WaitKey();
  ProgramExit();
}

void MainProgram::CreateCatalogueFile(bool keyFile) {
  auto& w = s_.windows;
  w.OpenWindow(11, 15, 4, 50, 0x4F, 2, 2, 1);
  w.WindowPrintCentred(1, keyFile ? "Can not find Key File." : "Can not find Data File.");
  w.WindowPrintCentred(2, "Press any key to create a new one, or Q to quit.");
  std::string key = s_.WaitKey();
  if (key == "Q" || key == "q") ProgramExit();
  // The file is made empty first and its header written after the question
  // window has gone, so that a failure to write it is shown on the title
  // window.
  std::optional<catalogue::ListWriter> file;
  // The writer sits in an optional so that it can be opened in this try and still be used in the
  // next one. CreateFailed does not return, so past this block the optional holds a writer.
  try {
    file.emplace(keyFile ? catalogue::KeyFileName : catalogue::DataFileName,
                 catalogue::ListWriter::Mode::Create);
  } catch (const std::exception&) {
    CreateFailed(keyFile);
  }
  w.CloseWindow();
  try {
    if (keyFile) {
      catalogue::WriteNewKeyHeader(*file);
      file->Close();
    } else {
      catalogue::WriteNewDataHeader(*file);
      catalogue::CloseProven(*file, catalogue::DataFileName);
      // Indexed only after the file has been closed, because the indexing is given the file's name
      // and not the open writer.
      catalogue::IndexNewDataFile(catalogue::DataFileName);
    }
  } catch (const std::exception&) {
    CreateFailed(keyFile);
  }
  w.CloseWindow();  // the title window: the restart opens it afresh
}

Step MainProgram::FileVerification() {
  s_.SetRoutineName("the File Verification");
  // Whatever a stop of a catalogue writer left unfinished is put right
  // before anything is read (unless a writer is at work now).
  catalogue::Recover();
  catalogue::KeyReader(catalogue::KeyFileName).Header();
  std::string dataIdText = catalogue::DataReader(catalogue::DataFileName).HeaderText();
  // Compared before the backups are looked at, so a data file of another version gets no backup
  // made from here. The key file's header is read above, but its value is not used.
  if (dataIdText != catalogue::DataFileIdText) {
    auto& w = s_.windows;
    w.OpenWindow(11, 15, 4, 50, 0x4F, 2, 2, 1);
    w.WindowPrintCentred(1, "Data file is incorrect version.");
    w.WindowPrintCentred(2, "Press any key to Quit.");
    s_.WaitKey();
    ProgramExit();
  }
  // Missing backups are made silently.
  if (!CanOpen(catalogue::KeyBackupFileName)) catalogue::CreateKeyBackupFile();
  if (!CanOpen(catalogue::DataBackupFileName)) catalogue::CreateDataBackupFile();
  s_.SetRoutineName("the Main Menu.");
  return Step::MainMenu;
}

// Returns the chosen item, 1 to 7, or 0 when the menu is left without a choice. The selection
// lives in a member, so coming back from Search and Restore finds the bar where it was; 0 there
// means that startItem_ decides.
int MainProgram::MainMenu() {
  auto& w = s_.windows;
  const int normal = screen::ColorAttr(7, 1);
  const int highlight = screen::ColorAttr(15, 1);
  const int top = 11;
  w.OpenWindow(top, 23, MenuCount + 2, 35, normal, 1, 2, 1);
  w.WindowBorderText(2, "\x18 MAIN MENU \x19");
  for (int item = 1; item <= MenuCount; ++item) w.WindowPrintCentred(item, MenuTexts[item - 1]);
  if (menuSelection_ == 0) menuSelection_ = startItem_;
  for (;;) {
    // Item n stands on window row n, which is screen row 11 + n: item 1 on row 12, item 7 on row
    // 18. The bar covers the 33 cells between the borders of the 35 wide window.
    s_.q.QATTR(top + menuSelection_, 24, 1, 33, highlight);
    s_.KeptKeyWait();
    std::string key = s_.WaitKey();
    // A two-character key carries its code in the second character, so both sorts of key go
    // through one switch. An empty key yields the null character and changes nothing.
    char c = key.size() == 2 ? key[1] : key[0];
    // Put back to normal before the selection moves, because the row is worked out from
    // menuSelection_ and the old one would be lost afterwards.
    s_.q.QATTR(top + menuSelection_, 24, 1, 33, normal);
    switch (c) {
      case 72:
      case 75:
      case '-':
      case '8':
      case '4':
        --menuSelection_;
        break;
      case 80:
      case 77:
      case '+':
      case '2':
      case '6':
        ++menuSelection_;
        break;
      case 13:
        w.CloseWindow();
        return menuSelection_;
      case 27:
        menuSelection_ = 0;
        w.CloseWindow();
        return 0;
      default:
        break;
    }
    // A key moves the bar by one step, so one correction is enough: down from 7 gives 8 and wraps
    // to 1, up from 1 gives 0 and wraps to 7.
    if (menuSelection_ > MenuCount) menuSelection_ = 1;
    if (menuSelection_ < 1) menuSelection_ = MenuCount;
  }
}

// Starts nothing itself: it writes the batch file and ends this program with status 0. The file
// has to be complete before the throw, which is the last thing done here.
void MainProgram::HandOver(int item) {
  std::string bytes;
  for (const std::string& line : HandOverLines(item)) bytes += line + "\r\n";
  platform::WriteHandOverFile(platform::HandOverBatchFile, bytes);
  s_.machine.present();
  throw screen::ProgramEnd{0};
}

Step MainProgram::MainMenuStep() {
  int item = MainMenu();
  switch (item) {
    case 2:
      startItem_ = 2;
      // ProgramExit is passed in so that the search can end the program through the same farewell
      // screen without knowing this class.
      search::SearchRestore(s_, [this] { ProgramExit(); });
      return Step::MainScreen;
    case 1:
    case 3:
    case 4:
    case 5:
    case 6:
      // Does not return, so no break is needed before the default, which takes item 7 and the 0 of
      // a menu left without a choice.
      HandOver(item);
    default:
      ProgramExit();
  }
}

}  // namespace

int StartItemFor(const std::string& tail) {
  if (tail == "/PT") return 3;
  if (tail == "/ST") return 4;
  if (tail == "/CFT") return 5;
  if (tail == "/SD") return 6;
  return 1;
}

// The last line carries the switch that StartItemFor maps back to the same item: item 4 ends with
// "rk.bat /ST", and "/ST" gives 4. The two functions have to be changed together. Items without a
// hand-over get an empty list.
std::vector<std::string> HandOverLines(int item) {
  switch (item) {
    case 1:
      return {"@echo off", "rk_ct.exe", "rk.bat /CT"};
    case 3:
      return {"@echo off", "rk_pt.exe", "rk.bat /PT"};
    case 4:
      return {"@echo off", "tape.exe", "rk.bat /ST"};
    case 5:
      return {"@echo off", "config.exe", "rk.bat /CFT"};
    case 6: {
      const std::string stars = "echo  " + std::string(76, '*');
      std::string exitLine = "echo  * Type EXIT and press ENTER to return to the Reelkeep.";
      // Brings the closing star under the end of the star lines, which are 6 + 76 = 82 characters
      // long: the text has 60, gets 21 blanks and then the star. A text longer than 81 would make
      // the unsigned subtraction wrap round.
      exitLine += std::string(81 - exitLine.size(), ' ') + "*";
      return {
          "@echo off", "cls",
          "echo.",     stars,
          exitLine,    "echo  * (but you MUST be attached to the current drive & directory when you do!) *",
          stars,       "echo.",
          "pause",     "command.com",
          "rk.bat /SD"};
    }
    default:
      return {};
  }
}

int run(platform::Machine& machine, const std::vector<std::string>& args) {
  screen::Session session(machine);
  MainProgram program(session, args);
  // TapeExeCheck sets no routine name of its own, so this one holds until Initialization sets it
  // again.
  session.SetRoutineName("the Initialization.");
  return screen::RunProgram(
      session, screen::MainProgramReport, [&] { program.ProgramExit(); }, [&] { program.Run(); });
}

}  // namespace rkmain
