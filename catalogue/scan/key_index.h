// The key records of a catalogue by KeyId, as a scan looks them up.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/format/records.h"
#include "catalogue/store/committed_view.h"
#include "catalogue/store/file_names.h"

namespace catalogue {

// The key records of spooldb.key by KeyId; a KeyId that occurs more than
// once keeps its first record. Built from a key file, it reads the file at
// its first use, so that a scan that finds nothing never opens it.
class KeyIndex {
 public:
  KeyIndex() = default;
  // The records of the key file at `path`, read when first asked for;
  // `beforeReading` is called just before (to name the step that reads).
  explicit KeyIndex(std::string path, std::function<void()> beforeReading = {});
  // The key records of a committed view of the catalogue (committed_view.h),
  // read when first asked for. A scan with this index of a file the view
  // holds (spooldb.dat, spooldb.lfn) reads the view's file, up to its
  // committed length: the key records and the records read are then those
  // of one committed state.
  explicit KeyIndex(std::shared_ptr<const CommittedView> view, std::function<void()> beforeReading = {});
  // Reads the key file (or a file of its layout) at once.
  static KeyIndex Read(const std::string& path = KeyFileName);
  static KeyIndex Read(std::shared_ptr<const CommittedView> view);
  // The view it reads, or nullptr.
  const CommittedView* view() const { return view_.get(); }
  void Add(const KeyRecord& record);
  // The key record of a KeyId; nullptr when the key file has none.
  const KeyRecord* Find(std::string_view keyId) const;
  // The records in the order of the key file (first records only).
  const std::vector<std::unique_ptr<KeyRecord>>& records() const;
  // Whether the key file has been read (any thread may ask; the records are
  // then there to be looked up from any thread).
  bool Loaded() const;

 private:
  void Load() const;

  struct LoadState {
    std::once_flag once;
    std::atomic<bool> done{false};
  };

  std::string path_;
  std::shared_ptr<const CommittedView> view_;
  std::function<void()> beforeReading_;
  mutable std::unique_ptr<LoadState> loaded_;
  mutable std::vector<std::unique_ptr<KeyRecord>> records_;
  mutable std::unordered_map<std::string_view, const KeyRecord*> byKeyId_;
};

}  // namespace catalogue
