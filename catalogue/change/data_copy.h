// Copying the data file without some volumes, at the speed of the disk.
//
// The lines that stay are found by their shape and copied as byte ranges in
// the kernel: a line is copied unchanged exactly when it is what the record
// writer writes for its fields ('"' KeyId '","' path '","' name '"' CR LF,
// no other quote), which FindInLines (written_lines.h) with
// LineProof::Written proves for a window of many lines at once, telling in
// the same pass where the first line of another KeyId begins, so that a
// volume's run of records is kept or left out as one range. Any other line (a quote too many, a line feed
// without its carriage return, too few fields, a last line without a line
// end) is read by the field-by-field reader and written as the record writer
// writes its fields, so the bytes are those of a copy made field by field. A
// large file is scanned in pieces of whole lines by several threads, through
// the file pipeline the search drives too (catalogue/io/line_pieces.h), and
// each piece is copied as soon as it and the pieces before it are scanned;
// the write-out of what is copied is started as it goes, so the final sync
// finds little left. The texts of odd lines a piece holds are kept in memory
// only up to a small bound, beyond which the piece is scanned again by the
// writer, writing as it goes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/format/list_form.h"

namespace catalogue {

using KeyIdSet = std::set<std::string, std::less<>>;

// Where the bytes a copy kept went: the old file's bytes [oldFrom, oldTo)
// stand in the new file from newFrom on. A run of lines copied byte for
// byte is one piece, of the same length in both files. A line rewritten
// from its fields is a piece of its own, mapping the old line's start to
// the new line's start; its length in the new file may differ. What holds
// offsets of lines of the old file moves them through it, without reading
// the data again.
struct KeptBytes {
  std::uint64_t oldFrom = 0, oldTo = 0, newFrom = 0;
  bool operator==(const KeptBytes&) const = default;
};
// The pieces of a copy, sorted by oldFrom, none overlapping another. The
// header line is kept, so a map of a copy begins with a piece from 0.
using OffsetMap = std::vector<KeptBytes>;

// The offset in the new file of the line that starts at `oldLineStart` in the
// old one, or nothing when the copy left that line out. `oldLineStart` is
// the start of a line of the old file.
std::optional<std::uint64_t> MapOffset(const OffsetMap& map, std::uint64_t oldLineStart);

// Writes the header line of the data file `path` (copied whole, with CR LF
// added when it ends the file without a line end) and every data record
// whose KeyId is not in `deleted` to `out`, which must be a file writer
// opened with Mode::Create or Mode::New. Returns how many records were left
// out. When `kept` is given, it is set to where the kept bytes went (new
// offsets counted from the start of `out`). MissingField for a record line
// with fewer than three fields, EndOfFile for an empty file, FileError when
// a file cannot be read or written.
std::uint64_t CopyDataRecordsWithout(const std::string& path, const KeyIdSet& deleted, ListWriter& out,
                                     OffsetMap* kept = nullptr);

// The same for any file of three-field records keyed by KeyId (the data file,
// the real-name file): the records for whose KeyId `deleted` is true are
// left out. Large files are scanned by several threads, so `deleted` may
// be called from several at once.
using KeyIdTest = std::function<bool(std::string_view keyId)>;
std::uint64_t CopyRecordsWithout(const std::string& path, const KeyIdTest& deleted, ListWriter& out,
                                 OffsetMap* kept = nullptr);

}  // namespace catalogue
