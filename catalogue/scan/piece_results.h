// The sinks of a scan (sink.h): the hits delivered at once, kept per piece
// until the pieces before it are handed over, or given to the caller's own
// per piece.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "catalogue/scan/key_index.h"
#include "catalogue/scan/matcher.h"
#include "catalogue/scan/scan_engine.h"
#include "catalogue/scan/sink.h"

namespace catalogue::scan {

// Delivers each record that fits and belongs to a volume at once.
class DirectSink : public HitSink {
 public:
  DirectSink(KeyFilter& keys, const ScanCallback& onHit) : keys_(keys), onHit_(onHit) {}
  bool Hit(ScanHit& found) override {
    found.key = keys_.Key(found.keyId);
    if (!found.key) return true;
    found.keyId = found.key->keyId;
    ++count;
    return onHit_(found);
  }
  std::uint64_t count = 0;

 private:
  KeyFilter& keys_;
  const ScanCallback& onHit_;
};

// The hits of one piece, kept until the pieces before it have been handed
// over. A result is used again for a later piece once handed over, so that
// its memory is neither given back to the system nor asked for anew.
struct PieceResult {
  // A text in `texts`.
  struct Span {
    std::uint32_t at, size;
  };
  struct Stored {
    std::uint64_t offset;
    std::uint32_t length;       // of the line
    std::uint32_t keyId, path;  // indexes in spans: they change seldom from one hit to the next
    Span name;
  };
  std::vector<Stored> hits;
  std::vector<Span> spans;
  std::string texts;  // the KeyIds, paths and names
  // What took the hits in place of the vectors above, when the scan was
  // given a maker of sinks.
  std::unique_ptr<HitSink> sink;
  std::exception_ptr error;
  bool whole = false;  // every line of the piece was read

  std::string_view Text(Span span) const { return std::string_view(texts.data() + span.at, span.size); }
  void Clear() {
    hits.clear();
    spans.clear();
    texts.clear();
    sink.reset();
    error = nullptr;
    whole = false;
  }
};

class StoringSink : public HitSink {
 public:
  explicit StoringSink(PieceResult& result) : result_(result) {
    result_.hits.reserve(1024);
    result_.texts.reserve(16 << 10);
  }
  bool Hit(ScanHit& hit) override {
    if (!any_ || !SameKeyId(result_.Text(result_.spans[keyId_]), hit.keyId)) keyId_ = Add(hit.keyId);
    if (!any_ || result_.Text(result_.spans[path_]) != hit.path) path_ = Add(hit.path);
    any_ = true;
    const PieceResult::Span name = Append(hit.name);
    result_.hits.push_back(
        {hit.offset, static_cast<std::uint32_t>(hit.end - hit.offset), keyId_, path_, name});
    return true;
  }

 private:
  PieceResult::Span Append(std::string_view text) {
    const PieceResult::Span span{static_cast<std::uint32_t>(result_.texts.size()),
                                 static_cast<std::uint32_t>(text.size())};
    result_.texts.append(text);
    return span;
  }
  std::uint32_t Add(std::string_view text) {
    result_.spans.push_back(Append(text));
    return static_cast<std::uint32_t>(result_.spans.size() - 1);
  }

  PieceResult& result_;
  bool any_ = false;
  std::uint32_t keyId_ = 0, path_ = 0;
};

// Hands the hits kept in `r` that belong to a volume looked in to `onHit`,
// with their key records, in file order; false when `onHit` returned false.
template <class OnHit>
inline bool HandKept(const PieceResult& r, KeyFilter& keys, OnHit&& onHit) {
  ScanHit hit;
  std::uint32_t keyId = 0;
  const KeyRecord* key = nullptr;
  for (std::size_t i = 0; i < r.hits.size(); ++i) {
    const PieceResult::Stored& s = r.hits[i];
    // The key filter gives the same answer for the same KeyId.
    if (i == 0 || s.keyId != keyId) {
      keyId = s.keyId;
      key = keys.Key(r.Text(r.spans[keyId]));
    }
    if (!key) continue;
    hit.key = key;
    hit.keyId = key->keyId;
    hit.path = r.Text(r.spans[s.path]);
    hit.name = r.Text(s.name);
    hit.offset = s.offset;
    hit.end = s.offset + s.length;
    if (!onHit(hit)) return false;
  }
  return true;
}

// Gives the hits of one piece that belong to a volume looked in to the
// caller's PieceHits, with their key records, on the thread that scans the
// piece once the key file has been read. Until then the hits are held, to be
// looked up and given on the calling thread when the piece is handed over:
// it reads the key file at the first hit in file order, as Scan does.
class PieceHitsSink : public HitSink {
 public:
  PieceHitsSink(const KeyIndex& keys, const std::unordered_set<std::string>* wanted,
                std::unique_ptr<PieceHits> hits)
      : keys_(keys, wanted), hits_(std::move(hits)) {}
  bool Hit(ScanHit& hit) override {
    // Once a hit is held, the rest of the piece is held too, to stay in order.
    if (held_ || !keys_.Loaded()) {
      if (!held_) held_.emplace(heldHits_);
      return held_->Hit(hit);
    }
    const KeyRecord* key = keys_.Key(hit.keyId);
    if (!key) return true;
    hit.key = key;
    hit.keyId = key->keyId;
    return hits_->Hit(hit);
  }
  // On the calling thread: the PieceHits with every hit of the piece given.
  PieceHits& hits() {
    if (held_) {
      held_.reset();
      HandKept(heldHits_, keys_, [&](const ScanHit& hit) { return hits_->Hit(hit); });
      heldHits_.Clear();
    }
    return *hits_;
  }

 private:
  KeyFilter keys_;
  std::unique_ptr<PieceHits> hits_;
  PieceResult heldHits_;
  std::optional<StoringSink> held_;
};

}  // namespace catalogue::scan
