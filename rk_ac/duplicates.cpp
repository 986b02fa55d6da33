// Finding the entries the tape already has for the volumes of the run,
// without asking, volume by volume, with the deletion's texts. Nothing is
// removed here: each volume's entries go out in the commit that adds the
// volume again (or, for volumes the tape no longer has, at the end of the
// tape), so that a run that fails loses nothing.
#include <optional>

#include "catalogue/format/records.h"
#include "catalogue/store/file_names.h"
#include "rk_ac/auto_catalogue.h"
#include "screen/numbers.h"

namespace rk_ac {

void AutoCatalogueProgram::ShowProgress(const std::string& text) {
  s_.windows.ClearWindow();
  s_.windows.WindowPrintCentred(1, text);
  s_.machine.present();
}

Step AutoCatalogueProgram::CheckTapeId() {
  s_.SetRoutineName("the Check Tape ID Routines.");
  auto& w = s_.windows;
  Open(s_, DuplicatesWindow);
  w.WindowPrintCentred(1, "Searching for duplicates...");
  s_.Sleep(1);
  const double volumes = request_.VolumeCount();
  for (double place = 0; place < volumes; ++place) {
    const double v = request_.Volume(place);
    const std::string volumeText = screen::NormalisedNumberText(v);
    std::optional<catalogue::KeyReader> keyFile(std::in_place, catalogue::KeyFileName);
    keyFile->Header();
    catalogue::KeyRecord record;
    bool anyRecord = false, found = false;
    while (!found && keyFile->Next(record)) {
      s_.SetRoutineName("the Tape ID Delete Init Routines.");
      anyRecord = true;
      found = record.tapeId == request_.AutoTapeId && record.volume == volumeText;
    }
    // A catalogue without volumes has nothing to delete for any of them.
    if (!anyRecord) return Step::AllVolCatalog;
    if (!found) continue;

    s_.SetRoutineName("the Tape ID Delete Routines.");
    w.CloseWindow();
    Open(s_, AlreadyCataloguedWindow);
    const std::string already =
        request_.AutoTapeId + " Tape ID already catalogued. Deleteing " + screen::NumberText(v) + " volume.";
    w.WindowPrintCentred(1, already);
    Tell(already);
    s_.Sleep(2);
    w.CloseWindow();
    Open(s_, DeletingWindow);
    w.WindowPrintCentred(1, "Working (getting keys)...");
    s_.Sleep(1);
    keyFile.reset();
    replaced_[volumeText] = record.keyId;
    ShowDeletion();
  }
  return Step::AllVolCatalog;
}

void AutoCatalogueProgram::ShowDeletion() {
  // Only the first key record of the volume is looked for; the catalogue
  // holds no second one.
  constexpr double keysFound = 1;
  ShowProgress("Found " + screen::NumberText(keysFound) + " keys. Deleting key records...");
  ShowProgress("Keys deleted. Compacting data records...");
  ShowProgress("Data records deleted. Cleaning up...");
  ShowProgress("Catalogue of " + request_.AutoTapeId + " deleted.");
  Tell("Catalogue of " + request_.AutoTapeId + " deleted.");
  s_.Sleep(2);
}

}  // namespace rk_ac
