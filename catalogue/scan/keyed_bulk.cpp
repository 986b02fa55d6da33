#include "catalogue/scan/piece_scan.h"

#include <algorithm>
#include <cstring>

namespace catalogue::scan {

// The keyed strategy: a query that names volumes passes over whole runs of
// the volumes it does not look in, once their lines are known to be
// written; a run of one it looks in is read in bulk (classified_bulk.cpp).
bool PieceScan::KeyedRun(std::size_t at, std::size_t& runEnd, bool& done) {
  std::size_t otherKeyIdAt = 0;
  literalAt_.clear();
  if (FindInLines(LineProof::ThreeFields, data_ + at, runEnd - at, {}, false, 0, literalAt_, hints_.keyId,
                  &otherKeyIdAt) == RunLines::Unproven) {
    done = true;
    return OneByOne(at, runEnd);
  }
  if (otherKeyIdAt > 0) runEnd = at + otherKeyIdAt;
  if (!matcher_.wanted()->contains(std::string(hints_.keyId))) {
    PathAfter(at, runEnd);
    pathFrom_ = runEnd;
    done = true;
  }
  return true;
}

}  // namespace catalogue::scan
