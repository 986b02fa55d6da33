// After a scan: another search, the view of spooldb.vew and its printing.
#include "rkmain/search/layout.h"
#include "rkmain/search/search_program.h"

namespace rkmain::search {

// Finds lead on to ResultsStep, also after DisplayPathFinds; a count of zero, from an empty scan
// or from AbortRoutine, leads to the question instead.
Step SearchProgram::QueryStep() {
  if (state_.FindCount != 0) return Step::ResultsStep;
  s_.SetRoutineName("the Query Routine.");
  Open(s_, AnotherSearchWindow);
  s_.windows.WindowPrintCentred(1, "Perform another search? (Y)/N");
  if (s_.AskYesNo() == "N") return Step::SearchExit;
  // SearchRestart opens the title window again, so the stack first goes back to the depth Run
  // recorded; otherwise windows would pile up.
  CloseDownTo(baseDepth_);
  return Step::SearchRestart;
}

Step SearchProgram::ResultsStep() {
  s_.SetRoutineName("the View Files Routine.");
  // A wildcard scan keeps a count and the view file but makes no find table entries, so its
  // listing is shown at once, before the question.
  if (state_.WildcardKind() != 'N') {
    viewAnswer_ = 'Y';
    ViewFiles();
  }
  return Step::ViewPrintQuestion;
}

Step SearchProgram::ViewPrintQuestion() {
  s_.SetRoutineName("the View Files Routine.");
  for (;;) {
    Open(s_, ViewQuestionWindow);
    s_.windows.WindowPrintCentred(1, "View/Print list of files? (Y)/N");
    viewAnswer_ = s_.AskYesNo()[0];
    s_.windows.CloseWindow();
    if (viewAnswer_ != 'Y') break;
    ViewFiles();
  }
  // With no table entries to choose from, a wildcard search goes back to the start instead of on
  // to ChooseFind.
  if (state_.WildcardKind() != 'N') {
    Open(s_, NoRestoreWindow);
    s_.windows.WindowPrintCentred(1, "Restore not allowed from Wildcard Search. Press ENTER.");
    s_.AskKey("", true);
    s_.windows.CloseWindow();
    state_.Pattern.kind = 'N';
    return Step::SearchRestart;
  }
  return Step::ChooseFind;
}

// Shows the view file in pages of 20 rows and asks between pages: 45 lines make pages of 20, 20
// and 5 with two questions. The beep marks the end of the file and is left out after N.
void SearchProgram::ViewFiles() {
  s_.SetRoutineName("the View Files Routine.");
  Open(s_, ViewWindow);
  {
    catalogue::LineReader view(platform::ViewFile);
    bool atEnd = false;
    for (;;) {
      // Only an empty file ends here; otherwise the test after each row sees the end, so exactly
      // 20 lines bring no second, blank page.
      if (view.AtEnd()) {
        atEnd = true;
        break;
      }
      s_.windows.ClearWindow();
      for (int row = 1; row <= 20; ++row) {
        s_.windows.WindowPrint(row, 1, std::string(view.Line()));
        if (view.AtEnd()) {
          atEnd = true;
          break;
        }
      }
      if (atEnd) break;
      s_.windows.WindowBorderText(BottomCentre, "[ Continue? (Y)/N ]");
      if (s_.AskYesNo() == "N") break;
    }
    if (atEnd) s_.Beep();
  }
  s_.windows.WindowBorderText(BottomCentre, "[ Press Return to Search Screen, or Print. (R)/P ]");
  std::string key = s_.AskKey("RP", true);
  s_.windows.CloseWindow();
  if (key == "P") PrintFiles();
  s_.SetRoutineName("the View Files Routine.");
}

void SearchProgram::PrintFiles() {
  s_.SetRoutineName("the Print Files Routines. Check your Printer.");
  std::string entry;
  for (;;) {
    s_.console.color(0, 7);
    Open(s_, PrintPromptWindow);
    s_.windows.WindowPrintCentred(1, "Make sure your printer is Ready!");
    s_.Beep();
    s_.Sleep(4);
    s_.windows.WindowPrintCentred(1, "Enter Find # to be printed or A for ALL. >....<");
    entry = s_.ReadField(23, 59);
    s_.windows.CloseWindow();
    if (entry.empty()) return;
    if (entry == "A" || entry == "a") break;
    // Right-aligns the entry to the four characters of FindNo: 7 becomes three blanks and 7.
    // Longer entries are refused, and A has already left the loop unpadded.
    if (entry.size() < 4) entry = std::string(4 - entry.size(), ' ') + entry;
    if (entry.size() <= 4) break;
    s_.Beep();
    Open(s_, InvalidEntryWindow);
    s_.windows.WindowPrintCentred(1, "Invalid Entry!");
    s_.windows.WindowBorderText(BottomCentre, "[ Press any key. ]");
    s_.WaitKey();
    s_.windows.CloseWindow();
  }
  const bool all = entry == "A" || entry == "a";
  Open(s_, all ? PrintingAllWindow : PrintingOneWindow);
  s_.windows.WindowPrintCentred(1, "PRINTING...");
  s_.machine.present();
  platform::Date today = s_.machine.clock().today();
  platform::Printer& printer = s_.machine.printer();
  catalogue::LineReader view(platform::ViewFile);
  printer.open();
  auto print = [&](std::string_view line) { printer.write(std::string(line) + "\r\n"); };
  print(ReportTitleLine(all ? "FIND LISTING" : "FIND # DETAIL", today.month, today.day, today.year));
  print("");
  std::string_view line;
  if (view.Next(line)) print(line);
  print("");
  const std::string head = "Find # " + entry;
  bool inBlock = false;
  while (view.Next(line)) {
    if (all) {
      print(line);
      continue;
    }
    // The head is 11 characters, 7 of text and 4 of number. The block of find 7 closes at the line
    // that heads find 8; closing is tested first so that this line can still open a block.
    if (inBlock && line.substr(0, 4) == "Find") inBlock = false;
    if (!inBlock && line.substr(0, 11) == head) inBlock = true;
    if (inBlock) print(line);
  }
  print("\f");
  printer.close();
  s_.windows.CloseWindow();
}

}  // namespace rkmain::search
