#include "catalogue/scan/piece_scan.h"

#include <algorithm>
#include <cstring>

namespace catalogue::scan {

bool PieceScan::Run(std::uint64_t begin, std::uint64_t end, std::string startPath) {
  path_.emplace(std::move(startPath));
  std::uint64_t window = ReadBytes;
  // One buffer for all the pieces a thread reads: buffers of this size are
  // given back to the system when freed, which stops every thread.
  thread_local std::vector<char> buffer;
  std::uint64_t at = begin;  // the next line to read
  while (at < end) {
    if (stop_ && stop_->load(std::memory_order_relaxed)) return false;
    const std::uint64_t to = std::min(end, at + window);
    if (buffer.size() < window) buffer.resize(window);
    const std::size_t want = static_cast<std::size_t>(to - at);
    if (file_.ReadAt(buffer.data(), want, at) != want) throw FileError("read", file_.path());
    vouched_ = file_.ProofStillHolds();
    data_ = buffer.data();
    dataAt_ = at;
    const std::size_t size = static_cast<std::size_t>(to - at);
    // Whole lines up to the last line feed; at the end of the piece also a
    // last line without one (the end of the file).
    const void* lastLf = memrchr(data_, '\n', size);
    const std::size_t whole =
        lastLf ? static_cast<std::size_t>(static_cast<const char*>(lastLf) - data_) + 1 : 0;
    if (to < end && whole == 0) {
      // A line longer than the window.
      window *= 2;
      continue;
    }
    have_ = size;
    summedTo_ = 0;
    // The runs a kept proof vouches for are read for the literal alone, and
    // sum their words as they go (FindLiteral); the rest is summed here.
    if (!vouched_ || plan_.literal.empty())
      file_.Sum(data_, size, at, at, to == end ? end : at + whole);
    else if (to == end)
      file_.Sum(data_, size, at, at + whole, end);
    if (!Held(size, to == end)) return false;
    if (to == end) return true;
    path_->Keep();
    at += whole;
  }
  return true;
}

bool PieceScan::RunHeld(const char* data, std::size_t size, std::uint64_t at, std::string startPath) {
  path_.emplace(std::move(startPath));
  data_ = data;
  dataAt_ = at;
  vouched_ = false;
  return Held(size, true);
}

bool PieceScan::Held(std::size_t size, bool atEnd) {
  const void* lastLf = memrchr(data_, '\n', size);
  const std::size_t whole = lastLf ? static_cast<std::size_t>(static_cast<const char*>(lastLf) - data_) + 1 : 0;
  pathFrom_ = 0;
  if (whole > 0 && !Lines(0, whole)) return false;
  PathTo(whole);
  return !atEnd || whole == size || OneByOne(whole, size);
}

bool PieceScan::Lines(std::size_t at, std::size_t to) {
  const char* data = data_;
  while (at < to) {
    std::size_t runEnd = std::min(to, at + RunBytes);
    if (runEnd < to) {
      const void* lf = memrchr(data + at, '\n', runEnd - at);
      runEnd = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1
                  : static_cast<std::size_t>(
                        static_cast<const char*>(std::memchr(data + runEnd, '\n', to - runEnd)) - data) +
                        1;
    }
    // With volumes named, the KeyId of the run's first line: the run is cut
    // where another KeyId begins, so that each run is of one volume and is
    // read or passed over whole.
    hints_.keyId = {};
    if (matcher_.wanted() && data[at] == '"') {
      const void* close = std::memchr(data + at + 1, '"', std::min<std::size_t>(runEnd - at - 1, 16));
      if (close)
        hints_.keyId = std::string_view(
            data + at + 1, static_cast<std::size_t>(static_cast<const char*>(close) - data - at - 1));
    }
    if (!plan_.literal.empty()) {
      const RunLines lines = FindLiteral(at, runEnd);
      if (lines == RunLines::Unproven) {
        PathTo(at);
        if (!OneByOne(at, runEnd)) return false;
        at = pathFrom_ = runEnd;
        continue;
      }
      if (lines == RunLines::Found) {
        if (!Literal(at, runEnd)) return false;
        at = runEnd;
        continue;
      }
    }
    // The readers below keep the path themselves.
    PathTo(at);
    if (plan_.classify && plan_.literal.empty() && hints_.keyId.size() == 4) {
      bool done = false;
      if (!KeyedRun(at, runEnd, done)) return false;
      if (done) {
        at = runEnd;
        continue;
      }
    }
    if (!Bulk(at, runEnd)) return false;
    at = pathFrom_ = runEnd;
  }
  return true;
}

// Every line from `from` to `to` has three fields.
void PieceScan::PathAfter(std::size_t from, std::size_t to) {
  const char* data = data_;
  std::size_t lineEnd = to;
  Fields f;
  while (lineEnd > from) {
    const void* previousLf = lineEnd - 1 > from ? memrchr(data + from, '\n', lineEnd - 1 - from) : nullptr;
    const std::size_t lineStart =
        previousLf ? static_cast<std::size_t>(static_cast<const char*>(previousLf) - data) + 1 : from;
    ReadFields(std::string_view(data + lineStart, lineEnd - 1 - lineStart), f);
    if (f.pathField != SamePathMark) {
      path_->Set(f.pathField);
      return;
    }
    lineEnd = lineStart;
  }
}


}  // namespace catalogue::scan
