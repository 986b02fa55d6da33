// Restore: the choice of finds, the restore questions, and the commands for
// the tape program written into rkrestor.bat.
#include <cmath>

#include "catalogue/tape_program.h"
#include "platform/hand_over.h"
#include "rkmain/search/layout.h"
#include "rkmain/search/search_program.h"
#include "screen/numbers.h"
#include "screen/program.h"

namespace rkmain::search {

namespace {

const char Border = static_cast<char>(205);

}  // namespace

std::string RestoreCommandFor(const SearchState& state, const RestoreRequest& request,
                              const FindEntry& find) {
  std::string source;
  if (state.SearchKind == 'P') {
    source = state.SearchPath;
  } else if (request.SubSwitch == "/S") {
    source = "\\" + state.FilePattern();
  } else {
    source = find.FindPath + state.FilePattern();
  }
  return "TAPE RESTORE " + source + " " + request.TargetPath + " " + request.Options + "/P" +
         request.SubSwitch + "/V=" + find.Volume;
}

// Joins the lines in memory and writes them in one call, so a line that is refused leaves the file
// as it was before the call. With `create` the file is begun, otherwise the lines are added to it.
void WriteBatchLines(const std::vector<std::string>& lines, bool create) {
  std::string bytes;
  for (const std::string& line : lines) {
    // A line end inside a command would split it into two batch lines, and the second would be run
    // as a command of its own.
    if (line.find_first_of("\r\n") != std::string::npos)
      throw platform::RuntimeError("a restore command holds a line end");
    bytes += line + "\r\n";
  }
  if (create)
    platform::WriteHandOverFile(platform::HandOverBatchFile, bytes);
  else
    platform::AppendHandOverFile(platform::HandOverBatchFile, bytes);
}

// Blanks at the end are dropped and those inside stay: "TAPE 1  " is written as "TAPE 1". An ID of
// blanks alone leaves just the line end.
void WriteAskedTapeId(const std::string& tapeId) {
  std::string id = tapeId;
  while (!id.empty() && id.back() == ' ') id.pop_back();
  platform::WriteHandOverFile(platform::AskedTapeIdFile, id + "\r\n");
}

// Reads one find number at (row, column). Returns nothing for "N"; the typed
// text (upper case) is kept in `typed`.
std::optional<double> SearchProgram::ReadFindNumber(int row, int column, std::string& typed) {
  typed = screen::UpperCase(s_.ReadField(row, column));
  if (typed == "N") return std::nullopt;
  return screen::LeadingNumber(typed);
}

// Settles which finds are restored and goes on to GetRestoreInfo with FirstFind at least 1,
// LastFind not below it and not above FindCount, and the finds between them on one tape.
// RestoreRoutine indexes the table with these numbers unchecked. "N" at any of the number
// questions leads back to a new search.
Step SearchProgram::ChooseFind() {
  s_.SetRoutineName("the Choose Find # Routines.");
  auto& w = s_.windows;
  const std::string exceeds = "[** Invalid Entry! Exceeds Finds. **]";
  const std::string invalid = "[** Invalid Entry! **]";
  // A find is addressed by its number rounded to the nearest whole number;
  // one that rounds to no find at all is refused like 0.
  auto refusal = [&](double number) -> std::string {
    // The limit is held against the number as typed, before rounding: with 10 finds, 10.4 is
    // refused although it would round to 10. At the low end 0.5 rounds up to 1 and passes, while
    // 0.4 rounds to 0 and does not.
    if (number > state_.FindCount) return exceeds;
    if (!(number > 0) || std::lround(number) < 1) return invalid;
    return "";
  };
  Open(s_, ChooseFindWindow);
  w.WindowPrintCentred(1, "Enter Find # to be Restored. (N=New Search, R=Range) >....<");
  for (;;) {
    // Set again on each pass because the edit part below changes the name, and a failure while
    // reading should be reported under the right one.
    s_.SetRoutineName("the Choose Find # Routines.");
    request_.ChoiceText = screen::UpperCase(s_.ReadField(23, 65));
    s_.SetRoutineName("the Find # Edit Routines.");
    if (request_.ChoiceText == "N") {
      w.CloseWindow();
      return Step::SearchRestart;
    }
    if (request_.ChoiceText != "R") {
      double number = screen::LeadingNumber(request_.ChoiceText);
      std::string message = refusal(number);
      if (!message.empty()) {
        BorderMessage(59, message);
        continue;
      }
      w.CloseWindow();
      // A single find is a range of one, so RestoreRoutine needs just one loop; Range stays false,
      // which makes RestoreSetup skip the question about confirming.
      request_.FirstFind = request_.LastFind = static_cast<int>(std::lround(number));
      request_.Range = false;
      return Step::GetRestoreInfo;
    }
    // A range: first and last find, on a single tape, confirmed.
    for (;;) {
      w.CloseWindow();  // the choose-find window, or the single-tape window
      Open(s_, FirstFindWindow);
      w.WindowPrintCentred(1, "Enter FIRST Find # (N=New Search) >....<");
      double first = 0;
      for (;;) {
        std::optional<double> number = ReadFindNumber(23, 55, request_.FirstText);
        if (!number) {
          w.CloseWindow();
          return Step::SearchRestart;
        }
        std::string message = refusal(*number);
        if (message.empty()) {
          first = *number;
          break;
        }
        BorderMessage(59, message);
      }
      w.CloseWindow();
      Open(s_, LastFindWindow);
      w.WindowPrintCentred(1, "Enter LAST Find # (N=New Search) >....<");
      double last = 0;
      for (;;) {
        // Kept apart from FirstText, which the refusal message below still quotes.
        std::string typed;
        std::optional<double> number = ReadFindNumber(23, 55, typed);
        if (!number) {
          w.CloseWindow();
          return Step::SearchRestart;
        }
        // The last find is held against the finds and the first find only:
        // anything below the first (0 and a word included) is told so.
        std::string message;
        if (*number > state_.FindCount) {
          message = exceeds;
        } else if (*number < first) {
          // The comparison uses the unrounded numbers, and an equal number passes, which gives a
          // range of one find.
          message = "[** Invalid! Entry must be greater than " + request_.FirstText + " **]";
        }
        if (message.empty()) {
          last = *number;
          break;
        }
        BorderMessage(59, message);
      }
      w.CloseWindow();
      // Rounded only now. As the last number is not below the first, the rounded pair keeps that
      // order: 2.4 and 3.6 become 2 and 4.
      request_.FirstFind = static_cast<int>(std::lround(first));
      request_.LastFind = static_cast<int>(std::lround(last));
      // RestoreRoutine writes a single tape ID for the whole restore, so a range that touches a
      // second tape cannot go on: finds 3 to 5 on tapes A, A and B are refused.
      bool singleTape = true;
      for (int n = request_.FirstFind; n <= request_.LastFind; ++n)
        if (table_[n].TapeId != table_[request_.FirstFind].TapeId) singleTape = false;
      if (!singleTape) {
        s_.Beep();
        Open(s_, SingleTapeWindow);
        w.WindowPrintCentred(1, "Find # Range MUST Belong to a Single Tape!");
        w.WindowBorderText(BottomCentre, "Press any key to continue");
        s_.WaitKey();
        // Goes back to the question for the first find with the warning window still open; the
        // close at the top of the loop takes it away.
        continue;
      }
      break;
    }
    Open(s_, RangeConfirmationWindow);
    w.WindowPrintCentred(1, "Restore Find #s " + screen::NumberText(request_.FirstFind) + " through " +
                                screen::NumberText(request_.LastFind) + " ? (Y)/N");
    std::string answer = s_.AskYesNo();
    w.CloseWindow();
    if (answer == "Y") {
      request_.Range = true;
      return Step::GetRestoreInfo;
    }
    // A range that is not confirmed starts over from the first question, with this window open
    // again as the outer loop expects.
    Open(s_, ChooseFindWindow);
    w.WindowPrintCentred(1, "Enter Find # to be Restored. (N=New Search, R=Range) >....<");
  }
}

// The drive letters from C on whose root can be reached, each one tried:
// the drives are the ones the setting maps, and a letter it leaves out
// before another (E with no D) does not hide the letters after it. Failures
// inside the search are its own affair. A current drive that cannot be
// reached again ends the restore in the error report, which names the
// drive and its folder.
void SearchProgram::FindDrives() {
  // Trying a drive changes the current one, so the caller must have stored CurrentDrive and
  // CurrentDirectory beforehand; the last step here uses them to go back.
  platform::Drives& drives = s_.machine.drives();
  request_.DrivesFound.clear();
  // A and B are not tried; GetRestoreInfo accepts them without a look at DrivesFound. With C and E
  // reachable the list becomes "CE".
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    bool reached = false;
    try {
      reached = drives.changeDirectory(std::string(1, letter) + ":\\");
    } catch (const std::exception&) {
      // A drive that throws counts as one that cannot be reached, so the remaining letters are
      // still tried.
      reached = false;
    }
    if (reached) request_.DrivesFound += letter;
  }
  if (!drives.changeDirectory(request_.CurrentDrive + request_.CurrentDirectory)) {
    const char letter = request_.CurrentDrive[0];
    std::string folder = drives.folder(letter);
    // The end of a long folder says more than its start.
    constexpr std::size_t FolderRoom = 38;
    // A folder of 50 characters is cut to "..." and its last 35, which is 38 in all.
    if (folder.size() > FolderRoom) folder = "..." + folder.substr(folder.size() - (FolderRoom - 3));
    throw screen::ShownCause(std::string(1, letter) + ": " + (folder.empty() ? "" : folder + " ") + "not found");
  }
}

// Asks where to restore to and whether subdirectories are wanted, and leaves the answers in
// TargetPath and SubSwitch. A search by name asks for a full target, which may be left empty; a
// search by path asks for a drive and a path, which together always give a target.
Step SearchProgram::GetRestoreInfo() {
  s_.SetRoutineName("the Get Restore Info Routines.");
  auto& w = s_.windows;
  s_.console.clear();
  s_.q.QFILL(1, 1, 25, 80, ShadeCharacter, 0x47);
  // Emptied first because RestoreRoutine takes an empty target as "none entered", and the one of
  // an earlier restore would otherwise be used again.
  request_.TargetPath.clear();
  const bool byName = !state_.FilePattern().empty();
  Open(s_, PreparingWindow);
  w.WindowPrintCentred(1, "Preparing to Restore " + (byName ? state_.FilePattern() : state_.SearchPath));
  // Counts the windows opened in this step, so that the two branches, which open different numbers
  // of them, can share the closing at the end.
  state_.WindowCount = 1;
  platform::Drives& drives = s_.machine.drives();
  // Has to be stored before FindDrives, which moves away from this drive and returns by these two
  // values.
  request_.CurrentDrive = std::string(1, drives.currentDrive()) + ":\\";
  request_.CurrentDirectory = drives.currentDirectory();
  FindDrives();

  auto subdirectoryAnswer = [&] {
    if (s_.AskYesNo() == "Y") {
      request_.SubSwitch = "/S";
      w.WindowBorderText(BottomCentre, "[ Sub directories WILL be restored. ]");
    } else {
      request_.SubSwitch = "/-S";
      w.WindowBorderText(BottomCentre, "[ Sub directories will NOT be restored. ]");
    }
  };
  const std::string newPathTemplate = "New path >" + std::string(52, '.') + "<";
  if (byName) {
    Open(s_, TargetWindow);
    ++state_.WindowCount;
    w.WindowPrintCentred(
        1, "To Restore to a different Path and/or File Name (Default is " + request_.CurrentDrive + "),");
    w.WindowPrintCentred(2, "enter a new Fullpath AND File Name, otherwise, just press ENTER.");
    w.WindowPrintCentred(3, "(Format- C:\\PATH\\...\\FILENAME.EXT)");
    w.WindowPrintCentred(4, newPathTemplate);
    request_.TargetPath = screen::UpperCase(s_.ReadField(11, 19));
    Open(s_, AllOccurrencesWindow);
    ++state_.WindowCount;
    w.WindowPrintCentred(1, "Do you want to restore all occurances of the file");
    w.WindowPrintCentred(2, std::string("in all Sub Directories? [") + static_cast<char>(25) + "*" +
                                static_cast<char>(24) + "] (Y)/N");
    subdirectoryAnswer();
  } else {
    Open(s_, DriveLetterWindow);
    ++state_.WindowCount;
    const std::string drivePrompt = "You MUST enter a Drive Letter (to Restore to). >.<";
    const std::string driveTitle = "[ Current drive is " + request_.CurrentDrive + " ]";
    w.WindowPrintCentred(1, drivePrompt);
    w.WindowBorderText(TopCentre, driveTitle);
    for (;;) {
      request_.DriveLetter = screen::UpperCase(s_.ReadField(8, 63));
      const std::string& d = request_.DriveLetter;
      // The length is tested first so that "CD" is not taken for C. A and B pass untested, later
      // letters must be in DrivesFound: with "CE" found, D is refused.
      bool valid = d.size() == 1 && d[0] >= 'A' && d[0] <= 'Z' &&
                   (d[0] <= 'B' || request_.DrivesFound.find(d[0]) != std::string::npos);
      // The border line is drawn again first so that nothing of an earlier message shows beside
      // the new text.
      w.WindowBorderText(BottomCentre, std::string(52, Border));
      if (valid) {
        w.WindowBorderText(BottomCentre, "[ If removable media drive, insert media now. ]");
        break;
      }
      w.WindowBorderText(BottomCentre, "[** Invalid Drive! **]");
      s_.Beep();
      // Printed again because the refused letter stands in the field.
      w.WindowPrintCentred(1, drivePrompt);
      w.WindowBorderText(TopCentre, driveTitle);
    }
    Open(s_, NewPathWindow);
    ++state_.WindowCount;
    w.WindowPrintCentred(1, "To restore to a different path, enter a new pathname.");
    const std::string row2 = "(Follow the format \\PATH\\..\\, NO drive letter!) ";
    w.WindowPrintCentred(2, row2);
    w.WindowPrintCentred(3, newPathTemplate);
    std::string newPath;
    for (;;) {
      newPath = s_.ReadField(15, 19);
      std::string message;
      // An empty path passes both tests and means the searched path; a single "\" passes as well,
      // being first and last character at once. "DOC\" fails the first test and "\DOC" the second.
      if (!newPath.empty() && newPath.front() != '\\') {
        message = "[** Path MUST start with the \\ character! **]";
      } else if (!newPath.empty() && newPath.back() != '\\') {
        message = "[** Path MUST end with the \\ character! **]";
      }
      if (message.empty()) break;
      BorderMessage(59, message);
      w.WindowPrintCentred(2, row2);
      w.WindowPrintCentred(3, newPathTemplate);
    }
    newPath = screen::UpperCase(newPath);
    // With drive D an empty answer and the searched path "\DOC\" give "D:\DOC\", while "\new\"
    // gives "D:\NEW\".
    request_.TargetPath = request_.DriveLetter + ":" + (newPath.empty() ? state_.SearchPath : newPath);
    Open(s_, RestoreSubdirectoriesWindow);
    ++state_.WindowCount;
    w.WindowBorderText(TopCentre, "[ Confirmation! ]");
    w.WindowPrintCentred(1, "Do you want to restore Sub Directories? (Y)/N");
    subdirectoryAnswer();
  }
  // Stays in force after this step ends, as RestoreSetup has the additional parameters typed in
  // it.
  s_.console.color(15, 1);
  Open(s_, PressKeyWindow);
  w.WindowPrintCentred(1, "Press any key to continue...");
  s_.WaitKey();
  w.CloseWindow();
  // Leaves the first window, "Preparing to Restore", open for RestoreSetup to close. A search by
  // name has counted 3 windows here and closes 2, a search by path has counted 4 and closes 3.
  CloseWindows(state_.WindowCount - 1);
  return Step::RestoreSetup;
}

Step SearchProgram::RestoreSetup() {
  s_.SetRoutineName("the Restore Setup Routines.");
  auto& w = s_.windows;
  // A single find is confirmed without asking; only a range may switch this off. Setting it here
  // also clears an "N" left by an earlier range.
  request_.ConfirmEach = "Y";
  if (request_.Range) {
    Open(s_, ConfirmEachWindow);
    w.WindowPrintCentred(1, "Command Conformation?(Y)/N");
    request_.ConfirmEach = s_.AskYesNo();
    w.CloseWindow();
  }
  Open(s_, OverwriteWindow);
  w.WindowPrintCentred(1, "Overwrite ON?(Y)/N");
  request_.OverwriteAnswer = s_.AskYesNo();
  // Assigned, not added, so the switches of an earlier restore are gone before the typed ones
  // follow.
  request_.Options = request_.OverwriteAnswer == "Y" ? "/O" : "/-O";
  w.CloseWindow();
  Open(s_, ParametersWindow);
  w.WindowPrintCentred(1, "Enter additional parameters, if desired.");
  w.WindowPrintCentred(2, "/B[=\"filename\"] /L[=\"password\"] /[-]Y");
  w.WindowPrintCentred(3, "No spaces. This entry is NOT verified.");
  w.WindowPrintCentred(4, ">" + std::string(38, '.') + "<");
  // Typed in the colour the restore questions left (bright white on blue).
  s_.console.locate(13, 21);
  // Added without a blank, as RestoreCommandFor runs the switches together: "/O" and "/-Y" become
  // "/O/-Y".
  request_.Options += screen::FirstItem(s_.ReadLine());
  w.CloseWindow();
  // The second close is for the "Preparing to Restore" window that GetRestoreInfo left open.
  w.CloseWindow();
  return Step::RestoreRoutine;
}

// Writes the batch file find by find as the commands are confirmed, then ends the program. It
// returns a step only when a question is answered with "N".
Step SearchProgram::RestoreRoutine() {
  s_.SetRoutineName("the Restore Routines.");
  auto& w = s_.windows;
  const bool byName = !state_.FilePattern().empty();
  for (int n = request_.FirstFind; n <= request_.LastFind; ++n) {
    const FindEntry& find = table_[n];
    s_.console.color(0, 7);
    s_.console.clear();
    s_.q.QFILL(1, 1, 25, 80, ShadeCharacter, 0x47);
    request_.NewTape = "N";
    // The test for the first find comes first, so the entry before it is not looked at. ChooseFind
    // allows one tape per range, so the question comes once per restore.
    if (n == request_.FirstFind || find.TapeId != table_[n - 1].TapeId) {
      Open(s_, TapeWindow);
      w.WindowPrintCentred(2, "Place Tape with the ID of " + find.TapeId + " in the tape drive.");
      w.WindowPrintCentred(3, "Continue? (Y)/N");
      request_.NewTape = "Y";
      s_.machine.speaker().tone(1500, 9);
      s_.machine.speaker().tone(750, 9);
      if (s_.AskYesNo() == "N") {
        w.CloseWindow();
        // With no finds left ChooseFind refuses every number until a new search has filled the
        // table.
        state_.FindCount = 0;
        return Step::QueryStep;
      }
    }
    // Empty only after a search by name with no target entered; a search by path has set it in
    // GetRestoreInfo.
    if (request_.TargetPath.empty()) request_.TargetPath = find.FindPath + state_.FilePattern();
    request_.RestoreCommand = RestoreCommandFor(state_, request_, find);
    const std::string& command = request_.RestoreCommand;
    if (request_.ConfirmEach == "Y") {
      Open(s_, CommandConfirmationWindow);
      w.WindowBorderText(TopCentre, "[ Command Conformation ]");
      w.WindowPrintCentred(1, "Restoring Find #" + screen::NumberText(n) + ": Tape ID " + find.TapeId +
                                  ", Volume #" + find.Volume);
      w.WindowPrintCentred(2, "Restoring " +
                                  (byName ? find.FindPath + state_.FilePattern() : state_.SearchPath) +
                                  " to " + request_.TargetPath);
      w.WindowPrintCentred(3, "Over Write is " + std::string(request_.OverwriteAnswer == "Y" ? "ON" : "OFF") +
                                  (request_.SubSwitch == "/-S" ? " and Sub directories will NOT be restored."
                                                               : " and Sub directories WILL be restored."));
      // A command of up to 74 characters stands alone on row 5. A longer one is split after 70:
      // one of 80 shows 70 on row 4 and 10 on row 5.
      if (command.size() > 74) {
        w.WindowPrintCentred(4, command.substr(0, 70));
        w.WindowPrintCentred(5, command.substr(70));
      } else {
        w.WindowPrintCentred(5, command);
      }
      w.WindowPrintCentred(6, "Check the above command carefully. Continue? (Y)/N");
      s_.q.QATTR(14, 3, 2, 74, 0x6F);
      if (s_.AskYesNo() == "N") {
        w.CloseWindow();
        // NewTape tells that the tape window was opened in this pass and still lies under the
        // confirmation, so it needs a close of its own.
        if (request_.NewTape == "Y") w.CloseWindow();
        state_.FindCount = 0;
        return Step::QueryStep;
      }
      w.CloseWindow();
    }
    if (n == request_.FirstFind) {
      // Every find of a restore is on one tape: the first one names it.
      WriteAskedTapeId(find.TapeId);
      // Begins the file afresh, which drops what an earlier restore left in it; the commands of
      // later finds are added to it.
      WriteBatchLines({"@echo off", command}, true);
    } else {
      WriteBatchLines({command}, false);
    }
  }
  // Ends the file, so a restore of one find makes four lines: "@echo off", the command, "pause"
  // and "rk.bat". A range of three makes six.
  WriteBatchLines({"pause", "rk.bat"}, false);
  s_.console.color(7, 0);
  s_.console.clear();
  s_.machine.present();
  throw screen::ProgramEnd{0};
}

}  // namespace rkmain::search
