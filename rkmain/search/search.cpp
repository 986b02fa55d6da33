/*
 * Drives the search dialogue as a state machine: Run starts with the find limit and hands each
 * step to RunStep, whose result is the next step, until Done. The steps here collect a path or a
 * file name pattern, have it confirmed and open the data file and the view file before the scan
 * starts. They share state_, which holds the criteria, the find count and the limit, and table_,
 * which holds the numbered finds. The window stack is shared too, so each way out of a step must
 * leave the depth that the next step counts on.
 */
#include "rkmain/search/search.h"

#include <cmath>
#include <fstream>

#include "catalogue/store/file_names.h"
#include "platform/new_file.h"
#include "rkmain/search/layout.h"
#include "rkmain/search/search_program.h"
#include "screen/numbers.h"
#include "screen/program.h"

namespace rkmain::search {

namespace {

const std::string Hyphens(78, '-');
const char Border = static_cast<char>(205);

}  // namespace

void SearchRestore(screen::Session& session, const std::function<void()>& programExit) {
  SearchProgram program(session, programExit);
  program.Run();
}

// Sets how many finds the table may hold without filling it; operator[] adds entries as they are
// needed. Finds are numbered from 1, so slot 0 is extra: a limit of 500 gives a capacity of 501
// and a highest index of 500.
void FindTable::Create(double findLimit, long long freeBytes) {
  Release();
  // NaN needs its own test, since it compares false both with zero here and with the free memory
  // below.
  if (std::isnan(findLimit) || findLimit < 0)
    throw platform::RuntimeError("the find table cannot have a negative size");
  double entries = std::floor(findLimit) + 1;
  if (entries * static_cast<double>(sizeof(FindEntry)) > static_cast<double>(freeBytes))
    throw platform::RuntimeError("too little memory for the find table");
  capacity_ = static_cast<long long>(entries);
}

// Grows the table up to n on first use, so reading an unused number within the capacity gives a
// default entry; a number outside it throws.
FindEntry& FindTable::operator[](int n) {
  if (n < 0 || n >= capacity_) throw platform::RuntimeError("find number beyond the find table");
  if (static_cast<std::size_t>(n) >= entries_.size()) entries_.resize(static_cast<std::size_t>(n) + 1);
  return entries_[static_cast<std::size_t>(n)];
}

SearchProgram::SearchProgram(screen::Session& session, std::function<void()> programExit)
    : s_(session), programExit_(std::move(programExit)) {}

void SearchProgram::Run() {
  // Taken before any window is opened, so that QueryStep can close just the windows of this
  // search.
  baseDepth_ = s_.windows.WindowDepth();
  Step step = Step::FindFileInitialization;
  while (step != Step::Done) step = RunStep(step);
}

Step SearchProgram::RunStep(Step step) {
  switch (step) {
    case Step::FindFileInitialization:
      return FindFileInitialization();
    case Step::CreateTable:
      return CreateTable();
    case Step::SearchRestart:
      return SearchRestart();
    case Step::PathWindowRoutine:
      return PathWindowRoutine();
    case Step::FileNameWindow:
      return FileNameWindow();
    case Step::AbortRoutine:
      return AbortRoutine();
    case Step::SearchInitialization:
      return SearchInitialization();
    case Step::FileNameSearch:
      return FileNameSearch();
    case Step::PathSearch:
      return PathSearch();
    case Step::DisplayFinds:
      return DisplayFinds();
    case Step::DisplayPathFinds:
      return DisplayPathFinds();
    case Step::QueryStep:
      return QueryStep();
    case Step::ResultsStep:
      return ResultsStep();
    case Step::ViewPrintQuestion:
      return ViewPrintQuestion();
    case Step::ChooseFind:
      return ChooseFind();
    case Step::GetRestoreInfo:
      return GetRestoreInfo();
    case Step::RestoreSetup:
      return RestoreSetup();
    case Step::RestoreRoutine:
      return RestoreRoutine();
    case Step::SearchExit:
      return SearchExit();
    case Step::Done:
      break;
  }
  return Step::Done;
}

void SearchProgram::CloseWindows(int count) {
  // Counts windows from the top and stops at an empty stack, whereas CloseDownTo aims at a fixed
  // depth.
  for (int i = 0; i < count && s_.windows.WindowDepth() > 0; ++i) s_.windows.CloseWindow();
}

void SearchProgram::CloseDownTo(int depth) {
  while (s_.windows.WindowDepth() > depth) s_.windows.CloseWindow();
}

void SearchProgram::BorderMessage(int length, const std::string& message) {
  // A run of border characters goes first, so that a shorter message leaves no remains of a longer
  // one.
  s_.windows.WindowBorderText(BottomCentre, std::string(static_cast<std::size_t>(length), Border));
  s_.windows.WindowBorderText(BottomCentre, message);
  s_.Beep();
}

// Takes the find limit from the first line of the configuration file. A missing or empty file
// gives a message, a key press and programExit_; if that returns, Done ends the loop.
Step SearchProgram::FindFileInitialization() {
  s_.SetRoutineName("the Find File Initialization.");
  std::ifstream config(platform::FindLimitFile, std::ios::binary);
  std::string line;
  if (!config.is_open() || !std::getline(config, line)) {
    s_.console.print("Can't find configuration file, RKFNDFIL.CFG");
    s_.console.newline();
    s_.console.print("Press any key to continue.");
    s_.console.newline();
    s_.WaitKey();
    programExit_();
    return Step::Done;
  }
  // Binary mode keeps the carriage return of a CR LF line end, which getline leaves on the line.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  state_.FindLimit = screen::LeadingNumber(screen::FirstItem(line));
  return Step::CreateTable;
}

Step SearchProgram::CreateTable() {
  s_.console.color(7, 0);
  s_.console.clear();
  // Checks the limit against memory before the user types anything. SearchInitialization creates
  // the table again, which drops the finds of the search before.
  table_.Create(state_.FindLimit, s_.machine.memory().freeBytes());
  return Step::SearchRestart;
}

// Clears the last search's criteria and count, then asks for the kind of search. The title window
// stays open below the later ones until SearchInitialization closes it with them.
Step SearchProgram::SearchRestart() {
  s_.SetRoutineName("the Find File Initialization.");
  s_.q.QFILL(1, 1, 25, 80, ShadeCharacter, 0x17);
  Open(s_, TitleWindow);
  s_.windows.WindowPrintCentred(1, "Reelkeep - Search & Restore Version 1.3");
  state_.Pattern.Set("");
  state_.SearchPath.clear();
  state_.FindCount = 0;

  s_.SetRoutineName("the Search Type Routine.");
  Open(s_, SearchTypeWindow);
  s_.windows.WindowBorderText(TopCentre, "[ SEARCH TYPE ]");
  s_.windows.WindowPrintCentred(1, "Search by Path or Filename, or ENTER to Exit? (P/F)");
  std::string key = s_.AskKey("PF", true);
  if (key == screen::EnterKey) return Step::SearchExit;
  s_.windows.CloseWindow();
  state_.SearchKind = key[0];
  return key == "P" ? Step::PathWindowRoutine : Step::FileNameWindow;
}

Step SearchProgram::PathWindowRoutine() {
  s_.SetRoutineName("the Path Window Routine.");
  Open(s_, PathWindow);
  s_.windows.WindowBorderText(TopCentre, "[ PATH ]");
  s_.windows.WindowPrintCentred(2, "Enter Path to be Searched for. Path format; \\PATH\\...\\");
  const std::string templ = ">" + std::string(57, '.') + "<";
  for (;;) {
    s_.windows.WindowPrintCentred(4, templ);
    std::string path = screen::UpperCase(s_.ReadField(12, 12));
    s_.SetRoutineName("the Edit Path Routine.");
    // The field holds 57 characters. A longer path closes the path and title windows, so that
    // CreateTable starts the dialogue again at the depth it began with.
    if (path.size() > 57) {
      s_.windows.CloseWindow();
      s_.windows.CloseWindow();
      table_.Release();
      return Step::CreateTable;
    }
    // Must come before the test of the ends, since front() and back() need a string that is not
    // empty.
    if (path.empty()) return Step::SearchExit;
    if (path.front() != '\\' || path.back() != '\\') {
      BorderMessage(59, "[ Path MUST start & end with the \\ character! ]");
      continue;
    }
    state_.SearchPath = path;
    break;
  }
  state_.DirectoryOnly = "NO";
  Open(s_, SubdirectoriesWindow);
  s_.windows.WindowPrintCentred(1, "Include Sub Directories? ((Y)/N)");
  if (s_.AskYesNo() == "N") state_.DirectoryOnly = "YES";
  s_.windows.CloseWindow();
  s_.windows.CloseWindow();
  Open(s_, PathConfirmationWindow);
  s_.windows.WindowPrintCentred(1, "Files selected will have the path ");
  if (state_.DirectoryOnly == "YES") {
    s_.windows.WindowPrintCentred(2, state_.SearchPath);
    s_.windows.WindowPrintCentred(3, "(Directory files only.)");
  } else {
    s_.windows.WindowPrintCentred(2, state_.SearchPath + " and/or ");
    s_.windows.WindowPrintCentred(3, state_.SearchPath + "...\\");
  }
  // The title and the confirmation window are open now; the path and subdirectory windows are
  // already closed.
  state_.WindowCount = 2;
  return Step::AbortRoutine;
}

Step SearchProgram::FileNameWindow() {
  s_.SetRoutineName("the File Name Window.");
  Open(s_, NoPathWindow);
  s_.windows.WindowPrintCentred(1, "No path selected.");
  auto openNameWindow = [&](const std::string& firstRow) {
    Open(s_, FileNameEntryWindow);
    s_.windows.WindowBorderText(TopCentre, "[ FILE NAME ]");
    s_.windows.WindowPrintCentred(1, firstRow);
  };
  openNameWindow("Enter FILENAME.EXT or a Supported Wildcard.");
  std::string entry;
  for (;;) {
    s_.windows.WindowPrintCentred(2, ">............<");
    entry = s_.ReadField(15, 33);
    s_.SetRoutineName("the File Name Edit Routine.");
    if (entry.empty()) return Step::SearchExit;
    std::string message;
    // The first rule broken gives the message: a question mark, then a space, then more than 12
    // characters, the length of FILENAME.EXT.
    if (entry.find('?') != std::string::npos) {
      message = "[** Invalid Wildcard Entry! **]";
    } else if (entry.find(' ') != std::string::npos) {
      message = "[** Spaces NOT Allowed! **]";
    } else if (entry.size() > 12) {
      message = "[** Entry too long! 12 caharacters max! **]";
    }
    if (message.empty()) break;
    s_.windows.CloseWindow();
    s_.q.QFILL(13, 1, 10, 80, ShadeCharacter, 0x17);
    openNameWindow("Enter Filename or a Supported Wildcard.");
    // Written only after the window has been opened anew, as the old one was closed with its
    // border.
    s_.windows.WindowBorderText(BottomCentre, message);
    s_.Beep();
  }
  state_.Pattern.Set(screen::UpperCase(entry));
  s_.windows.CloseWindow();
  Open(s_, FileNameConfirmationWindow);
  if (state_.WildcardKind() == 'N') {
    s_.windows.WindowPrintCentred(2, "File to be found- " + state_.FilePattern());
  } else {
    s_.windows.WindowPrintCentred(2, "Files to be found- " + state_.FilePattern());
    s_.windows.WindowBorderText(TopCentre, "[ Resotre NOT available with Wildcard Search! ]");
  }
  // Three here, because the "No path selected." window is open between the title and the
  // confirmation.
  state_.WindowCount = 3;
  return Step::AbortRoutine;
}

Step SearchProgram::AbortRoutine() {
  s_.SetRoutineName("the Abort Routine.");
  s_.windows.WindowBorderText(BottomCentre, "[ Continue? (Y)/N ]");
  if (s_.AskYesNo() == "N") {
    // A zero count makes QueryStep ask about another search instead of going to the results. The
    // windows are still open here, and QueryStep or SearchExit closes them.
    state_.FindCount = 0;
    return Step::QueryStep;
  }
  return Step::SearchInitialization;
}

Step SearchProgram::SearchInitialization() {
  s_.SetRoutineName("the Search Initialization.");
  table_.Create(state_.FindLimit, s_.machine.memory().freeBytes());
  s_.console.color(1, 7);
  // Closes the windows the entry step counted, back to the depth before the title, so the headings
  // go on a screen without windows.
  CloseWindows(state_.WindowCount);
  s_.console.clear();
  data_ = std::make_unique<catalogue::DataReader>(catalogue::DataFileName);
  // Never written through a link planted at its name (see ScratchFile).
  view_.reset();
  // The old scratch file is destroyed before the new one is made for the same name; a plain
  // assignment would build the new one first and destroy the old one after it.
  viewFile_.reset();
  viewFile_ = std::make_unique<platform::ScratchFile>(platform::ViewFile);
  view_ =
      std::make_unique<catalogue::ListWriter>(viewFile_->writePath(), catalogue::ListWriter::Mode::Append);
  viewFile_->Adopt(view_->fd());
  auto screenLine = [&](const std::string& text) {
    s_.console.print(text);
    s_.console.newline();
  };
  auto viewLine = [&](const std::string& text) { view_->Raw(text).Raw("\r\n"); };
  // Rows to colour at the top of the screen: two for a path or an exact name, one for a wildcard,
  // which shows no column titles there.
  int headingRows = 2;
  if (state_.SearchKind == 'P') {
    std::string line1 =
        "Searching for Path " + state_.SearchPath +
        (state_.DirectoryOnly == "YES" ? " (No sub directories.)" : "...\\ (Including sub directories.)");
    screenLine(line1);
    screenLine("Find #  Tape ID   Vol #  Vol Date   Vol Time  # Files");
    viewLine(line1);
  } else if (state_.WildcardKind() == 'N') {
    screenLine("Searching for File " + state_.FilePattern());
    screenLine("Find #  Tape ID   Vol #  Vol Date   Vol Time  Path");
    viewLine("Searching for File " + state_.FilePattern());
  } else {
    screenLine("Searching for Files " + state_.FilePattern());
    viewLine("Searching for Files " + state_.FilePattern());
    // A wildcard listing has its column titles once, at the top of the view file; an exact name
    // search writes them again under each find.
    viewLine("Tape ID   Vol #    Vol Date   Vol Time  Path/Filename");
    headingRows = 1;
  }
  viewLine(Hyphens);
  s_.q.QATTR(1, 1, headingRows, 80, 0x1F);
  // A path search starts here too: SearchRestart left its pattern empty, and FileNameSearch passes
  // an empty pattern on to PathSearch.
  return Step::FileNameSearch;
}

// Also reached before any file is open, as when ENTER is pressed at the search type; the resets
// then do nothing. The writer goes before the scratch file it writes to.
Step SearchProgram::SearchExit() {
  CloseDownTo(1);
  table_.Release();
  data_.reset();
  view_.reset();
  viewFile_.reset();
  s_.console.color(7, 0);
  return Step::Done;
}

}  // namespace rkmain::search
