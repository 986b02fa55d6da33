// The one scan of the data file that every search goes through.
//
// A scan reads spooldb.dat from its first record to its last and hands each
// record that the query accepts to the caller, in the order of the file, with
// its directory path resolved (the SamePathMark rule) and its volume's key
// record. Records whose KeyId has no key record are passed over: they belong
// to no catalogued volume.
//
// Lines written the way the catalogue writers write them ("KeyId","path",
// "name" and CR LF, no double quote inside a field) are taken apart by a fast
// reader that only looks at the lines a query can accept; any other line is
// read field by field with the list-form rules, so that every line reads
// exactly as the record readers of records.h read it. A query with a text
// that every line it accepts holds reads only the lines that hold it (and
// the lines back to their path), each by the list-form rules, once every
// line around them is known to have the three fields of a record.
// A scan that reads every line keeps that knowledge beside the data file
// (line_proof.h), so that later scans of the same version of it only look
// for the text.
//
// The work can be shared among threads: the file is cut into pieces at line
// boundaries, each piece is scanned on its own (its starting path recovered
// from the records before it), and the hits are handed over piece by piece
// in file order. The hits, the order and the place where the caller stops
// are those of one thread; only a bounded number of pieces is in flight, so
// memory does not grow with the catalogue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/format/records.h"
#include "catalogue/scan/key_index.h"

namespace catalogue {

// What a scan looks for. Every test that is set must hold.
struct ScanQuery {
  // The file name: equal to `exactName` when it is set...
  std::string exactName;
  // ...and accepted by `name` when that is set. `nameBegins` and `nameEnds`
  // are texts that every name `name` accepts begins or ends with; they are
  // only hints that let the scan pass over lines without looking at them, and
  // may stay empty.
  std::function<bool(std::string_view name)> name;
  std::string nameBegins;
  std::string nameEnds;
  // Names that every name `name` accepts is one of, whole: a hint like the
  // two above, which lets the scan look the names up in the name index.
  std::vector<std::string> nameAmong;
  // A text that the line of every record the query accepts holds somewhere,
  // in any of its fields: a hint like the two above, for a query whose test
  // looks at more than the name (a name or its other spelling in the path
  // field). Used when neither of them is given.
  std::string lineHolds;
  // Whether the hints hold without regard to case (the letters A to Z), for
  // a `name` that folds case.
  bool hintsIgnoreCase = false;

  // The directory path (after the SamePathMark rule).
  enum class PathRule {
    Any,
    Equals,  // the path is `path`
    Below,   // the path begins with `path`: the directory and all below it
  };
  PathRule pathRule = PathRule::Any;
  std::string path;
  // Whether `path` is compared without regard to case (the letters A to Z),
  // as is the text of it that the scan looks for.
  bool pathIgnoresCase = false;

  // Any further test of a record's path and name.
  using Match = std::function<bool(std::string_view path, std::string_view name)>;
  Match match;
  // In place of `match`, a further test of a record's path and name that
  // keeps what it saw (the records of one folder come together): one is
  // made for each piece of the file, on the thread that reads that piece,
  // and used only there.
  std::function<Match()> makeMatch;

  // The volumes to look in: when set, only records whose key record it
  // accepts (a tape, a volume, a set of KeyIds).
  std::function<bool(const KeyRecord& key)> volume;

  // Threads to share the work among; 1 scans in the calling thread, 0 takes
  // one per core (at most eight).
  int threads = 1;
  // The size of the pieces the threads take, in bytes; 0 for the usual
  // size (smaller for ScanPieces, whose caller holds what it makes of a
  // piece until the pieces before it are handed over).
  std::size_t pieceBytes = 0;

  // Whether the tests of the name (exactName, name) accept `name`.
  bool AcceptsName(std::string_view text) const {
    if (!exactName.empty() && text != exactName) return false;
    return !name || name(text);
  }
  // Whether the tests of the path and the name accept a record (those of
  // the volume and makeMatch aside).
  bool Accepts(std::string_view recordPath, std::string_view text) const;

  // A literal file name (upper case is not implied).
  static ScanQuery ExactName(std::string name);
  // A directory, alone or with all below it.
  static ScanQuery Directory(std::string path, bool withSubdirectories);
};

// Whether a directory path (after the SamePathMark rule) fits the query's
// path rule.
bool PathFits(const ScanQuery& query, std::string_view path);

inline bool ScanQuery::Accepts(std::string_view recordPath, std::string_view text) const {
  return PathFits(*this, recordPath) && AcceptsName(text) && (!match || match(recordPath, text));
}

// One record a scan found. The views stay valid until the callback returns.
struct ScanHit {
  std::string_view keyId;
  std::string_view path;  // the directory path, the SamePathMark resolved
  std::string_view name;
  const KeyRecord* key = nullptr;  // the volume's key record, never null
  std::uint64_t offset = 0;        // where the record's line begins in the data file
  std::uint64_t end = 0;           // where the next line begins
};

// Called for each hit in file order; returning false ends the scan at once
// (no further hit is delivered).
using ScanCallback = std::function<bool(const ScanHit& hit)>;

// What takes in the hits of one piece of the data file, on the thread that
// scans that piece (see ScanPieces).
class PieceHits {
 public:
  virtual ~PieceHits() = default;
  // One hit of the piece, in file order; the views stay valid until it
  // returns. False ends this piece's scan here: the piece is handed over
  // all the same, and `onPiece` tells whether the scan goes on.
  virtual bool Hit(const ScanHit& hit) = 0;
};

// Scans as Scan does, for a caller whose work on each hit is to be shared
// among the threads as well: the hits of each piece of the file go to a
// PieceHits that `makePiece` makes for it, on the thread that scans that
// piece (query.threads of them, as for Scan). The pieces are then handed to
// `onPiece` on the calling thread one by one in file order, each once its
// scan is over; returning false ends the scan. Only a bounded number of
// pieces is in flight (one at a time with one thread), so memory does not
// grow with the catalogue. A piece ended by an error is handed over with the
// hits before it, and the error is raised after it. The key file is read
// when Scan reads it: at the first hit in file order (before the scan when
// the query names volumes), on the calling thread; the hits a thread finds
// before then are kept and given to their PieceHits on the calling thread
// when the piece is handed over. `makePiece` and the query's tests are called
// on several threads at once.
void ScanPieces(const std::string& dataPath, const KeyIndex& keys, const ScanQuery& query,
                const std::function<std::unique_ptr<PieceHits>()>& makePiece,
                const std::function<bool(PieceHits& piece)>& onPiece);

// What a caller whose work on each hit may be shared among the scan's
// threads hands the scan, which chooses by its plan: in the calling thread
// alone, every hit goes to the callback OneByOne gives as it is found (as
// with Scan); with threads, the hits go to the pieces MakePiece makes,
// handed to TakePiece in file order (as with ScanPieces). False from the
// callback or TakePiece ends the scan.
class PiecedSink {
 public:
  virtual ~PiecedSink() = default;
  virtual ScanCallback OneByOne() = 0;
  // Called on several threads at once.
  virtual std::unique_ptr<PieceHits> MakePiece() = 0;
  virtual bool TakePiece(PieceHits& piece) = 0;
};

// Scans the data file at `dataPath` for `query` into `sink`, as Scan or
// ScanPieces does.
void ScanInto(const std::string& dataPath, const KeyIndex& keys, const ScanQuery& query, PiecedSink& sink);

// Scans the data file at `dataPath` for `query` with the key records of
// `keys`. Returns the number of hits delivered. A line with fewer than three
// fields raises MissingField, after the hits before it have been delivered,
// as reading the file with DataReader would; a missing file raises FileError
// and a file without a header line EndOfFile.
std::uint64_t Scan(const std::string& dataPath, const KeyIndex& keys, const ScanQuery& query,
                   const ScanCallback& onHit);

}  // namespace catalogue
