// Reading the volumes: the tape program lists each requested volume into
// tempfile.lib, the head of the listing is checked, and a listed volume is
// added to the catalogue. A volume is committed before the next one is
// requested; one that stops part way leaves the catalogue as it was.
#include "catalogue/change/append.h"
#include "catalogue/change/delete.h"
#include "catalogue/format/records.h"
#include "catalogue/store/file_names.h"
#include "catalogue/tape_program.h"
#include "rk_ct/catalogue_program.h"
#include "screen/numbers.h"

namespace rk_ct {

namespace {

// Bounds the WholeTape loop for the answer "A"; a tape with fewer volumes ends it earlier through
// the end-of-tape status. MaxVolume in questions.cpp sets the same limit for typed numbers.
constexpr double LastVolumeOfTape = 256;
// The processing window's rows are 55 cells wide.
constexpr std::size_t RowWidth = 55;

const std::string No = "N";
const std::string ChainedVolume = "Chained Volume. No Directory Available.";

std::string FirstCharacters(const std::string& line) { return line.substr(0, RowWidth); }

}  // namespace

// A centred text does not cover the ends of a longer one before it, so the row is blanked over its
// full width first.
void CatalogueProgram::BlankRow(int rowOffset) {
  s_.windows.WindowPrintCentred(rowOffset, std::string(RowWidth, ' '));
}

// The lock is gone when this returns, so later work on the catalogue has to call HoldCatalogue
// again. The kept key is still there for whatever reads the keyboard next.
void CatalogueProgram::PressAnyKeyKept() {
  LetCatalogueGo();
  s_.windows.WindowBorderText(BottomCentre, "[ Press any key to continue. ]");
  s_.KeptKeyWait();
}

// A range is still a range here although VolumeCheck has overwritten VolumeSpec: after "3-5" it
// holds the text of 5, but DashPosition is still 2, so SingleVolume() is false and the run goes to
// WholeTape, which reads RangeFrom and RangeTo.
Step CatalogueProgram::ChoiceOfRun() {
  s_.SetRoutineName("the Single Vol Catalog Routines.");
  if (request_.SingleVolume()) return Step::SingleVolume;
  s_.SetRoutineName("the Tape Catalog Routines.");
  return Step::WholeTape;
}

// An answer other than "N" counts as yes. After a no the prompt window stays open and the callers
// go to AnotherTape. The lock is not held on return, so they take it again before they run the
// tape program.
bool CatalogueProgram::TapePrompt() {
  Open(s_, TapePromptWindow);
  s_.windows.WindowPrintCentred(1, "Place tape " + request_.CatalogueTapeId + " in drive. Proceed? (Y)/N");
  LetCatalogueGo();
  if (s_.AskYesNo() == "N") return false;
  s_.windows.CloseWindow();
  Open(s_, ProcessingWindow);
  return true;
}

std::string CatalogueProgram::AskedTapeId() const {
  return request_.RenameAnswer == "Y" ? std::string() : request_.CatalogueTapeId;
}

// A status line is returned with the listing left open behind its head, where AddVolume goes on
// reading. The two failures close the listing and let the lock go; both callers then go to
// AnotherTape, so the tape is not renamed.
std::optional<std::string> CatalogueProgram::ReadStatusLine(
    std::optional<catalogue::ListingReader>& listing) {
  auto& w = s_.windows;
  // The key file is opened with the listing, so that a missing one stops the
  // run here, whatever the listing holds.
  catalogue::LineReader(catalogue::KeyFileName, 64);
  listing.emplace(platform::ListingFile);
  catalogue::ListingHead head = listing->ReadListingHead();
  switch (head.kind) {
    case catalogue::ListingHead::Kind::Status:
      return head.line;
    case catalogue::ListingHead::Kind::NoListingStart:
      w.WindowBorderText(TopCentre, "[ Volume " + volumeText_ + " NOT added! ]");
      BlankRow(2);
      w.WindowPrintCentred(2, "RK Error. Searching TEMPFILE.LIB for more info...");
      listing.reset();
      s_.Beep();
      if (std::optional<std::string> reason = catalogue::ListingErrorScan()) {
        s_.Sleep(3);
        BlankRow(2);
        w.WindowPrintCentred(2, *reason);
      }
      break;
    case catalogue::ListingHead::Kind::TapeError:
      w.WindowBorderText(TopCentre, "[ ERROR! Volume " + volumeText_ + " NOT added! ]");
      BlankRow(2);
      w.WindowPrintCentred(2, head.line);
      listing.reset();
      s_.Beep();
      break;
  }
  PressAnyKeyKept();
  return std::nullopt;
}

// Needs an open listing whose head has been read, and the lock, which both callers take before the
// tape is read. As it is still held here, no other holder of it can come between the search for
// key ids and the commit. After false it has been let go.
bool CatalogueProgram::AddVolume(std::optional<catalogue::ListingReader>& listing) {
  auto& w = s_.windows;
  catalogue::VolumeLineCheck check = listing->CheckVolumeLine(volumeText_);
  if (!check.good) {
    w.WindowBorderText(TopCentre, "[ Vol " + volumeText_ + " NOT added! Bad Vol# returned. ]");
    w.WindowPrintCentred(2, FirstCharacters(check.line));
    listing.reset();
    s_.Beep();
    PressAnyKeyKept();
    return false;
  }
  // The lock was let go at the questions: should another writer have
  // catalogued this volume since the duplicates were looked for, its entries
  // are replaced in the same commit, so that the pair stays unique.
  const std::vector<std::string> since = catalogue::SelectedKeyIds(
      catalogue::VolumeSelection::TapeVolume(request_.CatalogueTapeId, volumeText_));
  catalogue::AppendListedVolume(*listing, request_.CatalogueTapeId, volumeText_,
                                catalogue::KeyIdSet(since.begin(), since.end()));
  listing.reset();
  return true;
}

Step CatalogueProgram::SingleVolume() {
  auto& w = s_.windows;
  if (!TapePrompt()) return Step::AnotherTape;
  volumeText_ = request_.VolumeSpec;
  w.WindowPrintCentred(1, "Processing Volume #" + volumeText_ + " Reading tape...");
  // A wait for another writer falls here, before the tape is read; the lock then stays held until
  // the volume is committed.
  HoldCatalogue();
  catalogue::TapeSearchCommand(s_.machine, volumeText_, AskedTapeId());
  w.ClearWindow();
  w.WindowPrintCentred(1, "Processing Volume #" + volumeText_ + " Updating data base...");
  s_.machine.present();

  std::optional<catalogue::ListingReader> listing;
  std::optional<std::string> status = ReadStatusLine(listing);
  if (!status) return Step::AnotherTape;
  // No end-of-tape test for a single volume: the line is chained or a reason.
  const catalogue::StatusKind kind =
      catalogue::ClassifyStatusLine(*status, catalogue::CatalogueMode::SingleVolume);
  if (kind == catalogue::StatusKind::Listed) {
    if (!AddVolume(listing)) return Step::AnotherTape;
    s_.Beep();
    BlankRow(2);
    w.WindowPrintCentred(2, "Done!");
    return Step::RenameStep;
  }
  w.WindowBorderText(TopCentre, "[ Volume " + volumeText_ + " NOT added!. ]");
  w.WindowPrintCentred(2, kind == catalogue::StatusKind::Chained ? ChainedVolume : FirstCharacters(*status));
  // RenameStep still follows, and "N" makes it pass straight on to AnotherTape, so a tape whose
  // volume was not added keeps its label.
  request_.RenameAnswer = No;
  listing.reset();
  s_.Beep();
  PressAnyKeyKept();
  return Step::RenameStep;
}

// Volumes added before a failure stay in the catalogue, as they are committed one at a time. A
// failure skips the volumes still to come and the rename.
Step CatalogueProgram::WholeTape() {
  auto& w = s_.windows;
  if (!TapePrompt()) return Step::AnotherTape;
  const double firstVolume = request_.AllVolumes() ? 1 : screen::LeadingNumber(request_.RangeFrom);
  const double lastVolume =
      request_.AllVolumes() ? LastVolumeOfTape : screen::LeadingNumber(request_.RangeTo);
  // "3-5" requests volumes 3, 4 and 5; "A" starts at 1. Whole numbers of this size are exact in a
  // double, so rounding can not drop the last volume.
  for (double v = firstVolume; v <= lastVolume; v += 1) {
    volumeText_ = screen::NormalisedNumberText(v);
    const std::string added = "Volume " + volumeText_ + " successfully catalogued.";
    BlankRow(1);
    w.WindowPrintCentred(1, "Processing Volume #" + volumeText_ + " Reading tape...");
    HoldCatalogue();
    catalogue::TapeSearchCommand(s_.machine, volumeText_, AskedTapeId());
    BlankRow(1);
    w.WindowPrintCentred(1, "Processing Volume #" + volumeText_ + " Updating data base...");
    s_.machine.present();

    // Belongs to one pass, so the reader is closed before the next request has the listing written
    // again.
    std::optional<catalogue::ListingReader> listing;
    std::optional<std::string> status = ReadStatusLine(listing);
    if (!status) return Step::AnotherTape;
    switch (catalogue::ClassifyStatusLine(*status, catalogue::CatalogueMode::WholeTape)) {
      case catalogue::StatusKind::Listed:
        if (!AddVolume(listing)) return Step::AnotherTape;
        BlankRow(2);
        w.WindowPrintCentred(2, added);
        break;
      // A range may reach past the last volume: "1-10" on a tape of 4 volumes stops here at volume
      // 5. That counts as a finished run, so the rename follows.
      case catalogue::StatusKind::EndOfTape:
        w.ClearWindow();
        w.WindowBorderText(TopCentre, "[ Volume " + volumeText_ + " does NOT exist. ]");
        w.WindowPrintCentred(1, " Processing Volume # " + volumeText_ + " ");
        BlankRow(2);
        w.WindowPrintCentred(2, "Finished!");
        listing.reset();
        s_.Beep();
        s_.Beep();
        PressAnyKeyKept();
        return Step::RenameStep;
      case catalogue::StatusKind::Chained:
        // Nothing of a chained volume is written.
        BlankRow(2);
        w.WindowPrintCentred(2, ChainedVolume);
        listing.reset();
        s_.Sleep(2);
        BlankRow(2);
        w.WindowPrintCentred(2, added);
        break;
      case catalogue::StatusKind::Other:
        w.WindowBorderText(TopCentre, "[ Volume " + volumeText_ + " NOT added! ]");
        w.WindowPrintCentred(2, FirstCharacters(*status));
        listing.reset();
        s_.Beep();
        PressAnyKeyKept();
        return Step::AnotherTape;
    }
  }
  return Step::RenameStep;
}

}  // namespace rk_ct
