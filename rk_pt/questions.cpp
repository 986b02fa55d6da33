// The questions: which tape (with the list of catalogued tapes), which
// volume, and whether file names are wanted; then the keys of the volumes.
#include <cmath>

#include "catalogue/format/records.h"
#include "catalogue/store/file_names.h"
#include "rk_pt/print_program.h"
#include "screen/numbers.h"
#include "screen/program.h"

namespace rk_pt {

namespace {

constexpr std::size_t MaxTapeIdLength = 8;
// The limit of a typed volume and also the highest index of the key table in FindKeysRoutines, so
// changing it moves both; the prompt text states the range on its own.
constexpr double MaxVolume = 256;
constexpr int ListRows = 8;

const std::string TapeIdTitle = "[ TAPE ID ]";
const std::string VolumeTitle = "[ VOLUME # ]";
const std::string TapeIdPromptText = "Enter Tape ID (MAX 8 chars., ENTER=Exit) >........<";
const std::string VolumePromptText = "Enter Volume # (1-256) to Print (A=All) >...<";

// Where the typed text of each field starts: the cell after ">".
constexpr int TapeIdFieldRow = 9, TapeIdFieldColumn = 57;
constexpr int VolumeFieldRow = 14, VolumeFieldColumn = 56;

// Messages stand on row offset 2 of the entry windows, over a bar of this
// many cells.
constexpr int MessageRowOffset = 2;
constexpr int TapeIdBarLength = 50;
constexpr int VolumeBarLength = 46;

// True when the key file holds a record that `matches`.
template <typename Match>
bool KeyFileHolds(Match matches) {
  // The reader is opened afresh per call and starts at the first record, so two lookups in a row
  // do not disturb one another; the search stops at the first match.
  catalogue::KeyReader keys(catalogue::KeyFileName);
  catalogue::KeyRecord record;
  while (keys.Next(record))
    if (matches(record)) return true;
  return false;
}

}  // namespace

// Draws the window and its title but not the prompt: both callers go back to the top of their
// loop, which prints it before the next read.
void PrintProgram::RebuildWithMessage(const WindowValues& window, const std::string& title,
                                      const std::string& message, int barLength) {
  screen::RebuildWindow(s_, window, title, BackgroundCharacter, BackgroundAttribute);
  s_.ShowFieldError(MessageRowOffset, message, barLength);
}

Step PrintProgram::TapeIdRoutines() {
  s_.SetRoutineName("the Tape ID Routines.");
  Open(s_, TapeIdEntryWindow);
  s_.windows.WindowBorderText(TopCentre, TapeIdTitle);
  return Step::TapeIdPrompt;
}

Step PrintProgram::TapeIdPrompt() {
  auto& w = s_.windows;
  for (;;) {
    w.WindowPrint(1, 2, TapeIdPromptText);
    const std::string entry = s_.ReadField(TapeIdFieldRow, TapeIdFieldColumn);
    if (entry.empty()) {
      w.WindowBorderText(TopCentre, "[ Tape ID Required! ]");
      w.WindowPrintCentred(MessageRowOffset, "Press any key to Exit, or L for Catalog List.");
      s_.q.QATTR(TapeIdEntryWindow.row + MessageRowOffset, TapeIdEntryWindow.column + 1, 1, TapeIdBarLength,
                 screen::MessageAttribute);
      s_.Beep();
      const std::string key = screen::UpperCase(s_.WaitKey());
      w.WindowPrintCentred(MessageRowOffset, std::string(47, ' '));
      if (key == "L") return Step::CatalogList;
      screen::SubProgramExit(s_);
    }
    if (entry.size() > MaxTapeIdLength) {
      // The echo may have run past the window: rebuild it on a clean band.
      RebuildWithMessage(TapeIdEntryWindow, TapeIdTitle, "Tape ID is too long!", TapeIdBarLength);
      continue;
    }
    // The match is exact: unlike the volume answer, the entry is not turned to upper case here
    // first.
    if (!KeyFileHolds([&](const catalogue::KeyRecord& r) { return r.tapeId == entry; })) {
      s_.ShowFieldError(MessageRowOffset, "   Invalid Tape ID   ", TapeIdBarLength);
      continue;
    }
    request_.TapeId = entry;
    break;
  }
  w.CloseWindow();
  Open(s_, TapeIdTakenWindow);
  w.WindowBorderText(TopCentre, TapeIdTitle);
  w.WindowPrintCentred(1, "Printing Tape " + request_.TapeId + ".");
  return Step::VolRoutines;
}

// Lists one line per key record, so a tape with three volumes takes three lines. The entry window
// stays open beneath, which is why the step returns to TapeIdPrompt and not to TapeIdRoutines,
// which would open it a second time.
Step PrintProgram::CatalogList() {
  auto& w = s_.windows;
  Open(s_, CatalogListWindow);
  w.WindowBorderText(TopCentre, " Tape ID  Vol Vol Date   Vol Time");
  {
    catalogue::KeyReader keys(catalogue::KeyFileName);
    catalogue::KeyRecord record;
    // One record is read ahead so that a pause comes only when another page follows: 20 records
    // give pages of 8, 8 and 4 with two pauses, 8 records give one page and no pause, and an empty
    // file goes straight to the end message.
    bool more = keys.Next(record);
    while (more) {
      for (int row = 1; row <= ListRows && more; ++row) {
        w.WindowPrint(row, 1, record.tapeId);
        w.WindowPrint(row, 10, record.volume);
        w.WindowPrint(row, 14, record.date + " " + record.time);
        more = keys.Next(record);
      }
      if (!more) break;
      w.WindowBorderText(BottomCentre, " Press any key to continue... ");
      s_.WaitKey();
      w.ClearWindow();
    }
  }
  s_.Beep();
  w.WindowBorderText(BottomCentre, " End of listing. Press any Key. ");
  s_.WaitKey();
  w.CloseWindow();
  return Step::TapeIdPrompt;
}

Step PrintProgram::VolRoutines() {
  auto& w = s_.windows;
  s_.SetRoutineName("the Vol # Routines.");
  Open(s_, VolumeEntryWindow);
  w.WindowBorderText(TopCentre, VolumeTitle);
  for (;;) {
    w.WindowPrint(1, 2, VolumePromptText);
    const std::string entry = screen::UpperCase(s_.ReadField(VolumeFieldRow, VolumeFieldColumn));
    if (entry.empty()) {
      w.CloseAll();
      return Step::StartScreen;
    }
    if (entry != "A") {
      const double volume = screen::LeadingNumber(entry);
      const char* message = nullptr;
      // A number above 256 is refused without reading the key file, and so is one below 1. The
      // lookup compares text, not value: "01" counts as 1 here but matches only a record whose
      // volume is written "01".
      if (volume > MaxVolume) {
        message = "Volume number is too large!";
      } else if (volume < 1 || !KeyFileHolds([&](const catalogue::KeyRecord& r) {
                   return r.tapeId == request_.TapeId && r.volume == entry;
                 })) {
        message = " Volume number is invalid! ";
      }
      if (message) {
        RebuildWithMessage(VolumeEntryWindow, VolumeTitle, message, VolumeBarLength);
        continue;
      }
    }
    request_.VolumeChoice = entry;
    break;
  }
  w.CloseWindow();
  Open(s_, VolumeTakenWindow);
  w.WindowBorderText(TopCentre, VolumeTitle);
  w.WindowPrintCentred(1, request_.AllVolumes() ? "ALL volumes will be Printed."
                                                : "Volume #" + request_.VolumeChoice + " will be Printed.");
  return Step::FindKeysRoutines;
}

Step PrintProgram::FindKeysRoutines() {
  s_.SetRoutineName("the Find Keys Routines.");
  PrintRequest& r = request_;
  const bool all = r.AllVolumes();
  // For all volumes the table has 257 entries, so that index 256 exists; for one volume it has 2
  // and the key goes into entry 1. Entries with no record keep their default VolumeKey: volumes 1,
  // 2 and 5 leave 0, 3 and 4 untouched, with LastPrintEntry at 5.
  r.VolumeKeys.assign(all ? static_cast<std::size_t>(MaxVolume) + 1 : 2, VolumeKey{});
  r.FirstPrintEntry = all ? 0 : 1;
  r.LastPrintEntry = all ? 0 : 1;
  catalogue::KeyReader keys(catalogue::KeyFileName);
  catalogue::KeyRecord record;
  while (keys.Next(record)) {
    if (record.tapeId != r.TapeId) continue;
    if (!all) {
      if (record.volume == r.VolumeChoice) {
        r.VolumeKeys[1] = {record.keyId, record.date, record.time};
        break;
      }
      continue;
    }
    // The volume number as a table index, rounded as an index is.
    const double v = std::nearbyint(screen::LeadingNumber(record.volume));
    // Checked before the value becomes an index, since one outside the table would write past it:
    // 256.4 has been rounded to 256 and passes, 257 is refused.
    if (v < 0 || v > MaxVolume)
      throw platform::RuntimeError("volume number out of range in the key file: " + record.volume);
    const int entry = static_cast<int>(v);
    r.VolumeKeys[static_cast<std::size_t>(entry)] = {record.keyId, record.date, record.time};
    // Keeps the highest number rather than the latest, so the records may come in any order; of
    // two records with the same number the later one's key stays.
    if (entry > r.LastPrintEntry) r.LastPrintEntry = entry;
  }
  return Step::NamesQuestion;
}

Step PrintProgram::NamesQuestion() {
  Open(s_, NamesQuestionWindow);
  s_.windows.WindowPrintCentred(1, "Print Filenames? (Y)/N");
  request_.NamesMode = s_.AskYesNo() == "Y";
  s_.windows.CloseWindow();
  return Step::PrintFileRoutines;
}

}  // namespace rk_pt
