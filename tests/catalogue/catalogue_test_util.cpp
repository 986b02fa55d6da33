#include "tests/catalogue/catalogue_test_util.h"

#include <sys/stat.h>

#include "catalogue/change/append.h"
#include "catalogue/change/create.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/line_proof.h"
#include "catalogue/format/records.h"

namespace catalogue_test {

using testing_support::Exists;
using testing_support::ReadFile;

void MakeFreshCatalogue() {
  catalogue::CreateKeyFile();
  catalogue::CreateDataFile();
  catalogue::CreateKeyBackupFile();
  catalogue::CreateDataBackupFile();
}

std::string AddVolume(const std::string& tapeId, const std::string& volume, const std::vector<File>& files,
                      const std::string& date, const std::string& time) {
  catalogue::VolumeAppender appender(tapeId, volume, date, time);
  for (const auto& [name, path] : files) appender.Add(name, path);
  appender.Commit();
  return appender.keyId();
}

Snapshot TakeSnapshot() {
  return {ReadFile(catalogue::KeyFileName),
          ReadFile(catalogue::DataFileName),
          ReadFile(catalogue::KeyBackupFileName),
          ReadFile(catalogue::DataBackupFileName),
          Exists(catalogue::RealNamesFileName) ? ReadFile(catalogue::RealNamesFileName) : std::string(),
          Exists(catalogue::KeyWorkFileName),
          Exists(catalogue::DataWorkFileName),
          Exists(catalogue::RealNamesFileName)};
}

bool ProofKept(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && catalogue::ProofHolds(path, catalogue::FileVersion::Of(st));
}

}  // namespace catalogue_test
