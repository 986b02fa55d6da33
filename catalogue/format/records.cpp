/*
 * Reads and writes the key file and the data file line by line in list form, and counts up the key
 * ids. Both readers take the header line in their constructor, so that Next starts at the first
 * record, and decode it only when asked. The data reader also remembers the last full path, from
 * which records with the same-path mark get theirs. The writers put the fields out in the order in
 * which the readers take them.
 */
#include "catalogue/format/records.h"

#include <cstring>

#include "catalogue/format/written_lines.h"

namespace catalogue {

namespace {

// The line feed goes first, since only then is a carriage return before it the last byte. A line
// ended by LF alone, or by nothing, works too.
std::string_view WithoutLineEnd(std::string_view raw) {
  if (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  return raw;
}

void WriteLine(ListWriter& out, std::string_view text, const KeyCounter* counter) {
  out.Text(text);
  if (counter)
    for (std::int64_t digit : *counter) out.Number(digit);
  out.EndLine();
}

}  // namespace

// `raw` is a written line (ReadWrittenLine) ended by CR LF whose fields are
// those very bytes of it.
bool WrittenAsIs(std::string_view raw, std::string_view a, std::string_view b, std::string_view c) {
  if (raw.empty() || raw.back() != '\n') return false;
  WrittenFields f;
  if (!ReadWrittenLine(raw.substr(0, raw.size() - 1), f)) return false;
  // Compares position and length, not content: equal text stored elsewhere does not count, so the
  // fields passed in must be views into `raw` itself.
  auto same = [](std::string_view x, std::string_view y) { return x.data() == y.data() && x.size() == y.size(); };
  return same(f.keyId, a) && same(f.pathField, b) && same(f.name, c);
}

KeyCounter NextKeyCounter(const KeyCounter& counter) {
  // A digit that is no character code gives no KeyId; refusing it here also
  // keeps a header number near the limit of its type from overflowing.
  for (std::int64_t digit : counter)
    if (digit < 0 || digit > 255) throw platform::RuntimeError("key counter digit out of range");
  KeyCounter next = counter;
  // The last digit counts fastest, through every code from 48 ("0") to 122 ("z"), then falls back
  // to 48 and carries to the left: "0009" is followed by "000:", and "00zz" by "0100".
  if (next[3] != 122) {
    next[3] += 1;
  } else if (next[2] != 122) {
    next[2] += 1;
    next[3] = 48;
  } else if (next[1] != 122) {
    next[1] += 1;
    next[2] = next[3] = 48;
  } else {
    next[0] += 1;
    next[1] = next[2] = next[3] = 48;
  }
  return next;
}

std::string KeyIdOf(const KeyCounter& counter) {
  std::string id;
  for (std::int64_t digit : counter) {
    if (digit < 0 || digit > 255) throw platform::RuntimeError("key counter digit out of range");
    id += static_cast<char>(static_cast<unsigned char>(digit));
  }
  return id;
}

// ---------------------------------------------------------------- KeyReader

KeyReader::KeyReader(const std::string& path) : lines_(path) {
  lines_.Line();
  headerRaw_ = lines_.raw();
}

KeyReader::KeyReader(int fd, std::uint64_t length, const std::string& name) : lines_(fd, length, name) {
  lines_.Line();
  headerRaw_ = lines_.raw();
}

KeyHeader KeyReader::Header() const {
  ListLine line(WithoutLineEnd(headerRaw_));
  KeyHeader header;
  header.idText = line.ReadText();
  for (std::int64_t& digit : header.counter) digit = line.ReadNumber();
  return header;
}

bool KeyReader::Next(KeyRecord& record) {
  std::string_view text;
  if (!lines_.Next(text)) return false;
  ListLine line(text);
  record.keyId = line.ReadText();
  record.tapeId = line.ReadText();
  record.volume = line.ReadText();
  record.date = line.ReadText();
  record.time = line.ReadText();
  return true;
}

// ---------------------------------------------------------------- DataReader

DataReader::DataReader(const std::string& path) : lines_(path) {
  lines_.Line();
  headerRaw_ = lines_.raw();
}

DataReader::DataReader(int fd, std::uint64_t length, const std::string& name) : lines_(fd, length, name) {
  lines_.Line();
  headerRaw_ = lines_.raw();
}

std::string DataReader::HeaderText() const {
  ListLine line(WithoutLineEnd(headerRaw_));
  return std::string(line.ReadText());
}

bool DataReader::Next(DataRecord& record) {
  std::string_view text;
  if (!lines_.Next(text)) return false;
  ListLine line(text);
  record.keyId = line.ReadText();
  std::string_view pathField = line.ReadText();
  record.name = line.ReadText();
  record.samePath = pathField == SamePathMark;
  record.raw = lines_.raw();
  record.asWritten = WrittenAsIs(record.raw, record.keyId, pathField, record.name);
  // A full path replaces the remembered one and a mark leaves it: "\A", mark, "\B" read as "\A",
  // "\A", "\B". Records must therefore be read in file order.
  if (!record.samePath) lastFullPath_.assign(pathField);
  record.path = lastFullPath_;
  return true;
}

// ---------------------------------------------------------------- writing

void WriteKeyRecord(ListWriter& out, const KeyRecord& record) {
  out.Text(record.keyId)
      .Text(record.tapeId)
      .Text(record.volume)
      .Text(record.date)
      .Text(record.time)
      .EndLine();
}

// `pathField` goes out as given, a full path or SamePathMark. Reading resolves a mark against the
// nearest full path above it, so the order of the lines matters.
void WriteDataRecord(ListWriter& out, std::string_view keyId, std::string_view pathField,
                     std::string_view name) {
  out.Text(keyId).Text(pathField).Text(name).EndLine();
}

void WriteNewKeyHeader(ListWriter& out) { WriteLine(out, KeyFileIdText, &NewKeyCounter); }
void WriteNewDataHeader(ListWriter& out) { WriteLine(out, DataFileIdText, nullptr); }

}  // namespace catalogue
