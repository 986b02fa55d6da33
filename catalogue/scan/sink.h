// Where a scan's hits go.
//
// A piece of the data file is scanned on one thread, and each record that
// the query's tests accept on its path and name is given to the piece's
// sink as it is found, in file order, before the key records are looked at
// (the KeyId is the line's own; `key` is still null). The sinks are:
//   - a direct sink, which looks the volume up and hands the hit to the
//     caller at once (a scan in the calling thread alone);
//   - a storing sink, which keeps the piece's hits in a few large buffers
//     until the pieces before it are handed over;
//   - a sink of the caller's own per piece (ScanPieces), which takes the
//     hits on the thread that scans the piece once the key file is read.
// The views of a hit stay valid until Hit returns.
#pragma once

#include "catalogue/scan/scan_engine.h"

namespace catalogue::scan {

class HitSink {
 public:
  virtual ~HitSink() = default;
  // False to stop the scan. The hit is the scan's own, made for this call:
  // a sink fills its key in place (a copy of it, just written field by
  // field, would wait for those writes to reach the cache).
  virtual bool Hit(ScanHit& hit) = 0;
};

}  // namespace catalogue::scan
