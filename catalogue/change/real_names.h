// Real file names beside the catalogue: spooldb.lfn.
//
// The tape listing names every file by its DOS name, which the data file
// keeps. A file whose real path differs (a long name, lower case, blanks,
// accented letters, or a folder of such a name above it) is named again in
// the real-name section after the listing's end line; the catalogue keeps
// those names in spooldb.lfn, a list-form file beside the key and data files:
//
//   line 1, the header: one text field, RealNamesIdText;
//   then one record per such file, three text fields:
//     KeyId       the KeyId of the volume that holds the file;
//     short path  the file's directory path and file name as its data record
//                 has them, in one text ("\DOCUME~1\QUARTE~1.XLS");
//     real path   the real path and name, "/" between the parts, escaped as
//                 name_escape.h says ("/Documents/Quarterly Report 1.xlsx").
//
// The records of a volume follow the order of its data records. No
// SamePathMark is used, so every line stands on its own and the file can be
// scanned in pieces like the data file. A file without a record has no other
// name: every part of its path is a DOS name, or the volume was catalogued
// from a listing without the section.
//
// Readers take only records whose KeyId has a key record. The writers keep
// the file in step with the catalogue through its commits: an appended
// volume's records are appended and made durable before the key file's
// commit (a volume without other names leaves the file as it is, or does not
// make it); a deletion or a replacement rebuilds it in lfn.tmp without the
// removed volumes and without records whose KeyId has no key record, renamed
// into place in the same commit; recovery cuts the records of an append that
// never reached its commit.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "catalogue/format/list_form.h"
#include "catalogue/format/name_escape.h"
#include "catalogue/format/records.h"
#include "catalogue/store/file_names.h"

namespace catalogue {

class CommittedFile;

// Heads spooldb.lfn.
extern const std::string RealNamesIdText;

void WriteRealNamesHeader(ListWriter& out);
// The texts are ones CheckWritableText lets through: the caller checks them
// (once, where they come from).
void WriteRealNameRecord(ListWriter& out, std::string_view keyId, std::string_view shortPath,
                         std::string_view realPath);

// A path and name taken apart at the last "\" (short) or "/" (real): the
// directory with its last separator, and the name after it.
struct PathAndName {
  std::string_view folder;
  std::string_view name;
};
PathAndName SplitShortPath(std::string_view shortPath);
PathAndName SplitRealPath(std::string_view realPath);

// A DOS path with "/" in place of every "\".
std::string SlashPath(std::string_view dosPath);

// The real paths of some volumes' files, by KeyId and short path,
// unescaped; empty when spooldb.lfn is missing or has no records of them.
class RealNameTable {
 public:
  RealNameTable() = default;
  // The records whose KeyId `wanted` accepts.
  static RealNameTable Read(const std::function<bool(std::string_view keyId)>& wanted,
                            const std::string& path = RealNamesFileName);
  // The same from the real-name file of a committed view; empty when the
  // view has none.
  static RealNameTable Read(const std::function<bool(std::string_view keyId)>& wanted,
                            const CommittedFile& file);
  static RealNameTable ForVolume(std::string_view keyId, const std::string& path = RealNamesFileName);
  // The real path and name of the file of that volume in `folder` named
  // `name`, or nullptr.
  const std::string* Find(std::string_view keyId, std::string_view folder, std::string_view name) const;
  bool empty() const { return byShortPath_.empty(); }

 private:
  static RealNameTable ReadLines(const std::function<bool(std::string_view keyId)>& wanted, LineReader&& lines);
  std::unordered_map<std::string, std::string> byShortPath_;
};

}  // namespace catalogue
