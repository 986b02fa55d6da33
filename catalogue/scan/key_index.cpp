/*
 * Loads the key records on first use and answers lookups by KeyId. Find and records go through
 * Load, which fills the table by way of Add. An index built empty has no load state, so Load
 * returns at once and it holds just what Add was given.
 */
#include "catalogue/scan/key_index.h"

#include <algorithm>

namespace catalogue {

KeyIndex::KeyIndex(std::string path, std::function<void()> beforeReading)
    : path_(std::move(path)), beforeReading_(std::move(beforeReading)), loaded_(new LoadState) {}

KeyIndex::KeyIndex(std::shared_ptr<const CommittedView> view, std::function<void()> beforeReading)
    : path_(KeyFileName), view_(std::move(view)), beforeReading_(std::move(beforeReading)), loaded_(new LoadState) {}

KeyIndex KeyIndex::Read(const std::string& path) {
  KeyIndex index(path);
  index.Load();
  return index;
}

KeyIndex KeyIndex::Read(std::shared_ptr<const CommittedView> view) {
  KeyIndex index(std::move(view));
  index.Load();
  return index;
}

void KeyIndex::Load() const {
  if (!loaded_) return;
  std::call_once(loaded_->once, [this] {
    if (beforeReading_) beforeReading_();
    KeyReader reader = view_ ? KeyReader(view_->key().fd(), view_->key().length(), view_->key().name()) : KeyReader(path_);
    if (view_) {
      // Room for the records at once (a key line is some 43 bytes), so that
      // the table is not grown step by step; no more than a large catalogue
      // has, whatever the file's length.
      const std::size_t lines =
          static_cast<std::size_t>(std::min<std::uint64_t>(view_->key().length() / 40 + 1, 1 << 16));
      // A key file of 4000 bytes gives 4000 / 40 + 1 = 101 places; the cap is 65536.
      records_.reserve(lines);
      byKeyId_.reserve(lines);
    }
    KeyRecord record;
    while (reader.Next(record)) const_cast<KeyIndex*>(this)->Add(record);
    // Set last, with release, so that a thread that sees true in Loaded also sees the filled
    // table.
    loaded_->done.store(true, std::memory_order_release);
  });
}

bool KeyIndex::Loaded() const { return !loaded_ || loaded_->done.load(std::memory_order_acquire); }

// Must not call Load: it runs inside Load's call_once. The map's keys are views into the kept
// record, so each record has its own allocation, which stays put when the vector grows.
void KeyIndex::Add(const KeyRecord& record) {
  if (byKeyId_.contains(record.keyId)) return;
  records_.push_back(std::make_unique<KeyRecord>(record));
  const KeyRecord* kept = records_.back().get();
  byKeyId_.emplace(kept->keyId, kept);
}

const KeyRecord* KeyIndex::Find(std::string_view keyId) const {
  Load();
  auto it = byKeyId_.find(keyId);
  return it == byKeyId_.end() ? nullptr : it->second;
}

const std::vector<std::unique_ptr<KeyRecord>>& KeyIndex::records() const {
  Load();
  return records_;
}

}  // namespace catalogue
