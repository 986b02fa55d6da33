#include "catalogue/change/delete.h"

#include "catalogue/change/data_copy.h"
#include "catalogue/io/file_layer.h"
#include "catalogue/change/real_names.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/recovery.h"

namespace catalogue {

namespace {

// A header line is copied byte for byte; one that ends the file without a
// line end gets CR LF, so that the first record does not run into it.
void CopyHeader(ListWriter& out, std::string_view raw) {
  out.Raw(raw);
  if (raw.empty() || raw.back() != '\n') out.Raw("\r\n");
}

}  // namespace

VolumeSelection VolumeSelection::KeyIds(std::set<std::string, std::less<>> keyIds) {
  VolumeSelection s;
  s.kind_ = Kind::KeyIds;
  s.keyIds_ = std::move(keyIds);
  return s;
}

VolumeSelection VolumeSelection::Tape(std::string tapeId) {
  VolumeSelection s;
  s.kind_ = Kind::Tape;
  s.tapeId_ = std::move(tapeId);
  return s;
}

VolumeSelection VolumeSelection::TapeVolume(std::string tapeId, std::string volumeText) {
  VolumeSelection s;
  s.kind_ = Kind::TapeVolume;
  s.tapeId_ = std::move(tapeId);
  s.volume_ = std::move(volumeText);
  return s;
}

bool VolumeSelection::Selects(const KeyRecord& record) const {
  switch (kind_) {
    case Kind::KeyIds:
      return keyIds_.count(record.keyId) > 0;
    case Kind::Tape:
      return record.tapeId == tapeId_;
    case Kind::TapeVolume:
      return record.tapeId == tapeId_ && record.volume == volume_;
  }
  return false;
}

std::vector<std::string> SelectedKeyIds(const VolumeSelection& selection) {
  std::vector<std::string> ids;
  KeyReader in(KeyFileName);
  KeyRecord record;
  while (in.Next(record))
    if (selection.Selects(record)) ids.push_back(record.keyId);
  return ids;
}

std::size_t VolumeDeletion::RebuildKeyFile() {
  // A change left unfinished earlier in this run goes in first, and no work
  // file of an abandoned one is taken for this one's.
  RecoverUnlocked();
  if (selection_.byKeyId()) deleted_ = selection_.keyIds();
  std::size_t removed = 0;
  KeyReader in(KeyFileName);
  ListWriter out(KeyWorkFileName, ListWriter::Mode::New);
  CopyHeader(out, in.headerRaw());
  KeyRecord record;
  while (in.Next(record)) {
    if (selection_.Selects(record)) {
      deleted_.insert(record.keyId);
      ++removed;
    } else {
      WriteKeyRecord(out, record);
      kept_.insert(record.keyId);
    }
  }
  out.Close();
  keysDone_ = true;
  return removed;
}

std::uint64_t VolumeDeletion::RebuildDataFile() {
  if (!keysDone_) RebuildKeyFile();
  ListWriter out(DataWorkFileName, ListWriter::Mode::New);
  index_.BeforeCopy();
  OffsetMap kept;
  std::uint64_t removed = CopyDataRecordsWithout(DataFileName, deleted_, out, index_.Moves() ? &kept : nullptr);
  dataProof_.Close(out);
  index_.Copied(kept, DataWorkFileName);
  index_.Prepare(DataWorkFileName);
  if (FileExists(RealNamesFileName)) {
    ListWriter names(RealNamesWorkFileName, ListWriter::Mode::New);
    CopyRecordsWithout(
        RealNamesFileName, [this](std::string_view keyId) { return !kept_.contains(keyId); }, names);
    namesProof_.Close(names);
    realNames_ = true;
  }
  dataDone_ = true;
  return removed;
}

void VolumeDeletion::Commit(const CommitHook& hook) {
  if (!dataDone_) RebuildDataFile();
  CommitWithBackup(hook, realNames_, index_.Ready());
  finished_ = true;
  dataProof_.Carry(DataFileName);
  if (realNames_) namesProof_.Carry(RealNamesFileName);
  index_.Committed();
}

VolumeDeletion::~VolumeDeletion() {
  if (finished_) return;
  try {
    // Not committed: the work files go. (Committed after all, when the
    // commit was stopped past its commit point: then it is finished.)
    RecoverUnlocked();
  } catch (...) {
    // The next start's recovery does it.
  }
}

DeletionCounts DeleteVolumes(const VolumeSelection& selection) {
  VolumeDeletion deletion(selection);
  DeletionCounts counts;
  counts.keyRecords = deletion.RebuildKeyFile();
  counts.dataRecords = deletion.RebuildDataFile();
  deletion.Commit();
  return counts;
}

}  // namespace catalogue
