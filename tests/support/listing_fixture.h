// Test fixtures for the catalogue programs: catalogue file lines as the
// programs write them, and tape listing lines in the columns the listing
// reader takes them from.
#pragma once

#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace testing_support {

inline std::string Pad(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// --- Catalogue file lines ---------------------------------------------------

inline const std::string DataHeader = "\"Reelkeep V1.3 Catalogue of backup tapes\"\r\n";
inline const std::string Mark = "\x18";
inline const std::string Date = "12-20-2026";
inline const std::string Time = "10:30:00";

inline std::string KeyHeader(int d1, int d2, int d3, int d4) {
  return "\"Reelkeep V 1.3 Catalogue of backup tapes\"," + std::to_string(d1) + "," + std::to_string(d2) +
         "," + std::to_string(d3) + "," + std::to_string(d4) + "\r\n";
}

inline std::string KeyLine(const std::string& keyId, const std::string& tape, const std::string& volume,
                           const std::string& date = Date, const std::string& time = Time) {
  return "\"" + keyId + "\",\"" + tape + "\",\"" + volume + "\",\"" + date + "\",\"" + time + "\"\r\n";
}

inline std::string DataLine(const std::string& keyId, const std::string& path, const std::string& name) {
  return "\"" + keyId + "\",\"" + path + "\",\"" + name + "\"\r\n";
}

// All catalogue files at once, for comparing whole states.
struct CatalogueFiles {
  std::string key, dat, kbk, dbk;
  bool keyTmp, datTmp;
  bool operator==(const CatalogueFiles&) const = default;
};
inline CatalogueFiles Catalogue() {
  return {ReadFile("spooldb.key"), ReadFile("spooldb.dat"), ReadFile("spooldb.kbk"),
          ReadFile("spooldb.dbk"), Exists("key.tmp"),       Exists("dat.tmp")};
}

// --- Listing lines ----------------------------------------------------------

struct Entry {
  std::string name;
  std::string path;  // empty for a directory
};
inline Entry File(const std::string& name, const std::string& path) { return {name, path}; }
inline Entry Dir(const std::string& name) { return {name, ""}; }

// A file line (name in columns 1-12, the path from its "\" to the end) or a
// directory line ("<DIR>" in columns 20-24).
inline std::string EntryLine(const Entry& e) {
  if (e.path.empty()) return Pad(e.name, 13) + "      <DIR>  12-20-2026 10:30  ..A \\" + e.name + "\\";
  return Pad(e.name, 13) + "       1234  12-20-2026 10:30  ..A " + e.path;
}
// "Search" in columns 35-40.
inline const std::string EndLine = Pad("", 34) + "Search complete.";
// The volume number from column 17.
inline std::string VolumeLine(const std::string& volume) { return Pad("Volume number:", 16) + volume; }

inline std::string Lines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const auto& l : lines) bytes += l + "\r\n";
  return bytes;
}

}  // namespace testing_support
