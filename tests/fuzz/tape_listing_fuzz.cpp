// Member names of any bytes, from an archive on a tape, through the tape
// program's listing into the catalogue: the listing and the messages are
// printable ASCII, the volume is catalogued, every real name belongs to a
// catalogued file, and for names of printable characters the real paths the
// catalogue keeps are exactly the archive's files.
#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/change/append.h"
#include "catalogue/change/create.h"
#include "catalogue/format/listing_reader.h"
#include "catalogue/change/real_names.h"
#include "catalogue/format/records.h"
#include "catalogue/store/file_names.h"
#include "tape/program.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

void WriteArchive(const std::string& path, const std::vector<std::string>& names) {
  archive* handle = archive_write_new();
  archive_write_set_format_pax(handle);
  if (archive_write_open_filename(handle, path.c_str()) != ARCHIVE_OK) std::abort();
  archive_entry* entry = archive_entry_new();
  for (const std::string& name : names) {
    archive_entry_clear(entry);
    archive_entry_copy_pathname(entry, name.c_str());
    archive_entry_set_mtime(entry, 800000000, 0);
    const bool folder = name.ends_with('/');
    archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, folder ? 0755 : 0644);
    archive_entry_set_size(entry, folder ? 0 : 1);
    if (archive_write_header(handle, entry) >= ARCHIVE_WARN && !folder) archive_write_data(handle, "x", 1);
  }
  archive_entry_free(entry);
  archive_write_close(handle);
  archive_write_free(handle);
}

bool Printable(std::string_view text, bool lineFeeds) {
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) continue;
    if (lineFeeds && (c == '\n' || c == '\r')) continue;
    return false;
  }
  return true;
}

// Names whose files the catalogue must show by their real paths exactly:
// printable, relative, without empty, "." or ".." parts or a "\\", no two
// the same and no file a folder of another. Folders (ending in "/") may be
// named too.
bool Plain(const std::vector<std::string>& names) {
  std::set<std::string> files;
  for (const std::string& entry : names) {
    const bool folder = entry.ends_with('/');
    const std::string name = folder ? entry.substr(0, entry.size() - 1) : entry;
    if (name.empty() || name.starts_with('/') || !Printable(name, false) ||
        name.find('\\') != std::string::npos)
      return false;
    if (!folder && !files.insert(name).second) return false;
    std::size_t start = 0;
    for (;;) {
      std::size_t slash = name.find('/', start);
      std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (part.empty() || part == "." || part == "..") return false;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }
  for (const std::string& entry : names)
    for (std::size_t slash = entry.find('/'); slash != std::string::npos; slash = entry.find('/', slash + 1))
      if (files.contains(entry.substr(0, slash))) return false;
  return true;
}

}  // namespace

// The input: member names separated by NUL (a name ending in "/" is a
// folder), at most 40 of them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::EnterScratchFolder();
  static const fs::path drive = fs::current_path() / "drive";
  static bool prepared = false;
  if (!prepared) {
    fs::create_directories(drive);
    ::setenv("RK_TAPE_DRIVE", drive.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (fs::current_path() / "config").c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    ::unsetenv("RK_TAPE_ID");
    ::unsetenv("RK_TAPE_REAL_NAMES");
    prepared = true;
  }
  fuzz::Input input(data, size);
  std::vector<std::string> names = input.Pieces('\0');
  if (names.size() > 40) names.resize(40);
  WriteArchive((drive / "VOL0001.TAR").string(), names);

  std::istringstream in;
  std::ostringstream out, err;
  const int status = tape::run({"search", "*.*", "/p/s/v=1"}, in, out, err);
  FUZZ_CHECK(Printable(out.str(), true));
  FUZZ_CHECK(Printable(err.str(), true));

  if (status != 0) return 0;

  for (const char* file : {catalogue::KeyFileName, catalogue::DataFileName, catalogue::RealNamesFileName})
    catalogue::RemoveIfPresent(file);
  catalogue::CreateKeyFile();
  catalogue::CreateDataFile();
  fuzz::WriteFile(platform::ListingFile, out.str());
  catalogue::ListingReader listing;
  const catalogue::ListingHead head = listing.ReadListingHead();
  FUZZ_CHECK(head.kind == catalogue::ListingHead::Kind::Status);
  FUZZ_CHECK(catalogue::ClassifyStatusLine(head.line, catalogue::CatalogueMode::WholeTape) ==
             catalogue::StatusKind::Listed);
  FUZZ_CHECK(listing.CheckVolumeLine("1").good);
  catalogue::AppendListedVolume(listing, "TAPE1", "1", {});

  std::set<std::string> shortPaths;
  std::vector<std::pair<std::string, std::string>> files;  // folder, name
  {
    catalogue::DataReader stored(catalogue::DataFileName);
    catalogue::DataRecord record;
    while (stored.Next(record)) {
      files.emplace_back(record.path, record.name);
      FUZZ_CHECK(shortPaths.insert(std::string(record.path) + std::string(record.name)).second);
    }
  }
  if (catalogue::FileExists(catalogue::RealNamesFileName)) {
    catalogue::ListReader lfn(catalogue::RealNamesFileName);
    lfn.ReadLine();
    while (!lfn.AtEnd()) {
      catalogue::ListLine line = lfn.ReadLine();
      line.ReadText();
      FUZZ_CHECK(shortPaths.contains(std::string(line.ReadText())));
      FUZZ_CHECK(catalogue::UnescapedName(line.ReadText()).starts_with('/'));
    }
  }
  if (!Plain(names)) return 0;
  catalogue::KeyReader keys(catalogue::KeyFileName);
  catalogue::KeyRecord key;
  FUZZ_CHECK(keys.Next(key));
  const catalogue::RealNameTable table = catalogue::RealNameTable::ForVolume(key.keyId);
  std::set<std::string> shown, expected;
  for (const auto& [folder, name] : files) {
    const std::string* real = table.Find(key.keyId, folder, name);
    shown.insert(real ? *real : catalogue::SlashPath(folder + name));
  }
  for (const std::string& name : names)
    if (!name.ends_with('/')) expected.insert("/" + name);
  FUZZ_CHECK(shown == expected);
  return 0;
}
