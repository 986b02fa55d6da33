// Recovery over any leftovers of a stopped change: any intent record, any
// work files, any key, data and real-name files. Recovery leaves no work
// file and no intent record, acts only on a complete intent, otherwise only
// cuts the data and real-name files back, and a second run finds nothing to
// do.
#include <string>
#include <vector>

#include "catalogue/store/commit.h"
#include "catalogue/format/records.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/recovery.h"
#include "tests/fuzz/fuzz_support.h"

// The input: a byte whose bits say which work files exist, then pieces
// separated by NUL: the intent record, the key file, the data file, the
// real-name file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::EnterScratchFolder();
  fuzz::Input input(data, size);
  const std::uint8_t works = input.Byte();
  const std::string intent(input.Piece('\0'));
  const std::string key(input.Piece('\0'));
  const std::string dat(input.Piece('\0'));
  const std::string names(input.Rest());

  for (const char* file : {catalogue::KeyFileName, catalogue::DataFileName, catalogue::RealNamesFileName,
                           catalogue::KeyBackupFileName, catalogue::DataBackupFileName})
    catalogue::RemoveIfPresent(file);
  fuzz::WriteFile(catalogue::IntentFileName, intent);
  fuzz::WriteFile(catalogue::KeyFileName, key);
  fuzz::WriteFile(catalogue::DataFileName, dat);
  fuzz::WriteFile(catalogue::RealNamesFileName, names);
  std::size_t bit = 0;
  for (const char* work : catalogue::WorkFileNames) {
    if (works & (1u << bit))
      fuzz::WriteFile(work, std::string("work file ") + work);
    else
      catalogue::RemoveIfPresent(work);
    ++bit;
  }

  const std::vector<catalogue::WorkRename> renames = catalogue::ReadIntent(catalogue::IntentFileName);
  for (const catalogue::WorkRename& r : renames) FUZZ_CHECK(!r.from.empty() && !r.to.empty());

  catalogue::RecoveryReport report;
  try {
    report = catalogue::Recover();
  } catch (const platform::RuntimeError&) {
    return 0;
  }
  FUZZ_CHECK(!report.skipped);
  FUZZ_CHECK(!catalogue::FileExists(catalogue::IntentFileName));
  for (const char* work : catalogue::WorkFileNames) FUZZ_CHECK(!catalogue::FileExists(work));
  if (!report.finishedChange) {
    FUZZ_CHECK(fuzz::ReadFile(catalogue::KeyFileName) == key);
    FUZZ_CHECK(dat.starts_with(fuzz::ReadFile(catalogue::DataFileName)));
    FUZZ_CHECK(names.starts_with(fuzz::ReadFile(catalogue::RealNamesFileName)));
    // Line 1 is never cut.
    FUZZ_CHECK(fuzz::ReadFile(catalogue::DataFileName).size() >= std::min(dat.size(), dat.find('\n') + 1));
  }
  const catalogue::RecoveryReport again = catalogue::Recover();
  FUZZ_CHECK(!again.finishedChange && !again.removedWork && !again.cutTail);
  return 0;
}
