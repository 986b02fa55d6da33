// The name index as a scan uses it: the data file laid out as the stretches
// the index covers (its segments) and those it does not, in file order.
//
// A query whose plan asks the index (ScanPlan::indexNames, indexBegins) is
// scanned stretch by stretch: what no segment covers (the gaps, the tail
// after what the index covers) is scanned as without an index; of a
// segment, only the lines the index gives for the query's names are read,
// each line (or run of close lines, with the lines between) by the scan's
// own piece scanner, with the path walked back to from it. So the matcher,
// the key filter, the sinks, MissingField and the caller's stop are those
// of the scan; an entry of another name (one that begins alike, a stale
// entry) is read and passes over, and a candidate that is not a line start
// is passed over. A segment where the index cannot answer (a body that
// does not read, too many reads for them to pay) is scanned whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/scan/data_file.h"
#include "catalogue/scan/matcher.h"
#include "catalogue/scan/scan_plan.h"
#include "catalogue/scan/sink.h"

namespace catalogue::name_index {
class NameIndex;
}

namespace catalogue::scan {

// A stretch of the data file, from `begin` to `end` (line starts, or `end`
// the end of the file): scanned in full in pieces of the plan's size, or
// one segment of the name index (`segment` its place in the index's table),
// read where the index says.
struct Stretch {
  std::uint64_t begin = 0, end = 0;
  bool indexed = false;
  std::size_t segment = 0;
};

class IndexedNames {
 public:
  // The index of the data file as the scan opened it (its version, the
  // length it reads), when the plan asks for the index and one holds for
  // the file; nullptr otherwise (the file is then scanned whole).
  static std::unique_ptr<IndexedNames> Open(const File& file, std::uint64_t dataStart, const ScanPlan& plan);
  ~IndexedNames();

  // Every byte of the records, from the data start to the end of the file,
  // in stretches in file order.
  const std::vector<Stretch>& stretches() const { return stretches_; }

  // Whether the index gives many lines to read for the plan's names, spread
  // over several segments, told from a few segments looked up (one that
  // would be scanned whole counts as its limit): then threads pay.
  bool WorthThreads() const;

  // Scans the segment `stretch` for the plan's names into `sink`, as
  // ScanPiece scans: false when it stopped before the stretch's end.
  bool ScanSegment(const Stretch& stretch, const Matcher& matcher, HitSink& sink,
                   const std::atomic<bool>* stop) const;

 private:
  IndexedNames(const File& file, std::uint64_t dataStart, const ScanPlan& plan,
               std::unique_ptr<name_index::NameIndex> index);
  // The candidates of the plan's names in a segment, sorted by offset;
  // false when the index cannot give them or they are too many.
  bool Candidates(const Stretch& stretch, std::vector<std::uint64_t>& into) const;

  const File& file_;
  std::uint64_t dataStart_;
  const ScanPlan& plan_;
  std::unique_ptr<name_index::NameIndex> index_;
  std::vector<Stretch> stretches_;
};

}  // namespace catalogue::scan
