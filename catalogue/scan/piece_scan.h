// The shared core of a scan: one piece of the data file read a window at a
// time, each run of it handed to one strategy, the path of each line kept.
//
// The strategies, each in a unit of its own, read a run of lines:
//   - literal_scan.cpp: the places of the plan's literal found in the run
//     (with the lines' form proven on the way, or vouched for by a kept
//     proof), only the lines that hold it read;
//   - keyed_bulk.cpp: a run of one volume not looked in passed over once
//     its lines are known to be written;
//   - classified_bulk.cpp: a run proven written whose full paths and
//     possible finds are marked a run at a time, only those lines read;
//   - line_by_line.cpp: every line taken apart by the list-form rules, for
//     runs that are not proven written.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/format/written_lines.h"
#include "catalogue/scan/data_file.h"
#include "catalogue/scan/line_fields.h"
#include "catalogue/scan/matcher.h"
#include "catalogue/scan/scan_plan.h"
#include "catalogue/scan/sink.h"

namespace catalogue::scan {

// Reads the lines from `begin` to `end` (both line starts, or `end` the size
// of the file), starting with the kept path of the line before `begin`, and
// gives the hits to a sink.
class PieceScan {
 public:
  PieceScan(const File& file, const Matcher& matcher, const ScanPlan& plan, HitSink& sink,
            const std::atomic<bool>* stop)
      : file_(file), matcher_(matcher), plan_(plan), sink_(sink), stop_(stop), hints_(plan.hints) {}

  // False when the scan stopped before `end`, asked to by the sink or the
  // stop flag.
  bool Run(std::uint64_t begin, std::uint64_t end, std::string startPath);
  // The same for lines read already: the `size` bytes at `data` are those
  // of the file from offset `at` on, whole lines (the last one without its
  // line feed only at the end of the file). Nothing of them is summed.
  bool RunHeld(const char* data, std::size_t size, std::uint64_t at, std::string startPath);
  // After a run to its end: the path that holds after its last line, valid
  // until the next run.
  std::string_view path() { return path_->View(); }
  // The lines the next runs may find, by the file offsets of their starts
  // (sorted), when the caller knows them (the name index's candidates): the
  // bulk reader then reads only those of the lines it would offer, where it
  // would read every line for a hint it cannot use (one without regard to
  // case). Null for every line.
  void OnlyLines(const std::uint64_t* begin, const std::uint64_t* end) {
    only_ = begin;
    onlyEnd_ = end;
  }

 private:
  // The lines of the `size` bytes at data_, its whole lines first; the last
  // line without a line feed read when `atEnd`.
  bool Held(std::size_t size, bool atEnd);
  // Whole lines of the buffer from `at` to `to` (just after a line feed, or
  // the end of the file); false when the sink asked to stop.
  bool Lines(std::size_t at, std::size_t to);

  // literal_scan.cpp: the places of the literal in the run from `at` to
  // `runEnd`, found where its lines are proven (or vouched for) to have
  // three fields.
  RunLines FindLiteral(std::size_t at, std::size_t runEnd);
  // A run whose lines all have three fields, the places of the literal in
  // it found: false when the sink asked to stop. For a literal of the name
  // the path is read back only for a find and at the end of the buffer
  // (PathTo).
  bool Literal(std::size_t at, std::size_t to);
  // The lines from `at` on (up to `to`) that share the path kept, which
  // fits, each offered; `at` is left at the first line with a path of its
  // own, or at `to`.
  bool SamePathLines(std::size_t& at, std::size_t to);
  // The line that holds byte `hit` of a run ending at `to`, the lines
  // before `next` read already: its fields read by the list-form rules, its
  // start returned and `next` moved to its end.
  std::size_t ReadLineAt(std::size_t hit, std::size_t& next, std::size_t to, Fields& f) const;
  // Whether the literal found at `hit` (in a run ending at `to`) may be the
  // part of a field that the query's hint is, by the bytes around it.
  bool MayBeField(std::size_t hit, std::size_t to) const;

  // keyed_bulk.cpp: a run of one volume (its KeyId in hints_), cut at
  // `runEnd` where another KeyId begins; `done` set when nothing more is
  // to be read of it (a volume not looked in, or lines read one by one).
  bool KeyedRun(std::size_t at, std::size_t& runEnd, bool& done);

  // classified_bulk.cpp: a run read in bulk when its lines are proven
  // written, else line by line; `runEnd` is cut where another KeyId begins.
  bool Bulk(std::size_t at, std::size_t& runEnd);
  // `volume`: whether every line is of a volume looked in (1), of one not
  // looked in (0), or either (-1).
  bool Written(std::size_t at, std::size_t to, int volume);
  // The marks of possible finds of the run from `at` to `to` cut to those
  // of the lines OnlyLines gave.
  void OnlyTheLines(std::size_t at, std::size_t to);
  // A line of a run read by Written, whose path is known to fit.
  bool OfferWritten(std::size_t lineStart, std::size_t lineEnd);

  // line_by_line.cpp: lines of any form, each by the list-form rules.
  bool OneByOne(std::size_t at, std::size_t to);

  // The path after the lines from `from` to `to` of a run whose lines all
  // have three fields: the last full path among them, else the one kept.
  void PathAfter(std::size_t from, std::size_t to);
  // The path kept made that of the lines before `to`: the lines from
  // pathFrom_ on are of runs whose lines all have three fields.
  void PathTo(std::size_t to) {
    if (pathFrom_ < to) PathAfter(pathFrom_, to);
    pathFrom_ = to;
  }
  bool Offer(std::size_t lineStart, std::size_t lineEnd, const Fields& f) {
    const std::string_view path = path_->View();
    if (!matcher_.Fits(path, f.name)) return true;
    return Hand(lineStart, lineEnd, f, path);
  }
  // Gives the sink the record of the line from `lineStart` to `lineEnd`.
  bool Hand(std::size_t lineStart, std::size_t lineEnd, const Fields& f, std::string_view path) {
    ScanHit hit;
    hit.keyId = f.keyId;
    hit.path = path;
    hit.name = f.name;
    hit.offset = dataAt_ + lineStart;
    hit.end = dataAt_ + lineEnd;
    return sink_.Hit(hit);
  }

  // The file is read a window at a time into a buffer that stays in the
  // processor's cache while it is looked at; memory stays the same however
  // large the catalogue is.
  static constexpr std::uint64_t ReadBytes = 256 << 10;
  static constexpr std::size_t RunBytes = 64 << 10;

  const File& file_;
  const Matcher& matcher_;
  const ScanPlan& plan_;
  HitSink& sink_;
  const std::atomic<bool>* stop_;
  LineHints hints_;  // the plan's, with the KeyId of the run at hand
  LineEvents events_;
  std::vector<std::size_t> literalAt_;

  const char* data_ = nullptr;  // the bytes read from file offset dataAt_ on
  std::size_t have_ = 0;        // how many
  std::size_t summedTo_ = 0;    // the words that begin before it are summed
  bool vouched_ = false;        // a proof vouches for them
  std::uint64_t dataAt_ = 0;
  std::optional<CurrentPath> path_;  // the path of the line before pathFrom_
  std::size_t pathFrom_ = 0;
  const std::uint64_t* only_ = nullptr;  // OnlyLines
  const std::uint64_t* onlyEnd_ = nullptr;
};

// Scans the lines from `begin` to `end`; false when it stopped before `end`.
inline bool ScanPiece(const File& file, std::uint64_t begin, std::uint64_t end, std::string path,
                      const Matcher& matcher, const ScanPlan& plan, HitSink& sink, const std::atomic<bool>* stop) {
  return PieceScan(file, matcher, plan, sink, stop).Run(begin, end, std::move(path));
}

}  // namespace catalogue::scan
