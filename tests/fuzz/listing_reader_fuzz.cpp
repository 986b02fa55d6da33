// The tape listing reader over any listing, driven as the catalogue
// programs drive it, into a fresh catalogue: a volume is either added with
// exactly the files the listing names, or the catalogue stays as it was.
#include <string>
#include <vector>

#include "catalogue/change/append.h"
#include "catalogue/change/create.h"
#include "catalogue/format/listing_reader.h"
#include "catalogue/change/real_names.h"
#include "catalogue/format/records.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/recovery.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Entry {
  std::string name;
  std::string path;
};

// The files of the listing as the reader gives them, read apart from any
// catalogue; false when the listing is refused.
bool ListedFiles(const std::string& volume, std::vector<Entry>& files) {
  try {
    // The first "Error" or "I" line, which the catalogue program shows when
    // a volume is not listed.
    if (std::optional<std::string> error = catalogue::ListingErrorScan(platform::ListingFile))
      FUZZ_CHECK(error->starts_with("Error") || error->starts_with("I"));
    catalogue::ListingReader listing(platform::ListingFile);
    catalogue::ListingHead head = listing.ReadListingHead();
    if (head.kind != catalogue::ListingHead::Kind::Status) return false;
    if (catalogue::ClassifyStatusLine(head.line, catalogue::CatalogueMode::WholeTape) !=
        catalogue::StatusKind::Listed)
      return false;
    if (!listing.CheckVolumeLine(volume).good) return false;
    listing.ReadCreationLine();
    for (;;) {
      catalogue::ListingEntry entry = listing.NextEntry();
      if (entry.kind == catalogue::ListingEntry::Kind::End) break;
      if (entry.kind == catalogue::ListingEntry::Kind::File)
        files.push_back({std::string(entry.name), std::string(entry.path)});
    }
    catalogue::RealNameLine name;
    while (listing.NextRealName(name)) {
      FUZZ_CHECK(!name.shortPath.empty() && !name.realPath.empty());
      // The escape carries every byte: what it stands for escapes back to
      // the same bytes when the text was written by the escape.
      std::string real = catalogue::UnescapedName(name.realPath);
      if (catalogue::EscapedName(real) == name.realPath)
        FUZZ_CHECK(catalogue::UnescapedName(catalogue::EscapedName(real)) == real);
    }
    return true;
  } catch (const platform::RuntimeError&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::EnterScratchFolder();
  fuzz::Input input(data, size);
  const std::string volume = std::to_string(1 + input.Byte() % 12);
  std::string_view listingBytes = input.Rest();
  for (const char* name : {catalogue::KeyFileName, catalogue::DataFileName, catalogue::RealNamesFileName,
                           catalogue::IntentFileName})
    catalogue::RemoveIfPresent(name);
  catalogue::CreateKeyFile();
  catalogue::CreateDataFile();
  const std::string keyBefore = fuzz::ReadFile(catalogue::KeyFileName);
  const std::string dataBefore = fuzz::ReadFile(catalogue::DataFileName);
  fuzz::WriteFile(platform::ListingFile, listingBytes);

  std::vector<Entry> files;
  const bool readable = ListedFiles(volume, files);

  bool added = false;
  try {
    catalogue::ListingReader listing(platform::ListingFile);
    catalogue::ListingHead head = listing.ReadListingHead();
    if (head.kind == catalogue::ListingHead::Kind::Status &&
        catalogue::ClassifyStatusLine(head.line, catalogue::CatalogueMode::WholeTape) ==
            catalogue::StatusKind::Listed &&
        listing.CheckVolumeLine(volume).good) {
      catalogue::AppendListedVolume(listing, "TAPE1", volume, {});
      added = true;
    }
  } catch (const platform::RuntimeError&) {
  }
  catalogue::Recover();

  if (!added) {
    FUZZ_CHECK(fuzz::ReadFile(catalogue::KeyFileName) == keyBefore);
    FUZZ_CHECK(fuzz::ReadFile(catalogue::DataFileName) == dataBefore);
    return 0;
  }
  FUZZ_CHECK(readable);
  catalogue::DataReader stored(catalogue::DataFileName);
  catalogue::DataRecord record;
  std::size_t i = 0;
  while (stored.Next(record)) {
    FUZZ_CHECK(i < files.size());
    FUZZ_CHECK(record.name == files[i].name && record.path == files[i].path);
    ++i;
  }
  FUZZ_CHECK(i == files.size());
  catalogue::KeyReader keys(catalogue::KeyFileName);
  catalogue::KeyRecord key;
  FUZZ_CHECK(keys.Next(key) && key.tapeId == "TAPE1" && key.volume == volume);
  FUZZ_CHECK(!keys.Next(key));
  catalogue::RealNameTable::ForVolume(key.keyId);
  return 0;
}
