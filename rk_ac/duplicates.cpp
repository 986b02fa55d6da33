// Removing the entries the tape already has for the volumes of the run,
// without asking: volume by volume, each a full pass over both catalogue
// files, committed with the backups before the next volume is looked at.
#include <optional>

#include "catalogue/delete.h"
#include "catalogue/records.h"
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
    DeleteVolume(record.keyId);
  }
  return Step::AllVolCatalog;
}

void AutoCatalogueProgram::DeleteVolume(const std::string& deleteKeyId) {
  // Only the first key record of the volume is looked for; the catalogue
  // holds no second one.
  constexpr double keysFound = 1;
  catalogue::VolumeDeletion deletion(catalogue::VolumeSelection::KeyIds({deleteKeyId}));
  ShowProgress("Found " + screen::NumberText(keysFound) + " keys. Deleting key records...");
  deletion.RebuildKeyFile();
  ShowProgress("Keys deleted. Compacting data records...");
  deletion.RebuildDataFile();
  ShowProgress("Data records deleted. Cleaning up...");
  // key.tmp and dat.tmp replace the live files, which become the backups;
  // a live file exists at every moment of the commit.
  deletion.Commit();
  ShowProgress("Catalogue of " + request_.AutoTapeId + " deleted.");
  Tell("Catalogue of " + request_.AutoTapeId + " deleted.");
  s_.Sleep(2);
}

}  // namespace rk_ac
