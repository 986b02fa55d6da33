// A file's lines cut into pieces, worked on side by side and handed back in
// order: the one file pipeline that the search and the deletion copy drive,
// each with its own work on a piece and its own use of the results.
//
// The bytes [begin, end) of a file, `begin` a line start, are cut into
// pieces of whole lines about `pieceBytes` long: piece 0 starts at `begin`,
// piece k at the first line start after byte begin + k * pieceBytes - 1, and
// each ends where the next starts (so a line longer than a piece leaves the
// pieces it covers empty). Where a piece starts and ends is found on the
// thread that works on it, when the work asks, so that a read that fails
// there is that piece's own error. The pieces are made into results by
// `work` as InOrder does (in_order.h): on `threads` threads, at most `ahead`
// at a time, taken by the caller in file order and given back to be used
// again. A file may also be given as stretches one after another, some of
// them kept whole as one piece each (a scan that reads some stretches only
// where an index points).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "catalogue/io/in_order.h"

namespace catalogue {

template <class Result>
class LinePieces {
 public:
  // The first line start after byte `at`, or the end when there is none
  // (at most the end); it may throw.
  using NextLineStart = std::function<std::uint64_t(std::uint64_t at)>;

  // Bytes [begin, end) of the file (`begin` a line start, `end` a line
  // start or the end of the file), cut into pieces as above, or, when not
  // `cut`, one piece whole.
  struct Stretch {
    std::uint64_t begin = 0, end = 0;
    bool cut = true;
  };

  // A piece as its work sees it.
  class Piece {
   public:
    std::size_t index() const { return index_; }
    // The stretch it is a piece of (its place in the list given), and
    // whether it is that stretch's first piece.
    std::size_t stretch() const { return stretch_; }
    bool first() const { return index_ == pieces_.first_[stretch_]; }
    // Where it starts and ends, each found when asked (a read or two).
    std::uint64_t From() const { return pieces_.Start(stretch_, index_); }
    std::uint64_t To() const { return pieces_.Start(stretch_, index_ + 1); }

   private:
    friend class LinePieces;
    Piece(const LinePieces& pieces, std::size_t index)
        : pieces_(pieces),
          index_(index),
          stretch_(static_cast<std::size_t>(
              std::upper_bound(pieces.first_.begin(), pieces.first_.end(), index) - pieces.first_.begin() - 1)) {}
    const LinePieces& pieces_;
    std::size_t index_;
    std::size_t stretch_;
  };

  // Makes the result of `piece`, in `reuse` when that is not null.
  using Work = std::function<std::unique_ptr<Result>(const Piece& piece, std::unique_ptr<Result> reuse)>;

  // How many pieces [begin, end) is cut into.
  static std::size_t Count(std::uint64_t begin, std::uint64_t end, std::uint64_t pieceBytes) {
    return end > begin ? static_cast<std::size_t>((end - begin + pieceBytes - 1) / pieceBytes) : 0;
  }

  LinePieces(std::uint64_t begin, std::uint64_t end, std::uint64_t pieceBytes, NextLineStart nextLineStart,
             int threads, std::size_t ahead, Work work)
      : LinePieces({Stretch{begin, end, true}}, pieceBytes, std::move(nextLineStart), threads, ahead,
                   std::move(work)) {}
  // The pieces of `stretches`, in file order one after another.
  LinePieces(std::vector<Stretch> stretches, std::uint64_t pieceBytes, NextLineStart nextLineStart, int threads,
             std::size_t ahead, Work work)
      : stretches_(std::move(stretches)),
        pieceBytes_(pieceBytes),
        first_(FirstPieces(stretches_, pieceBytes)),
        nextLineStart_(std::move(nextLineStart)),
        work_(std::move(work)),
        order_(first_.back(), threads, ahead, [this](std::size_t index, std::unique_ptr<Result> reuse) {
          return work_(Piece(*this, index), std::move(reuse));
        }) {}

  std::size_t count() const { return first_.back(); }

  // The result of the next piece in file order once it is made; nullptr
  // after the last. `done`, the result taken before, is kept to be used
  // again.
  std::unique_ptr<Result> Next(std::unique_ptr<Result> done = {}) { return order_.Next(std::move(done)); }

 private:
  // The first piece of each stretch, then the number of pieces.
  static std::vector<std::size_t> FirstPieces(const std::vector<Stretch>& stretches, std::uint64_t pieceBytes) {
    std::vector<std::size_t> first{0};
    for (const Stretch& s : stretches)
      first.push_back(first.back() + (s.cut ? Count(s.begin, s.end, pieceBytes) : std::size_t{s.end > s.begin}));
    return first;
  }
  // Where piece `index` of stretch `stretch` starts (its end, past its last).
  std::uint64_t Start(std::size_t stretch, std::size_t index) const {
    const Stretch& s = stretches_[stretch];
    const std::size_t k = index - first_[stretch];
    if (k == 0) return s.begin;
    if (index >= first_[stretch + 1]) return s.end;
    return std::min(s.end, nextLineStart_(s.begin + k * pieceBytes_ - 1));
  }

  std::vector<Stretch> stretches_;
  std::uint64_t pieceBytes_;
  std::vector<std::size_t> first_;
  NextLineStart nextLineStart_;
  Work work_;
  // Last: its threads use everything above, and are stopped first.
  InOrder<Result> order_;
};

}  // namespace catalogue
