// Removing volumes from the catalogue.
//
// One pass over each file: key.tmp gets the key header line unchanged and
// every key record that is not selected; dat.tmp gets the data header line
// unchanged and every data record whose KeyId is not one of the selected
// volumes' (copied as byte ranges, data_copy.h); when there is a real-name
// file, lfn.tmp gets its header and the records whose KeyId is one of the
// kept key records'. Then they replace the live files, of which the key and
// data files become the backups, in one commit (commit.h).
// Whole volumes go, so every SamePathMark that remains still follows a record
// of its own volume. The name index moves with the records kept, in the
// same commit (index_upkeep.h).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "catalogue/change/index_upkeep.h"
#include "catalogue/store/commit.h"
#include "catalogue/store/line_proof.h"
#include "catalogue/format/records.h"

namespace catalogue {

// Which volumes: a set of KeyId values, every volume of a tape, or one
// volume of a tape. Tape IDs and volume numbers are compared exactly.
class VolumeSelection {
 public:
  static VolumeSelection KeyIds(std::set<std::string, std::less<>> keyIds);
  static VolumeSelection Tape(std::string tapeId);
  static VolumeSelection TapeVolume(std::string tapeId, std::string volumeText);

  bool Selects(const KeyRecord& record) const;
  // The KeyIds given (KeyIds selection only).
  const std::set<std::string, std::less<>>& keyIds() const { return keyIds_; }
  bool byKeyId() const { return kind_ == Kind::KeyIds; }

 private:
  enum class Kind { KeyIds, Tape, TapeVolume };
  Kind kind_ = Kind::KeyIds;
  std::set<std::string, std::less<>> keyIds_;
  std::string tapeId_;
  std::string volume_;
};

// The KeyIds of the selected key records, in key file order.
std::vector<std::string> SelectedKeyIds(const VolumeSelection& selection);

// A deletion in its three steps, so that the caller can report progress
// between them. Nothing live changes before Commit.
class VolumeDeletion {
 public:
  explicit VolumeDeletion(VolumeSelection selection) : selection_(std::move(selection)) {}
  // A deletion that is left before its Commit, or whose Commit failed before
  // the commit point, removes its work files: the catalogue is as it was.
  ~VolumeDeletion();
  VolumeDeletion(const VolumeDeletion&) = delete;
  VolumeDeletion& operator=(const VolumeDeletion&) = delete;

  // Builds key.tmp; returns how many key records were left out.
  std::size_t RebuildKeyFile();
  // Builds dat.tmp (after RebuildKeyFile), and lfn.tmp when spooldb.lfn
  // exists; returns how many data records were left out.
  std::uint64_t RebuildDataFile();
  // CommitWithBackup.
  void Commit(const CommitHook& hook = {});

  // The KeyIds whose data records go: those of the removed key records, and
  // for a KeyIds selection also the given ones.
  const std::set<std::string, std::less<>>& deletedKeyIds() const { return deleted_; }

 private:
  VolumeSelection selection_;
  std::set<std::string, std::less<>> deleted_;
  std::set<std::string, std::less<>> kept_;
  bool realNames_ = false;
  bool keysDone_ = false;
  bool dataDone_ = false;
  bool finished_ = false;
  // The copies write every line they keep as the record writer does: the
  // files they make are proven.
  CarryProof dataProof_{true}, namesProof_{true};
  // The name index, moved with the data records the copy keeps.
  IndexUpkeep index_;
};

struct DeletionCounts {
  std::size_t keyRecords = 0;
  std::uint64_t dataRecords = 0;
};

// The whole deletion: both rebuilds and CommitWithBackup.
DeletionCounts DeleteVolumes(const VolumeSelection& selection);

}  // namespace catalogue
