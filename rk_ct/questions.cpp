// The questions: which tape, whether to rename it, and which volumes.
#include "catalogue/format/list_form.h"
#include "rk_ct/catalogue_program.h"
#include "screen/numbers.h"
#include "screen/program.h"

namespace rk_ct {

namespace {

constexpr std::size_t MaxTapeIdLength = 8;
// The prompt text and LastVolumeOfTape in cataloguing.cpp carry the same limit and have to change
// with it.
constexpr double MaxVolume = 256;

const std::string TapeIdTitle = "[ TAPE ID ]";
const std::string VolumeTitle = "[ VOLUME # ]";
// The ">" is the 42nd character, so a field at column 57 belongs to a prompt that begins at column
// 15. Other wording before the ">" moves TapeIdFieldColumn.
const std::string TapeIdPrompt = "Enter Tape ID (MAX 8 chars., ENTER=Exit) >........<";
const std::string VolumePrompt = "Volume # to catalogue (1-256,X-Y=Range,A=All) >.......<";

// Where the typed text of each field starts: the cell after ">".
constexpr int TapeIdFieldRow = 10, TapeIdFieldColumn = 57;
constexpr int VolumeFieldRow = 15, VolumeFieldColumn = 60;

// The message bar of both entry windows: 50 cells from column 14 of the
// message row.
constexpr int MessageRowOffset = 3;
constexpr int MessageBarColumn = 14;
constexpr int MessageBarLength = 50;

// The value of a normalised number text.
double ValueOf(const std::string& text) { return screen::LeadingNumber(text); }

}  // namespace

// The echo may have run past the window: it is rebuilt on a clean band. The
// bar starts at the same column under both entry windows.
void CatalogueProgram::RebuildWithMessage(const WindowValues& window, const std::string& title,
                                          const std::string& message) {
  screen::RebuildWindow(s_, window, title, BackgroundCharacter, BackgroundAttribute);
  s_.windows.WindowPrintCentred(MessageRowOffset, message);
  // The bar is placed by screen row, so the window's own row is added; the message above counts
  // its row from the window.
  s_.q.QATTR(window.row + MessageRowOffset, MessageBarColumn, 1, MessageBarLength, screen::MessageAttribute);
  s_.Beep();
}

Step CatalogueProgram::TapeIdEntry() {
  s_.SetRoutineName("the Tape Id Routines.");
  return Step::TapeIdWindow;
}

// The Tape ID is kept as it was read, without the upper case a volume entry gets, and the
// duplicate check compares it exactly.
Step CatalogueProgram::TapeIdWindow() {
  auto& w = s_.windows;
  Open(s_, TapeIdEntryWindow);
  w.WindowBorderText(TopCentre, TapeIdTitle);
  for (;;) {
    w.WindowPrint(2, 2, TapeIdPrompt);
    std::string entry = s_.ReadField(TapeIdFieldRow, TapeIdFieldColumn);
    // The code below counts on this call not coming back: an empty entry has no message of its
    // own.
    if (entry.empty()) screen::SubProgramExit(s_);
    const char* message = nullptr;
    if (entry.size() > MaxTapeIdLength) {
      message = "Tape ID is too long!";
    } else if (!catalogue::IsWritableText(entry)) {
      // A double quote would end the Tape ID field of its key record early.
      message = "Tape ID can not hold a quote!";
    }
    if (!message) {
      request_.CatalogueTapeId = entry;
      break;
    }
    RebuildWithMessage(TapeIdEntryWindow, TapeIdTitle, message);
  }
  w.CloseWindow();
  Open(s_, TapeIdTakenWindow);
  w.WindowBorderText(TopCentre, TapeIdTitle);
  w.WindowPrintCentred(1, "Cataloguing Tape " + request_.CatalogueTapeId + ".");
  return Step::RenameQuestion;
}

// The answer decides later whether RenameStep labels the tape, and whether the tape program gets a
// Tape ID to check.
Step CatalogueProgram::RenameQuestion() {
  auto& w = s_.windows;
  Open(s_, RenameQuestionWindow);
  w.WindowPrintCentred(1, "Rename Tape? (Y)/N");
  request_.RenameAnswer = s_.AskYesNo();
  w.CloseWindow();
  Open(s_, RenameAnswerWindow);
  w.WindowBorderText(TopCentre, "[ RENAME ]");
  w.WindowPrintCentred(1,
                       request_.RenameAnswer == "Y" ? "Tape will be Renamed." : "Tape will NOT be Renamed.");
  return Step::VolumeEntry;
}

Step CatalogueProgram::VolumeEntry() {
  auto& w = s_.windows;
  s_.SetRoutineName("the Volumes Routines.");
  Open(s_, VolumeEntryWindow);
  w.WindowBorderText(TopCentre, VolumeTitle);
  for (;;) {
    w.WindowPrint(2, 2, VolumePrompt);
    request_.VolumeSpec = screen::UpperCase(s_.ReadField(VolumeFieldRow, VolumeFieldColumn));
    // Three windows are open above the title by now: the Tape ID taken, the rename answer and this
    // entry window. A step before this one that leaves another window open changes the count
    // below.
    if (request_.VolumeSpec.empty()) {
      // Back to the Tape ID, keeping this routine name.
      for (int i = 0; i < 3; ++i) w.CloseWindow();
      return Step::TapeIdWindow;
    }
    std::optional<std::string> message = TakeVolumeEntry();
    if (!message) return Step::DuplicateCheck;
    RebuildWithMessage(VolumeEntryWindow, VolumeTitle, *message);
  }
}

// An accepted entry has its window closed here and replaced by the confirmation; a refused one
// leaves it open for RebuildWithMessage.
std::optional<std::string> CatalogueProgram::TakeVolumeEntry() {
  auto& w = s_.windows;
  CatalogueRequest& r = request_;
  // DashPosition may be left over from a refused range here. That does no harm, because Range()
  // and SingleVolume() test for "A" first.
  if (r.AllVolumes()) {
    w.CloseWindow();
    Open(s_, VolumesTakenWindow);
    w.WindowBorderText(TopCentre, VolumeTitle);
    w.WindowPrintCentred(1, "ALL volumes will be catalogued.");
    return std::nullopt;
  }
  std::size_t dash = r.VolumeSpec.find('-');
  // Counted from 1 so that 0 can mean no dash: "3-5" gives 2. A leading dash gives 1, so "-5" is
  // still taken as a range and refused below.
  r.DashPosition = dash == std::string::npos ? 0 : dash + 1;
  if (r.DashPosition > 0) {
    r.RangeFrom = screen::NormalisedNumberText(screen::LeadingNumber(r.VolumeSpec.substr(0, dash)));
    r.RangeTo = screen::NormalisedNumberText(screen::LeadingNumber(r.VolumeSpec.substr(dash + 1)));
    const double from = ValueOf(r.RangeFrom), to = ValueOf(r.RangeTo);
    if (from > MaxVolume || to > MaxVolume) return "Volume number range is too large!";
    // "0-5" fails on its first number, "5-3" on its order, and "5-" on the dash at its end. "4-4"
    // passes and runs as a range of one volume.
    if (screen::LeadingNumber(r.VolumeSpec) < 1 || to < 1 || to < from || dash == 0 ||
        dash + 1 == r.VolumeSpec.size())
      return " Volume number range is invalid! ";
    w.CloseWindow();
    Open(s_, RangeTakenWindow);
    w.WindowBorderText(TopCentre, VolumeTitle);
    w.WindowPrintCentred(1, "Volumes " + r.RangeFrom + "-" + r.RangeTo + " will be cataloged.");
    return std::nullopt;
  }
  // Normalised before it is tested and stored, because the duplicate check compares this text with
  // the key records. A refused number stays in VolumeSpec until the next entry replaces it.
  r.VolumeSpec = screen::NormalisedNumberText(screen::LeadingNumber(r.VolumeSpec));
  const double volume = ValueOf(r.VolumeSpec);
  if (volume > MaxVolume) return "Volume number is too large!";
  if (volume < 1) return " Volume number is invalid! ";
  w.CloseWindow();
  Open(s_, VolumesTakenWindow);
  w.WindowBorderText(TopCentre, VolumeTitle);
  w.WindowPrintCentred(1, "Volume #" + r.VolumeSpec + " will be cataloged.");
  return std::nullopt;
}

}  // namespace rk_ct
