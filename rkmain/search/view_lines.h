// The view file's lines of the finds of a search, made on the thread that
// scans each piece of the data file, so that the program's own thread only
// numbers the finds and writes the pieces' lines out in file order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/scan/scan_engine.h"
#include "catalogue/store/file_names.h"

namespace rkmain::search {

// A file name search with a wildcard: every file found is a find, and its
// lines depend on nothing but the file and its volume.
class NameFindLines : public catalogue::PieceHits {
 public:
  bool Hit(const catalogue::ScanHit& hit) override;
  // The lines of one find appended to `out` (not counted), and the most
  // they come to.
  std::size_t MostBytes(const catalogue::ScanHit& hit);
  void Append(std::string& out, const catalogue::ScanHit& hit);

  std::string bytes;  // the view lines of the piece's finds
  int finds = 0;

 private:
  // The head of a view line of the volume `key`, made again only when the
  // volume changes.
  const std::string& HeadOf(const catalogue::KeyRecord& key);

  const catalogue::KeyRecord* headKey_ = nullptr;
  std::string head_;
};

// How the files of a path search's finds stand in two columns in the view
// file: all that the lines of the next file found depend on.
struct PathColumns {
  bool open = false;    // a first-column entry waits for a second
  std::size_t pad = 0;  // the blanks before that second entry
  const catalogue::KeyRecord* key = nullptr;  // the volume of the find under way

  // Appends the lines of a further file of the find under way.
  void Continue(std::string& out, std::string_view path, std::string_view name);
  // What closes the line an open first-column entry leaves, before the
  // lines of a new find.
  std::string_view Closing() const { return open ? " \r\n" : ""; }
  // Appends the lines that begin a find of the volume `key` (after
  // Closing()) and makes it the find under way; its first file is then laid
  // out by Continue. The find's number is to be written over the four blanks
  // at the place returned.
  std::size_t Begin(std::string& out, const catalogue::KeyRecord& key);

 private:
  void FirstColumn(std::string& out, std::string_view path, std::string_view name);
};

// The view lines of one piece of a path search, laid out on the thread that
// scans it. The files of the piece's first volume found may begin a find or
// continue the find of the pieces before, with its last entry open for a
// second column or not: they are laid out both ways (`lead`), from their
// first file in the first column (after a find's heading, or with no entry
// open) and in the second; the program's thread takes the one that fits.
// From the piece's second volume found on, every volume begins a find of the
// piece (`finds`, `body`).
class PathFindLines : public catalogue::PieceHits {
 public:
  bool Hit(const catalogue::ScanHit& hit) override;

  // The files of the piece's first volume found.
  struct Lead {
    const catalogue::KeyRecord* key = nullptr;  // none when the piece found nothing
    std::string path;                           // the first file's
    int files = 0;
    bool firstLong = false;  // the first file is too long for a column
    // The lines with the first file in the first column, and in the second
    // (less what goes before it there: blanks, or a line end when it is too
    // long), and the columns after each.
    std::string inFirst, inSecond;
    PathColumns afterFirst, afterSecond;
  } lead;

  // The finds the body begins: where each one's lines begin in `body` (its
  // Closing() before them, for all but the first), where its number goes,
  // its volume, its first file's path and its number of files in the piece.
  struct Find {
    std::size_t at = 0, numberAt = 0;
    const catalogue::KeyRecord* key = nullptr;
    std::string path;
    int files = 0;
  };
  std::vector<Find> finds;
  std::string body;
  PathColumns columns;  // as they stand after the body
};

// Scans the data file for `query`: in the calling thread alone, each hit
// goes to `onHit(hit)` as it is found; with threads, the hits of each piece
// go to a `Piece` (NameFindLines or PathFindLines) that makes its view lines
// on the thread that scans it, and `onPiece(piece)` is then called for the
// pieces in file order on this thread. Returning false ends the scan.
template <class Piece, class OnHit, class OnPiece>
void ScanForViewLines(const catalogue::KeyIndex& keys, const catalogue::ScanQuery& query, OnHit&& onHit,
                      OnPiece&& onPiece) {
  struct Sink : catalogue::PiecedSink {
    OnHit& hit;
    OnPiece& piece;
    Sink(OnHit& h, OnPiece& p) : hit(h), piece(p) {}
    catalogue::ScanCallback OneByOne() override {
      return [&on = hit](const catalogue::ScanHit& found) { return on(found); };
    }
    std::unique_ptr<catalogue::PieceHits> MakePiece() override { return std::make_unique<Piece>(); }
    bool TakePiece(catalogue::PieceHits& hits) override { return piece(static_cast<Piece&>(hits)); }
  } sink(onHit, onPiece);
  catalogue::ScanInto(catalogue::DataFileName, keys, query, sink);
}

}  // namespace rkmain::search
