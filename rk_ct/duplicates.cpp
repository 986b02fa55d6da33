// Replacing earlier entries: a tape or volume that is already in the
// catalogue is deleted, after the user agrees, before it is read again.
// Each deletion is committed, with the backups, before the next volume of the
// request is looked at.
#include <optional>
#include <set>

#include "catalogue/change/delete.h"
#include "catalogue/format/records.h"
#include "catalogue/store/file_names.h"
#include "rk_ct/catalogue_program.h"
#include "screen/numbers.h"

namespace rk_ct {

namespace {

const std::string PressAnyKey = "[ Press any key to continue. ]";

}  // namespace

void CatalogueProgram::ShowDeletionStep(const std::string& text) {
  s_.windows.ClearWindow();
  s_.windows.WindowPrintCentred(1, text);
  s_.machine.present();
}

// The check that follows closes this window, whether it finds anything or not. The search runs
// without the lock; a deletion therefore selects its entries again once the lock is held.
Step CatalogueProgram::DuplicateCheck() {
  s_.SetRoutineName("the Check Tape ID Routines.");
  Open(s_, DuplicatesWindow);
  s_.windows.WindowPrintCentred(1, "Searching for duplicates...");
  return request_.AllVolumes() ? WholeTapeCheck() : VolumeCheck();
}

// The search stops at the first record of the tape and the reader stays open across the question,
// so that after a yes the remaining keys are collected from that point on and not from the top.
Step CatalogueProgram::WholeTapeCheck() {
  auto& w = s_.windows;
  const std::string& tapeId = request_.CatalogueTapeId;
  std::optional<catalogue::KeyReader> keyFile(std::in_place, catalogue::KeyFileName);
  keyFile->Header();
  catalogue::KeyRecord record;
  bool found = false;
  while (!found && keyFile->Next(record)) {
    s_.SetRoutineName("the Tape ID Delete Init Routines.");
    found = record.tapeId == tapeId;
  }
  if (!found) {
    keyFile.reset();
    w.CloseWindow();
    return Step::ChoiceOfRun;
  }
  w.CloseWindow();
  Open(s_, TapeCataloguedWindow);
  w.WindowPrintCentred(1, "Tape ID already catalogued. Delete existing entries? (Y)/N");
  LetCatalogueGo();
  if (s_.AskYesNo() == "N") {
    keyFile.reset();
    return Refuse();
  }

  s_.SetRoutineName("the Tape ID Delete Routines.");
  w.CloseWindow();
  Open(s_, DeletingWindow);
  w.WindowPrintCentred(1, "Working (getting keys)...");
  s_.machine.present();
  // Starts with the record the search stopped at, since the loop below reads on from the one after
  // it. The set gives the count for the message; the deletion makes its own selection.
  std::set<std::string, std::less<>> deleteKeyList{record.keyId};
  while (keyFile->Next(record))
    if (record.tapeId == tapeId) deleteKeyList.insert(record.keyId);
  keyFile.reset();
  const std::size_t deleteKeyCount = deleteKeyList.size();

  // Every entry of the tape as the catalogue holds it now that the lock is
  // held again (another writer may have changed it at the question).
  HoldCatalogue();
  catalogue::VolumeDeletion deletion(catalogue::VolumeSelection::Tape(tapeId));
  ShowDeletionStep("Found " + screen::NumberText(static_cast<double>(deleteKeyCount)) +
                   " keys. Deleting key records...");
  // Both checks keep this order: key file, data file, then the commit.
  deletion.RebuildKeyFile();
  ShowDeletionStep("Keys deleted. Compacting data records...");
  deletion.RebuildDataFile();
  ShowDeletionStep("Data records deleted. Cleaning up...");
  deletion.Commit();
  ShowDeletionStep("Catalogue of " + tapeId + " deleted.");
  w.WindowBorderText(BottomCentre, PressAnyKey);
  LetCatalogueGo();
  s_.WaitKey();
  w.CloseWindow();
  return Step::ChoiceOfRun;
}

// A single volume is handled as a range of one. At the top of a pass one window of this step is
// open, the search window or the report of the last deletion; a find closes it, and the end of the
// loop closes whichever is left.
Step CatalogueProgram::VolumeCheck() {
  auto& w = s_.windows;
  const std::string& tapeId = request_.CatalogueTapeId;
  const std::string& first = request_.Range() ? request_.RangeFrom : request_.VolumeSpec;
  const std::string& last = request_.Range() ? request_.RangeTo : request_.VolumeSpec;
  // Turned into numbers before the loop, because for a single volume both names refer to
  // VolumeSpec, which the loop overwrites.
  const double from = screen::LeadingNumber(first), to = screen::LeadingNumber(last);
  for (double v = from; v <= to; v += 1) {
    // Volumes are compared with the key records as text, so the number has to be in its normalised
    // form.
    volumeText_ = request_.VolumeSpec = screen::NormalisedNumberText(v);
    s_.SetRoutineName("the Check ID/Vol Routines.");
    // Opened afresh for each volume: the search starts at the first record again and reads the key
    // file as the previous deletion left it.
    std::optional<catalogue::KeyReader> keyFile(std::in_place, catalogue::KeyFileName);
    keyFile->Header();
    catalogue::KeyRecord record;
    bool found = false;
    while (!found && keyFile->Next(record)) found = record.tapeId == tapeId && record.volume == volumeText_;
    if (!found) continue;

    s_.SetRoutineName("the ID/Vol Delete Init Routines.");
    w.CloseWindow();
    Open(s_, VolumeCataloguedWindow);
    w.WindowPrintCentred(1, "Tape ID/Vol#" + volumeText_ + " exists. Delete existing entries? (Y)/N");
    LetCatalogueGo();
    // A no ends the whole request. If 3 and 4 of "3-5" are catalogued, agreeing to 3 and refusing
    // 4 leaves 3 deleted, does not look at 5 and reads nothing from the tape.
    if (s_.AskYesNo() == "N") {
      keyFile.reset();
      return Refuse();
    }

    s_.SetRoutineName("the ID/Vol Delete Routines.");
    w.CloseWindow();
    Open(s_, DeletingWindow);
    w.WindowPrintCentred(1, "Working (saving key)...");
    s_.machine.present();
    keyFile.reset();
    HoldCatalogue();
    catalogue::VolumeDeletion deletion(catalogue::VolumeSelection::TapeVolume(tapeId, volumeText_));
    ShowDeletionStep("Deleting key record...");
    deletion.RebuildKeyFile();
    ShowDeletionStep("Key deleted. Deleting data records...");
    deletion.RebuildDataFile();
    ShowDeletionStep("Data records deleted. Cleaning up...");
    deletion.Commit();
    ShowDeletionStep("Catalogue of " + tapeId + "/Vol# " + volumeText_ + " deleted.");
    w.WindowBorderText(BottomCentre, PressAnyKey);
    LetCatalogueGo();
    s_.WaitKey();
  }
  w.CloseWindow();
  return Step::ChoiceOfRun;
}

// Expects the question window on top and the lock already let go, as both callers leave them.
Step CatalogueProgram::Refuse() {
  s_.windows.CloseWindow();
  s_.Beep();
  Open(s_, RefusedWindow);
  s_.windows.WindowPrintCentred(1, "Can not create duplicate keys!");
  s_.windows.WindowPrintCentred(2, "Press any key to continue.");
  s_.KeptKeyWait();
  return Step::AnotherTape;
}

}  // namespace rk_ct
