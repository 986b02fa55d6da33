// The catalogue files and their records.
//
// spooldb.key: a header line (KeyFileIdText and the four KeyCounter digits),
// then one key record per catalogued volume: KeyId, Tape ID, volume number,
// volume date, volume time, five text fields.
// spooldb.dat: a header line (DataFileIdText), then one data record per
// catalogued file: KeyId, directory path or SamePathMark, file name, three
// text fields. A path field that is exactly the SamePathMark stands for the
// path of the record before it; the first record of every volume carries a
// full path, so the rule never reaches across volumes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/format/list_form.h"

namespace catalogue {

// The one notice text shared by both identification texts.
inline constexpr char NoticeText[] = "Catalogue of backup tapes";
// Heads spooldb.key; never compared.
inline const std::string KeyFileIdText = std::string("Reelkeep V 1.3 ") + NoticeText;
// Heads spooldb.dat; the main program compares it exactly.
inline const std::string DataFileIdText = std::string("Reelkeep V1.3 ") + NoticeText;

// The single lines a fresh backup file holds.
inline constexpr char KeyBackupInitText[] = "Initialization of Key backup file.";
inline constexpr char DataBackupInitText[] = "Initialization of Data backup file.";

// The path field that means "the same path as the record before".
inline constexpr char SamePathMarkChar = '\x18';
inline constexpr std::string_view SamePathMark{"\x18", 1};

// The four KeyCounter digits, digit 1 (most significant) first.
using KeyCounter = std::array<std::int64_t, 4>;

inline constexpr KeyCounter NewKeyCounter{48, 48, 48, 48};

// The odometer over the codes 48 to 122, digit 4 turning fastest. Digit 1 is
// not bounded: after 122,122,122,122 comes 123,48,48,48. RuntimeError for a
// digit that is not a character code (outside 0 to 255), as a key file of
// any numbers may hold.
KeyCounter NextKeyCounter(const KeyCounter& counter);
// The KeyId whose four characters have the codes of the digits; RuntimeError
// for a digit that is not a character code (outside 0 to 255).
std::string KeyIdOf(const KeyCounter& counter);

struct KeyHeader {
  std::string idText;
  KeyCounter counter{};
};

struct KeyRecord {
  std::string keyId;
  std::string tapeId;
  std::string volume;
  std::string date;
  std::string time;
};

// Reads spooldb.key (or a file of its layout): the header line, then the key
// records one by one.
class KeyReader {
 public:
  explicit KeyReader(const std::string& path);
  // The committed bytes of a file of a view (committed_view.h).
  // Reads an open descriptor of `length` bytes, `name` naming it in errors.
  KeyReader(int fd, std::uint64_t length, const std::string& name);
  // Line 1 as it stands in the file, line end included.
  std::string_view headerRaw() const { return headerRaw_; }
  // Line 1 taken as KeyFileIdText and four numbers.
  KeyHeader Header() const;
  // The next key record; false at the end of the file. MissingField for a
  // line with fewer than five fields.
  bool Next(KeyRecord& record);

 private:
  LineReader lines_;
  std::string headerRaw_;
};

// One data record as read. The views are valid until the next read.
struct DataRecord {
  std::string_view keyId;
  std::string_view path;  // the directory path, the SamePathMark resolved
  std::string_view name;
  bool samePath = false;  // the path field was the SamePathMark
  // The line as it stands in the file, line end included, and whether it is
  // exactly what WriteDataRecord writes for these fields: then copying the
  // line is copying the fields.
  std::string_view raw;
  bool asWritten = false;
  // The path field as stored: the SamePathMark or the path.
  std::string_view pathField() const { return samePath ? SamePathMark : path; }
};

// Reads spooldb.dat (or a file of its layout): the header line, then the
// data records one by one, keeping the last full path for the SamePathMark.
class DataReader {
 public:
  explicit DataReader(const std::string& path);
  DataReader(int fd, std::uint64_t length, const std::string& name);
  std::string_view headerRaw() const { return headerRaw_; }
  // The identification text of line 1.
  std::string HeaderText() const;
  // The next data record; false at the end of the file. MissingField for a
  // line with fewer than three fields.
  bool Next(DataRecord& record);

 private:
  LineReader lines_;
  std::string headerRaw_;
  std::string lastFullPath_;
};

// True when `raw` (a line with its line end) is exactly what WriteDataRecord
// writes for the fields a, b and c read from it, so that copying the line is
// copying the fields.
bool WrittenAsIs(std::string_view raw, std::string_view a, std::string_view b, std::string_view c);

// Writes one key record or one data record as a line.
void WriteKeyRecord(ListWriter& out, const KeyRecord& record);
void WriteDataRecord(ListWriter& out, std::string_view keyId, std::string_view pathField,
                     std::string_view name);

// The header line of a new key file (KeyFileIdText and the counter
// 48,48,48,48) and of a new data file (DataFileIdText).
void WriteNewKeyHeader(ListWriter& out);
void WriteNewDataHeader(ListWriter& out);

}  // namespace catalogue
