// Search and restore as a chain of steps over one search state. Each step
// sets its routine name first and returns the step that follows.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/format/list_form.h"
#include "catalogue/format/records.h"
#include "catalogue/scan/scan_engine.h"
#include "platform/new_file.h"
#include "platform/shared_names.h"
#include "rkmain/search/find_rules.h"
#include "screen/session.h"

namespace rkmain::search {

enum class Step {
  FindFileInitialization,
  CreateTable,  // start step 2: screen cleared, table created
  SearchRestart,
  PathWindowRoutine,
  FileNameWindow,
  AbortRoutine,
  SearchInitialization,
  FileNameSearch,
  PathSearch,
  DisplayFinds,
  DisplayPathFinds,
  QueryStep,
  ResultsStep,
  ViewPrintQuestion,
  ChooseFind,
  GetRestoreInfo,
  RestoreSetup,
  RestoreRoutine,
  SearchExit,
  Done
};

struct FindEntry {
  std::string FindNo;
  std::string FindPath;
  std::string FindShow;
  std::string KeyId;
  std::string TapeId;
  std::string Volume;
  std::string VolDate;
  std::string VolTime;
  int FileCount = 0;
};

// Entries 0 to the find limit; entry 0 is never used. The entries are made
// as finds come, so that a large limit costs memory only for the finds a
// search really produces; a limit whose whole table could not be held in the
// machine's free memory, or that is negative, is refused as a run-time error.
class FindTable {
 public:
  void Create(double findLimit, long long freeBytes);
  void Release() {
    entries_.clear();
    entries_.shrink_to_fit();
  }
  // Entry n, made (empty) when it does not exist yet.
  FindEntry& operator[](int n);
  const FindEntry& at(int n) const { return entries_.at(static_cast<std::size_t>(n)); }

 private:
  std::vector<FindEntry> entries_;
  long long capacity_ = 0;
};

struct SearchState {
  double FindLimit = 0;
  char SearchKind = 'F';
  std::string SearchPath;
  std::string DirectoryOnly = "NO";
  FilePatternRule Pattern;  // FilePattern, PatternName, PatternExt, PatternDot, WildcardKind
  int FindCount = 0;
  int WindowCount = 0;
  const std::string& FilePattern() const { return Pattern.text; }
  char WildcardKind() const { return Pattern.kind; }
};

struct RestoreRequest {
  std::string ChoiceText;
  int FirstFind = 0;
  int LastFind = 0;
  bool Range = false;
  std::string FirstText;
  double FirstNumber = 0;
  std::string TargetPath;
  std::string CurrentDrive;
  std::string CurrentDirectory;
  std::string DrivesFound;  // the letters from C on whose root can be reached
  std::string DriveLetter;
  std::string SubSwitch;
  std::string ConfirmEach = "Y";
  std::string OverwriteAnswer;
  std::string Options;
  std::string NewTape;
  std::string RestoreCommand;
};

// The restore command of one find.
std::string RestoreCommandFor(const SearchState& state, const RestoreRequest& request, const FindEntry& find);

// Writes lines to rkrestor.bat (created anew or appended), each ended by CR
// LF. A line holding a carriage return or a line feed is refused before
// anything is written, so that no text can add a line of its own.
void WriteBatchLines(const std::vector<std::string>& lines, bool create);

// Writes the Tape ID the restore commands ask for (trailing blanks dropped)
// into the file beside rkrestor.bat that the launcher hands to the tape
// program (platform::AskedTapeIdFile).
void WriteAskedTapeId(const std::string& tapeId);

class SearchProgram {
 public:
  SearchProgram(screen::Session& session, std::function<void()> programExit);
  void Run();

 private:
  Step RunStep(Step step);

  // Setup.
  Step FindFileInitialization();
  Step CreateTable();
  Step SearchRestart();
  Step PathWindowRoutine();
  Step FileNameWindow();
  Step AbortRoutine();
  Step SearchInitialization();
  Step SearchExit();
  // Scans and listings.
  Step FileNameSearch();
  Step PathSearch();
  Step DisplayFinds();
  Step DisplayPathFinds();
  // Results.
  Step QueryStep();
  Step ResultsStep();
  Step ViewPrintQuestion();
  void ViewFiles();
  void PrintFiles();
  // Restore.
  Step ChooseFind();
  Step GetRestoreInfo();
  Step RestoreSetup();
  Step RestoreRoutine();

  // Helpers.
  void CloseWindows(int count);
  void CloseDownTo(int depth);
  void BorderMessage(int length, const std::string& message);
  void OpenSearchingWindow();
  void FoundCount();
  void LimitMessage();
  // One scan of the data file for the query, run by `scan` with the key
  // records to look finds up in. keyRoutine names the reading of the key
  // file at the first find.
  void ScanData(catalogue::ScanQuery& query, const std::string& keyRoutine,
                const std::function<void(const catalogue::KeyIndex&)>& scan);
  // Find table entry FindCount: its number, path and padded key fields.
  FindEntry& BuildFind(std::string_view path, const catalogue::KeyRecord& key, const std::string& tapeId,
                       const std::string& volume);
  // The page pause of the listings; Step::Done to go on listing.
  Step PagePause(int findNumber, const std::string& heading1, const std::string& heading2);
  void PrintListingLine(const std::string& line);
  void CloseScanFiles();
  // Adds a find's lines to the view file. Only writing out the file's buffer
  // can fail, so the routine names are set around that alone: `viewRoutine`
  // while it writes, `scanRoutine` after it.
  void ViewLines(std::string_view lines, const std::string& viewRoutine, const std::string& scanRoutine);
  // The same for lines that `fill` appends to a string, at most `most`
  // bytes: straight into the view file's buffer when they cannot make it
  // write out, else put together in `lines` and added by ViewLines. `fill`
  // is called once either way.
  template <class Fill>
  void ViewLinesOf(std::size_t most, Fill&& fill, std::string& lines, const std::string& viewRoutine,
                   const std::string& scanRoutine) {
    if (view_->AppendInPlace(most, fill)) return;
    lines.clear();
    fill(lines);
    ViewLines(lines, viewRoutine, scanRoutine);
  }
  // One number field of the restore prompts: nothing on "N".
  std::optional<double> ReadFindNumber(int row, int column, std::string& typed);
  void FindDrives();

  screen::Session& s_;
  std::function<void()> programExit_;
  int baseDepth_ = 0;
  SearchState state_;
  FindTable table_;
  RestoreRequest request_;
  char viewAnswer_ = 'N';  // ViewAnswer

  // Open from the search initialization to the end of the scan.
  std::unique_ptr<catalogue::DataReader> data_;
  // The view file outlives its writer: it cuts the file where the writing
  // ends.
  std::unique_ptr<platform::ScratchFile> viewFile_;
  std::unique_ptr<catalogue::ListWriter> view_;
};

}  // namespace rkmain::search
