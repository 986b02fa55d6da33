// The tests of a query on a record, and the key records of the volumes it
// looks in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "catalogue/scan/key_index.h"
#include "catalogue/scan/scan_engine.h"

namespace catalogue::scan {

// The tests of a query on a record's path and name.
class Matcher {
 public:
  // `wanted`: the KeyIds of the volumes the query looks in, when it names
  // volumes.
  Matcher(const ScanQuery& query, const std::unordered_set<std::string>* wanted)
      : query_(query),
        wanted_(wanted),
        pieceMatch_(query.makeMatch ? query.makeMatch() : ScanQuery::Match()),
        match_(query.makeMatch ? &pieceMatch_ : query.match ? &query.match : nullptr) {}
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  const std::unordered_set<std::string>* wanted() const { return wanted_; }

  bool PathFits(std::string_view path) const { return catalogue::PathFits(query_, path); }
  bool NameFits(std::string_view name) const { return query_.AcceptsName(name); }
  bool Fits(std::string_view path, std::string_view name) const {
    return PathFits(path) && FitsBesidesPath(path, name);
  }
  // The tests besides the path's, for a path known to fit.
  bool FitsBesidesPath(std::string_view path, std::string_view name) const {
    return NameFits(name) && (!match_ || (*match_)(path, name));
  }

 private:
  const ScanQuery& query_;
  const std::unordered_set<std::string>* wanted_;
  // The query's makeMatch, made for the piece this matcher reads, and the
  // further test used: that one, else the query's match, else none.
  ScanQuery::Match pieceMatch_;
  const ScanQuery::Match* match_;
};

// KeyIds are a few characters long and compared at every hit: a plain loop,
// in place of a call.
inline bool SameKeyId(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The key record of each KeyId of a scan's hits, or none when its volume is
// not looked in. With `wanted` (the KeyIds of the volumes a query names)
// null, the key file is read at the first KeyId asked for, on the thread
// that asks.
class KeyFilter {
 public:
  KeyFilter(const KeyIndex& keys, const std::unordered_set<std::string>* wanted)
      : keys_(keys), wanted_(wanted) {}
  // The key record of a record that fits, or nullptr when it is not to be
  // delivered.
  const KeyRecord* Key(std::string_view keyId) {
    if (haveLast_ && SameKeyId(keyId, lastKeyId_)) return lastKey_;
    lastKey_ = keys_.Find(keyId);
    if (lastKey_ && wanted_ && !wanted_->contains(lastKey_->keyId)) lastKey_ = nullptr;
    lastKeyId_.assign(keyId);
    haveLast_ = true;
    return lastKey_;
  }
  // Whether the key file has been read.
  bool Loaded() const { return keys_.Loaded(); }

 private:
  const KeyIndex& keys_;
  const std::unordered_set<std::string>* wanted_;
  // The answer for the KeyId asked last: records come in runs of one volume.
  bool haveLast_ = false;
  const KeyRecord* lastKey_ = nullptr;
  std::string lastKeyId_;
};

// The KeyIds of the volumes a query looks in, when it names volumes.
std::optional<std::unordered_set<std::string>> WantedKeys(const KeyIndex& keys, const ScanQuery& query);

}  // namespace catalogue::scan
