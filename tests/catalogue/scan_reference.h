// What a scan query accepts, told record by record without the scan: the
// rules the fast scan has to keep, and the records kept to compare, shared
// by the tests and the fuzz target that compare the scan with reading the
// data file one record at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/format/records.h"
#include "catalogue/scan/scan_engine.h"

namespace catalogue_test {

// Whether `query` accepts the record of `key`'s volume with this path (the
// SamePathMark resolved) and name.
inline bool QueryAccepts(const catalogue::ScanQuery& query, const catalogue::KeyRecord& key,
                         std::string_view path, std::string_view name) {
  using PathRule = catalogue::ScanQuery::PathRule;
  if (query.volume && !query.volume(key)) return false;
  if (!query.exactName.empty() && name != query.exactName) return false;
  if (query.name && !query.name(name)) return false;
  if (query.pathRule == PathRule::Equals && path != query.path) return false;
  if (query.pathRule == PathRule::Below && !path.starts_with(query.path)) return false;
  return !query.match || query.match(path, name);
}

// A record a scan delivered, or one the query accepts, kept to be compared.
struct FoundRecord {
  std::string keyId, path, name;
  std::uint64_t offset, end;
  bool operator==(const FoundRecord&) const = default;
};

inline FoundRecord FoundOf(const catalogue::ScanHit& hit) {
  return {std::string(hit.keyId), std::string(hit.path), std::string(hit.name), hit.offset, hit.end};
}

}  // namespace catalogue_test
