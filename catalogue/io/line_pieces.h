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
// again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "catalogue/io/in_order.h"

namespace catalogue {

template <class Result>
class LinePieces {
 public:
  // The first line start after byte `at`, or the end when there is none
  // (at most the end); it may throw.
  using NextLineStart = std::function<std::uint64_t(std::uint64_t at)>;

  // A piece as its work sees it.
  class Piece {
   public:
    std::size_t index() const { return index_; }
    // Where it starts and ends, each found when asked (a read or two).
    std::uint64_t From() const { return pieces_.Start(index_); }
    std::uint64_t To() const { return pieces_.Start(index_ + 1); }

   private:
    friend class LinePieces;
    Piece(const LinePieces& pieces, std::size_t index) : pieces_(pieces), index_(index) {}
    const LinePieces& pieces_;
    std::size_t index_;
  };

  // Makes the result of `piece`, in `reuse` when that is not null.
  using Work = std::function<std::unique_ptr<Result>(const Piece& piece, std::unique_ptr<Result> reuse)>;

  // How many pieces [begin, end) is cut into.
  static std::size_t Count(std::uint64_t begin, std::uint64_t end, std::uint64_t pieceBytes) {
    return end > begin ? static_cast<std::size_t>((end - begin + pieceBytes - 1) / pieceBytes) : 0;
  }

  LinePieces(std::uint64_t begin, std::uint64_t end, std::uint64_t pieceBytes, NextLineStart nextLineStart,
             int threads, std::size_t ahead, Work work)
      : begin_(begin),
        end_(end),
        pieceBytes_(pieceBytes),
        count_(Count(begin, end, pieceBytes)),
        nextLineStart_(std::move(nextLineStart)),
        work_(std::move(work)),
        order_(count_, threads, ahead, [this](std::size_t index, std::unique_ptr<Result> reuse) {
          return work_(Piece(*this, index), std::move(reuse));
        }) {}

  std::size_t count() const { return count_; }

  // The result of the next piece in file order once it is made; nullptr
  // after the last. `done`, the result taken before, is kept to be used
  // again.
  std::unique_ptr<Result> Next(std::unique_ptr<Result> done = {}) { return order_.Next(std::move(done)); }

 private:
  std::uint64_t Start(std::size_t index) const {
    if (index == 0) return begin_;
    if (index >= count_) return end_;
    return std::min(end_, nextLineStart_(begin_ + index * pieceBytes_ - 1));
  }

  std::uint64_t begin_, end_, pieceBytes_;
  std::size_t count_;
  NextLineStart nextLineStart_;
  Work work_;
  // Last: its threads use everything above, and are stopped first.
  InOrder<Result> order_;
};

}  // namespace catalogue
