#include "catalogue/scan/piece_scan.h"

#include <algorithm>
#include <cstring>

#include "catalogue/store/line_proof.h"

namespace catalogue::scan {

// The literal strategy: a run looked at only where the plan's literal is.

RunLines PieceScan::FindLiteral(std::size_t at, std::size_t runEnd) {
  literalAt_.clear();
  // Past about one find in 2 KB, walking back from each find to its path
  // costs more than reading the lines in bulk.
  const std::size_t limit = (runEnd - at) / 2048 + 4;
  if (!vouched_)
    return FindInLines(LineProof::ThreeFields, data_ + at, runEnd - at, plan_.literal, plan_.literalIgnoresCase,
                       limit, literalAt_);
  // Lines a kept proof vouches for need no test of their form; their words
  // are summed in the same pass, and what it left (or all of them, when it
  // stopped) after it. A run that begins inside one summed before (one the
  // bulk reader cut where another volume begins) sums only the words after.
  RunSum sum;
  sum.offset = dataAt_ + at;
  const bool fresh = at >= summedTo_;
  const RunLines lines = FindInLines(LineProof::Known, data_ + at, runEnd - at, plan_.literal,
                                     plan_.literalIgnoresCase, limit, literalAt_, {}, nullptr, fresh ? &sum : nullptr);
  std::size_t from = std::max(at, summedTo_);
  if (lines == RunLines::Found && fresh && sum.summedTo > 0) {
    file_.Sum(sum.lanes);
    from = at + sum.summedTo;
  }
  if (from < runEnd) file_.Sum(data_, have_, dataAt_, dataAt_ + from, dataAt_ + runEnd);
  summedTo_ = std::max(summedTo_, runEnd);
  return lines;
}

// A run whose lines all have three fields: only the lines that hold the
// literal are read, by the list-form rules. For a literal of the name, the
// path of each line that fits is read back from it. For a literal that is
// the query's path, a line whose path fits begins a run of records under
// it, read on to the next line with a path of its own; a path field read by
// the list-form rules begins after a quote, a comma, a blank or a tab (and
// a whole one ends before a quote or a comma), so MayBeField never passes
// over such a line, and the lines passed over have their three fields.
bool PieceScan::Literal(std::size_t at, std::size_t to) {
  std::size_t next = at;  // the lines before it have been read
  if (plan_.pathLiteral) {
    // The lines at the run's start share the path kept.
    PathTo(at);
    if (matcher_.PathFits(path_->View()) && !SamePathLines(next, to)) return false;
  }
  Fields f;
  for (const std::size_t place : literalAt_) {
    const std::size_t hit = at + place;
    if (hit < next || !MayBeField(hit, to)) continue;
    const std::size_t lineStart = ReadLineAt(hit, next, to, f);
    const std::size_t lineEnd = next;
    if (plan_.pathLiteral) {
      if (f.pathField == SamePathMark || !matcher_.PathFits(f.pathField)) continue;
      // The path kept is now this line's, whatever the lines before held.
      path_->Set(f.pathField);
      pathFrom_ = lineEnd;
      if (!Offer(lineStart, lineEnd, f) || !SamePathLines(next, to)) return false;
    } else {
      if (!matcher_.NameFits(f.name)) continue;
      PathTo(lineEnd);
      if (!Offer(lineStart, lineEnd, f)) return false;
    }
  }
  return true;
}

std::size_t PieceScan::ReadLineAt(std::size_t hit, std::size_t& next, std::size_t to, Fields& f) const {
  const char* data = data_;
  const void* previousLf = memrchr(data + next, '\n', hit - next);
  const std::size_t lineStart =
      previousLf ? static_cast<std::size_t>(static_cast<const char*>(previousLf) - data) + 1 : next;
  next =
      static_cast<std::size_t>(static_cast<const char*>(std::memchr(data + hit, '\n', to - hit)) - data) + 1;
  ReadFields(std::string_view(data + lineStart, next - 1 - lineStart), f);
  return lineStart;
}

bool PieceScan::SamePathLines(std::size_t& at, std::size_t to) {
  const char* data = data_;
  const std::string_view path = path_->View();
  Fields f;
  while (at < to) {
    const std::size_t lineEnd =
        static_cast<std::size_t>(static_cast<const char*>(std::memchr(data + at, '\n', to - at)) - data) + 1;
    ReadFields(std::string_view(data + at, lineEnd - 1 - at), f);
    if (f.pathField != SamePathMark) break;
    if (matcher_.FitsBesidesPath(path, f.name) && !Hand(at, lineEnd, f, path)) return false;
    at = lineEnd;
  }
  // The lines read share the path kept.
  pathFrom_ = at;
  return true;
}

// A field's text begins after a quote, a comma, a blank, a tab or the line's
// start, and ends before a quote, a comma, a CR or the line's end.
bool PieceScan::MayBeField(std::size_t hit, std::size_t to) const {
  auto begins = [&] {
    if (hit == 0) return true;
    const char c = data_[hit - 1];
    return c == '"' || c == ',' || c == ' ' || c == '\t' || c == '\n';
  };
  auto ends = [&] {
    const std::size_t after = hit + plan_.literal.size();
    if (after >= to) return true;
    const char c = data_[after];
    return c == '"' || c == ',' || c == '\r' || c == '\n';
  };
  switch (plan_.literalIs) {
    case ScanPlan::LiteralIs::Whole:
      return begins() && ends();
    case ScanPlan::LiteralIs::Start:
      return begins();
    case ScanPlan::LiteralIs::End:
      return ends();
    case ScanPlan::LiteralIs::Inside:
      break;
  }
  return true;
}


}  // namespace catalogue::scan
