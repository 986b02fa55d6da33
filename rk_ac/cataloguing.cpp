// Reading the volumes: the tape program lists each volume into tempfile.lib,
// the head of the listing is checked, and a listed volume is added to the
// catalogue, replacing the volume's earlier entries in the same commit. Each
// volume is committed before the next one is requested; one that stops part
// way is undone, so that the catalogue is as it was before it.
#include <optional>

#include "catalogue/change/append.h"
#include "catalogue/change/delete.h"
#include "catalogue/format/listing_reader.h"
#include "catalogue/format/records.h"
#include "catalogue/store/file_names.h"
#include "catalogue/tape_program.h"
#include "rk_ac/auto_catalogue.h"
#include "screen/numbers.h"

namespace rk_ac {

Step AutoCatalogueProgram::AllVolCatalog() {
  s_.SetRoutineName("the All Vol Catalog Routines.");
  auto& w = s_.windows;
  w.CloseWindow();  // the duplicates or the deleting window
  Open(s_, AssumingWindow);
  w.WindowPrintCentred(1, "Assuming tape " + request_.AutoTapeId + " in drive. Proceeding...");
  s_.Sleep(2);
  w.CloseWindow();
  Open(s_, ProcessingWindow);
  s_.machine.present();

  const double volumes = request_.VolumeCount();
  for (double place = 0; place < volumes; ++place) {
    const double v = request_.Volume(place);
    volumeText_ = screen::NormalisedNumberText(v);
    // Rows are not blanked: the blanks around each text cover the one before.
    w.WindowPrintCentred(1, "      Processing Volume #" + volumeText_ + " Reading tape...      ");
    s_.machine.present();
    catalogue::TapeSearchCommand(s_.machine, volumeText_, request_.AutoTapeId);
    w.WindowPrintCentred(1, "   Processing Volume #" + volumeText_ + " Updating data base...   ");
    s_.machine.present();

    switch (CatalogueVolume()) {
      case Outcome::Added:
        ++catalogued_;
        w.WindowPrintCentred(2, "  Volume " + volumeText_ + " successfully catalogued.  ");
        Tell("Volume " + volumeText_ + " successfully catalogued.");
        s_.machine.present();
        break;
      case Outcome::EndOfTape:
        DeleteUnreachedVolumes();
        w.ClearWindow();
        w.WindowBorderText(TopCentre, "[ Volume " + volumeText_ + " does NOT exist. ]");
        w.WindowPrintCentred(1, " Processing Volume # " + volumeText_ + " ");
        w.WindowPrintCentred(2, "Finished!");
        Tell("[ Volume " + volumeText_ + " does NOT exist. ]");
        Tell("Finished!");
        TellSummary(0);
        s_.Sleep(2);
        return Step::Another;
      case Outcome::NotAdded:
        ++notAdded_;
        status_ = NotCatalogued;
        Tell(failureTop_);
        Tell(failureRow_);
        if (keepGoing_) {
          // The volume keeps its earlier entries, if it had any: it is on
          // the tape, only not readable now.
          replaced_.erase(volumeText_);
          break;
        }
        w.WindowBorderText(TopCentre, failureTop_);
        w.WindowPrintCentred(2, failureRow_);
        w.WindowBorderText(BottomCentre, "[ Press any key to continue. ]");
        TellSummary(volumes - place - 1);
        s_.Beep();
        // Nothing more is changed in this run: the catalogue is not held
        // while the key is waited for.
        lock_.Release();
        s_.WaitKey();
        return Step::Another;
    }
  }
  if (request_.AllVolumes()) TellVolumesLeftOut();
  TellSummary(0);
  return Step::Another;
}

void AutoCatalogueProgram::TellSummary(double notReached) {
  std::string line = "Volumes catalogued: " + std::to_string(catalogued_) +
                     ", not added: " + std::to_string(notAdded_) +
                     ", not reached: " + screen::NormalisedNumberText(notReached);
  // Those after the volume that ended the run, to the end of the range.
  if (notReached > 0)
    line += " (volumes " + screen::NormalisedNumberText(request_.LastVolume - notReached + 1) + " to " +
            screen::NormalisedNumberText(request_.LastVolume) + ")";
  Tell(line + ".");
}

void AutoCatalogueProgram::TellVolumesLeftOut() {
  if (s_.machine.attended()) return;
  // The tape program numbers volumes with up to four digits.
  constexpr int LastVolumeAsked = 9999;
  int leftOut = 0;
  for (int v = 257; v <= LastVolumeAsked; ++v) {
    catalogue::TapeSearchCommand(s_.machine, std::to_string(v), request_.AutoTapeId);
    catalogue::ListingReader listing(platform::ListingFile);
    const catalogue::ListingHead head = listing.ReadListingHead();
    if (head.kind == catalogue::ListingHead::Kind::NoListingStart) break;
    if (head.kind == catalogue::ListingHead::Kind::Status &&
        catalogue::ClassifyStatusLine(head.line, catalogue::CatalogueMode::WholeTape) ==
            catalogue::StatusKind::EndOfTape)
      break;
    ++leftOut;
  }
  if (leftOut > 0)
    Tell("Left out: " + std::to_string(leftOut) +
         " volume(s) past volume 256; a catalogue holds volumes 1 to 256 of a tape.");
}

AutoCatalogueProgram::Outcome AutoCatalogueProgram::NotAdded(const std::string& top, const std::string& row) {
  failureTop_ = top;
  failureRow_ = row;
  return Outcome::NotAdded;
}

AutoCatalogueProgram::Outcome AutoCatalogueProgram::CatalogueVolume() {
  const std::string& vt = volumeText_;
  // Both catalogue files are opened with the listing, so that a missing one
  // stops the run here, whatever the listing holds. A missing data file is
  // never made anew: without its header line the main program would refuse
  // the catalogue.
  catalogue::LineReader(catalogue::KeyFileName, 64);
  catalogue::LineReader(catalogue::DataFileName, 64);
  std::optional<catalogue::ListingReader> listing(std::in_place, platform::ListingFile);

  const catalogue::ListingHead head = listing->ReadListingHead();
  switch (head.kind) {
    case catalogue::ListingHead::Kind::NoListingStart:
      return NotAdded("[ Volume " + vt + " NOT added! ]", "Blank line found before Waiting.");
    case catalogue::ListingHead::Kind::TapeError:
      return NotAdded("[ ERROR! Volume " + vt + " NOT added! ]", head.line);
    case catalogue::ListingHead::Kind::Status:
      break;
  }
  // Any text on the status line other than the end of the tape is a volume
  // that is not listed; a chained volume is no exception here.
  switch (catalogue::ClassifyStatusLine(head.line, catalogue::CatalogueMode::WholeTape)) {
    case catalogue::StatusKind::Listed:
      break;
    case catalogue::StatusKind::EndOfTape:
      return Outcome::EndOfTape;
    case catalogue::StatusKind::Chained:
    case catalogue::StatusKind::Other:
      return NotAdded("[ Volume " + vt + " NOT added! Line not blank. ]", head.line);
  }

  const catalogue::VolumeLineCheck check = listing->CheckVolumeLine(vt);
  if (!check.good) return NotAdded("[ Vol " + vt + " NOT added! Bad Vol# returned. ]", check.line);
  catalogue::KeyIdSet replaced;
  if (auto earlier = replaced_.find(vt); earlier != replaced_.end()) replaced.insert(earlier->second);
  catalogue::AppendListedVolume(*listing, request_.AutoTapeId, vt, std::move(replaced));
  replaced_.erase(vt);
  listing.reset();
  return Outcome::Added;
}

void AutoCatalogueProgram::DeleteUnreachedVolumes() {
  if (replaced_.empty()) return;
  catalogue::KeyIdSet keyIds;
  for (const auto& [volume, keyId] : replaced_) keyIds.insert(keyId);
  catalogue::DeleteVolumes(catalogue::VolumeSelection::KeyIds(std::move(keyIds)));
  replaced_.clear();
}

}  // namespace rk_ac
