// The key and data file readers over any bytes, and the KeyCounter of any
// key file header.
#include <string>

#include "catalogue/change/real_names.h"
#include "catalogue/format/records.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void KeyFile(const std::string& path) {
  try {
    catalogue::KeyReader keys(path);
    try {
      catalogue::KeyHeader header = keys.Header();
      // The counter a header holds is handed on and turned into a KeyId;
      // both refuse what they cannot take rather than go wrong.
      catalogue::KeyCounter next = catalogue::NextKeyCounter(header.counter);
      catalogue::KeyIdOf(next);
    } catch (const platform::RuntimeError&) {
    }
    catalogue::KeyRecord record;
    while (keys.Next(record)) {
    }
  } catch (const platform::RuntimeError&) {
  }
}

void DataFile(const std::string& path) {
  try {
    catalogue::DataReader data(path);
    data.HeaderText();
    catalogue::DataRecord record;
    std::string lastPath;
    while (data.Next(record)) {
      if (!record.samePath) lastPath = record.path;
      FUZZ_CHECK(record.path == lastPath);
      catalogue::ListWriter again;
      bool writable = catalogue::IsWritableText(record.keyId) &&
                      catalogue::IsWritableText(record.pathField()) && catalogue::IsWritableText(record.name);
      if (writable) catalogue::WriteDataRecord(again, record.keyId, record.pathField(), record.name);
      // A line marked as written as is must be what the writer writes.
      if (record.asWritten) FUZZ_CHECK(writable && again.str() == record.raw);
    }
  } catch (const platform::RuntimeError&) {
  }
}

// spooldb.lfn of any bytes, and the splitting of the paths it holds.
void RealNames(const std::string& path) {
  try {
    catalogue::RealNameTable::Read([](std::string_view) { return true; }, path);
  } catch (const platform::RuntimeError&) {
  }
  try {
    catalogue::LineReader lines(path, 64);
    std::string_view line;
    while (lines.Next(line)) {
      for (catalogue::PathAndName split : {catalogue::SplitShortPath(line), catalogue::SplitRealPath(line)}) {
        FUZZ_CHECK(split.folder.size() + split.name.size() == line.size());
      }
    }
  } catch (const platform::RuntimeError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::MemoryFile file;
  const std::string& path = file.Write(std::string_view(reinterpret_cast<const char*>(data), size));
  KeyFile(path);
  DataFile(path);
  RealNames(path);
  return 0;
}
