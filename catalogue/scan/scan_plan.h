// What a scan of one query does, decided once before it reads a byte.
//
// The plan names the one literal the scan looks for (and where in its field
// it stands), the one hint the bulk reader uses, and how many threads share
// the work in pieces of what size. Every part of the scan takes these from
// the plan and decides none of them again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/format/written_lines.h"
#include "catalogue/scan/scan_engine.h"

namespace catalogue::scan {

struct ScanPlan {
  // The part of a field that the literal is.
  enum class LiteralIs { Whole, Start, End, Inside };

  // The plan for `query`, which it refers to and must outlive it.
  static ScanPlan Of(const ScanQuery& query);
  // The plan of a scan whose caller takes the hits piece by piece
  // (ScanPieces): what the caller makes of a piece's hits is held until the
  // pieces before it are handed over, and can take more bytes than the
  // piece itself, so its pieces are smaller.
  static ScanPlan ForPieces(const ScanQuery& query);

  // Whether a scan of `bytes` of records runs in the calling thread alone:
  // with one thread, or with no more than one piece.
  bool RunsAlone(std::uint64_t bytes) const { return threads == 1 || bytes <= pieceBytes; }

  // Whether the lines can be classified a run at a time on this processor.
  bool classify = false;
  // The text every line the query accepts holds, looked for in the buffer;
  // empty when there is none to look for (then the bulk reader reads).
  std::string literal;
  LiteralIs literalIs = LiteralIs::Inside;
  // The literal is the query's path, not a text of the name.
  bool pathLiteral = false;
  bool literalIgnoresCase = false;
  // The one hint of the name the bulk reader uses: the whole name, else
  // its beginning (a name typed with its first letters is mostly rare),
  // else its end; none for hints without regard to case, which the bulk
  // reader, comparing byte for byte, cannot use. Its KeyId is set run by
  // run.
  LineHints hints;
  // The query has a path rule.
  bool pathQuery = false;
  // What the name index is asked for (indexed_names.h): the names, folded
  // (the letters a to z as A to Z), that every name the query accepts is
  // one of, else the folded beginning of every such name; both empty when
  // the index cannot serve the query, which is then scanned whole.
  std::vector<std::string> indexNames;
  std::string indexBegins;
  bool UsesIndex() const { return !indexNames.empty() || !indexBegins.empty(); }
  // Threads to share the work among, at least 1, and the size of the
  // pieces they take.
  int threads = 1;
  std::size_t pieceBytes = 0;
};

}  // namespace catalogue::scan
