// The view file's lines of the finds of a search, made on the thread that
// scans each piece of the data file, so that the program's own thread only
// numbers the finds and writes the pieces' lines out in file order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/scan_engine.h"

namespace rkmain::search {

// A file name search with a wildcard: every file found is a find, and its
// lines depend on nothing but the file and its volume.
class NameFindLines : public catalogue::PieceHits {
 public:
  bool Hit(const catalogue::ScanHit& hit) override;

  std::string bytes;  // the view lines of the piece's finds
  int finds = 0;

 private:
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
  // Appends the lines that begin a find of the volume `key` with its first
  // file (after Closing()) and makes it the find under way. The find's
  // number is to be written over the four blanks at the place returned.
  std::size_t Begin(std::string& out, const catalogue::KeyRecord& key, std::string_view path,
                    std::string_view name);

 private:
  void FirstColumn(std::string& out, std::string_view path, std::string_view name);
};

// The view lines of one piece of a path search. The files of the piece's
// first volume may continue a find of the pieces before, so they are only
// kept (`lead`), to be laid out in turn by the program's thread; from the
// piece's second volume on, the lines are laid out here (`body`), from
// columns as they stand after a find's first file, and every file of a
// volume begins or continues a find of the piece.
class PathFindLines : public catalogue::PieceHits {
 public:
  bool Hit(const catalogue::ScanHit& hit) override;

  // Calls `onFile(path, name)` for the files of the piece's first volume,
  // in order, until it returns false; false then.
  template <class OnFile>
  bool ForEachLeadFile(OnFile&& onFile) const {
    for (const LeadFile& file : lead_)
      if (!onFile(Text(file.path), Text(file.name))) return false;
    return true;
  }
  const catalogue::KeyRecord* leadKey() const { return leadKey_; }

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

 private:
  struct Span {
    std::uint32_t at, size;
  };
  struct LeadFile {
    Span path, name;
  };
  std::string_view Text(Span span) const { return std::string_view(leadTexts_).substr(span.at, span.size); }
  Span Keep(std::string_view text);

  const catalogue::KeyRecord* leadKey_ = nullptr;
  std::vector<LeadFile> lead_;
  std::string leadTexts_;
};

}  // namespace rkmain::search
