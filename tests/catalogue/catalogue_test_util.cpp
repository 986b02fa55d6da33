#include "tests/catalogue/catalogue_test_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "catalogue/change/append.h"
#include "catalogue/change/create.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/line_proof.h"
#include "catalogue/store/name_index.h"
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
  // The values are matched to Snapshot's fields by position, so two strings swapped here would
  // still compile. The last flag tells a missing real-names file from an empty one, since both
  // give an empty string.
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

namespace {

struct RecordLine {
  std::uint64_t start;
  std::string name;
};

// The record lines of the data file (every line after the header with three
// fields), as the record reader takes them apart.
std::vector<RecordLine> RecordLines() {
  const std::string bytes = ReadFile(catalogue::DataFileName);
  std::vector<RecordLine> lines;
  std::size_t at = bytes.find('\n');
  while (at != std::string::npos && at + 1 < bytes.size()) {
    const std::size_t start = at + 1;
    at = bytes.find('\n', start);
    std::string_view text(bytes.data() + start, (at == std::string::npos ? bytes.size() : at) - start);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    try {
      catalogue::ListLine line(text);
      line.ReadText();
      line.ReadText();
      lines.push_back({start, std::string(line.ReadText())});
    } catch (const catalogue::MissingField&) {
    }
  }
  return lines;
}

// The index of the data file a search would open, the record lines inside
// its segments, and how many lie outside them.
struct OpenedIndex {
  std::unique_ptr<catalogue::name_index::NameIndex> index;
  std::vector<RecordLine> lines;
  std::size_t outside = 0;
};
OpenedIndex OpenIndex() {
  OpenedIndex opened;
  const int fd = ::open(catalogue::DataFileName, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return opened;
  opened.index = catalogue::name_index::NameIndex::Open(catalogue::DataFileName, fd, st.st_size);
  ::close(fd);
  if (!opened.index) return opened;
  const auto segments = opened.index->Segments();
  for (RecordLine& line : RecordLines()) {
    const bool inside = std::any_of(segments.begin(), segments.end(), [&](const auto& s) {
      return s.from <= line.start && line.start < s.to;
    });
    if (inside)
      opened.lines.push_back(std::move(line));
    else
      ++opened.outside;
  }
  return opened;
}

}  // namespace

std::string NameIndexMisses() {
  const OpenedIndex opened = OpenIndex();
  if (!opened.index) return "";
  // The candidates of each prefix looked up once, sorted: a short prefix is
  // shared by many lines, and looking it up again for each would make a
  // large catalogue take quadratic time.
  std::map<std::string, std::vector<std::uint64_t>> byPrefix;
  for (const RecordLine& line : opened.lines) {
    std::vector<std::uint64_t> byKey;
    if (!opened.index->Candidates(line.name, byKey)) return "no lookup of " + line.name;
    if (std::find(byKey.begin(), byKey.end(), line.start) == byKey.end())
      return line.name + " at " + std::to_string(line.start) + " by its name";
    // By its whole name and by its first two bytes as a prefix.
    for (const std::string& prefix : {line.name, line.name.substr(0, 2)}) {
      auto [at, made] = byPrefix.try_emplace(prefix);
      if (made) {
        if (!opened.index->PrefixCandidates(prefix, 1 << 20, at->second)) return "no lookup of " + prefix + "*";
        std::sort(at->second.begin(), at->second.end());
      }
      if (!std::binary_search(at->second.begin(), at->second.end(), line.start))
        return line.name + " at " + std::to_string(line.start) + " by " + prefix + "*";
    }
  }
  return "";
}

bool NameIndexCovers() {
  const OpenedIndex opened = OpenIndex();
  return opened.index && opened.outside == 0 && NameIndexMisses().empty();
}

void RebuildNameIndex() {
  catalogue::name_index::RemoveNameIndex(catalogue::DataFileName);
  catalogue::name_index::Rebuild(catalogue::DataFileName, 0);
}

}  // namespace catalogue_test
