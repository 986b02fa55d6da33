// Copying the data file without some volumes, at the speed of the disk.
//
// The lines that stay are found by their shape and copied as byte ranges in
// the kernel: a line is copied unchanged exactly when it is what the record
// writer writes for its fields ('"' KeyId '","' path '","' name '"' CR LF,
// no other quote), which FindInWrittenLines (written_lines.h) proves for a
// window of many lines at once, telling in the same pass where the first
// line of another KeyId begins, so that a volume's run of records is kept or
// left out as one range. Any other line (a quote too many, a line feed
// without its carriage return, too few fields, a last line without a line
// end) is read by the field-by-field reader and written as the record writer
// writes its fields, so the bytes are those of a copy made field by field. A
// large file is scanned in parts of whole lines by several threads, each part
// as large as those before it, and each part is copied as soon as it and the
// parts before it are scanned; the write-out of what is copied is started
// as it goes, so the final sync finds little left. The texts of odd lines a
// part holds are kept in memory only up to a small bound, beyond which one
// scanner goes on alone, writing as it goes.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "catalogue/format/list_form.h"

namespace catalogue {

using KeyIdSet = std::set<std::string, std::less<>>;

// Writes the header line of the data file `path` (copied whole, with CR LF
// added when it ends the file without a line end) and every data record
// whose KeyId is not in `deleted` to `out`, which must be a file writer
// opened with Mode::Create. Returns how many records were left out.
// MissingField for a record line with fewer than three fields, EndOfFile
// for an empty file, FileError when a file cannot be read or written.
std::uint64_t CopyDataRecordsWithout(const std::string& path, const KeyIdSet& deleted, ListWriter& out);

// The same for any file of three-field records keyed by KeyId (the data file,
// the real-name file): the records for whose KeyId `deleted` is true are
// left out. Large files are scanned by several threads, so `deleted` may
// be called from several at once.
using KeyIdTest = std::function<bool(std::string_view keyId)>;
std::uint64_t CopyRecordsWithout(const std::string& path, const KeyIdTest& deleted, ListWriter& out);

}  // namespace catalogue
