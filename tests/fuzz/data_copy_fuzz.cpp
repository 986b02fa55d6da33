// The copy of a data file without some volumes against the copy made record
// by record with the field reader and writer: for any bytes, the same file,
// the same count of records left out, and the same error; and the copy's
// offset map takes each record kept to where the record stands in the copy,
// and each record left out to nothing.
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "catalogue/change/data_copy.h"
#include "catalogue/format/records.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Outcome {
  std::string bytes;
  std::uint64_t removed = 0;
  std::string error;  // the type of what was thrown
  // Where each record's line starts in the file, and in the copy (nothing
  // for a record left out).
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> records;
  catalogue::OffsetMap map;
};

Outcome FieldByField(const std::string& path, const catalogue::KeyIdSet& deleted) {
  Outcome outcome;
  try {
    catalogue::DataReader in(path);
    catalogue::ListWriter out;
    out.Raw(in.headerRaw());
    if (in.headerRaw().empty() || in.headerRaw().back() != '\n') out.Raw("\r\n");
    catalogue::DataRecord r;
    std::uint64_t at = in.headerRaw().size();
    while (in.Next(r)) {
      const bool kept = !deleted.contains(r.keyId);
      outcome.records.emplace_back(at, kept ? std::optional<std::uint64_t>(out.str().size()) : std::nullopt);
      at += r.raw.size();
      if (!kept)
        ++outcome.removed;
      else if (r.asWritten)
        out.Raw(r.raw);
      else
        catalogue::WriteDataRecord(out, r.keyId, r.pathField(), r.name);
    }
    outcome.bytes = out.str();
  } catch (const platform::RuntimeError& e) {
    outcome = {};
    outcome.error = typeid(e).name();
  }
  return outcome;
}

Outcome Copied(const std::string& path, const catalogue::KeyIdSet& deleted) {
  Outcome outcome;
  try {
    catalogue::ListWriter out("copy.tmp", catalogue::ListWriter::Mode::Create);
    outcome.removed = catalogue::CopyDataRecordsWithout(path, deleted, out, &outcome.map);
    out.CloseUnsynced();
    outcome.bytes = fuzz::ReadFile("copy.tmp");
  } catch (const platform::RuntimeError& e) {
    outcome = {};
    outcome.error = typeid(e).name();
  }
  return outcome;
}

}  // namespace

// The input: a byte whose bits say which volumes go ("0001", "0002", the
// KeyId "A\"B" of an odd line, the empty KeyId), then the data file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::EnterScratchFolder();
  static fuzz::MemoryFile file;
  fuzz::Input input(data, size);
  const std::uint8_t which = input.Byte();
  catalogue::KeyIdSet deleted;
  const char* const keyIds[] = {"0001", "0002", "A\"B", ""};
  for (int bit = 0; bit < 4; ++bit)
    if (which & (1u << bit)) deleted.insert(keyIds[bit]);
  const std::string& path = file.Write(input.Rest());
  const Outcome slow = FieldByField(path, deleted);
  const Outcome fast = Copied(path, deleted);
  FUZZ_CHECK(fast.error == slow.error);
  FUZZ_CHECK(fast.removed == slow.removed);
  FUZZ_CHECK(fast.bytes == slow.bytes);
  if (fast.error.empty()) {
    FUZZ_CHECK(catalogue::MapOffset(fast.map, 0) == std::optional<std::uint64_t>(0));
    for (const auto& [oldAt, newAt] : slow.records) FUZZ_CHECK(catalogue::MapOffset(fast.map, oldAt) == newAt);
  }
  return 0;
}
