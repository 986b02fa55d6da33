// The copy of a data file without some volumes against the copy made record
// by record with the field reader and writer: for any bytes, the same file,
// the same count of records left out, and the same error.
#include <string>
#include <typeinfo>

#include "catalogue/change/data_copy.h"
#include "catalogue/format/records.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Outcome {
  std::string bytes;
  std::uint64_t removed = 0;
  std::string error;  // the type of what was thrown
};

Outcome FieldByField(const std::string& path, const catalogue::KeyIdSet& deleted) {
  Outcome outcome;
  try {
    catalogue::DataReader in(path);
    catalogue::ListWriter out;
    out.Raw(in.headerRaw());
    if (in.headerRaw().empty() || in.headerRaw().back() != '\n') out.Raw("\r\n");
    catalogue::DataRecord r;
    while (in.Next(r)) {
      if (deleted.contains(r.keyId))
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
    outcome.removed = catalogue::CopyDataRecordsWithout(path, deleted, out);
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
  return 0;
}
