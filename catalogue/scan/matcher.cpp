#include "catalogue/scan/matcher.h"

namespace catalogue::scan {

std::optional<std::unordered_set<std::string>> WantedKeys(const KeyIndex& keys, const ScanQuery& query) {
  // No volume test gives nullopt, without reading the key file; an empty set means that no volume
  // passed the test.
  if (!query.volume) return std::nullopt;
  std::unordered_set<std::string> wanted;
  for (const auto& record : keys.records())
    if (query.volume(*record)) wanted.insert(record->keyId);
  return wanted;
}

}  // namespace catalogue::scan
