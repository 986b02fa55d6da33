// Readers beside a writer at work. A child process appends volumes (every
// fourth of them larger than one write of the data file), replaces them and
// deletes them, without end; meanwhile this process reads the catalogue over
// and over, in turn with the scan engine and with rk_find. Every reader run
// must see the catalogue of one commit, whole: each volume with exactly its
// files, no error. The number of runs is RK_CONCURRENT_RUNS (a few hundred
// by default, so that the suite stays quick; a longer run by hand is the
// real measure).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <variant>

#include "catalogue/change/append.h"
#include "catalogue/change/create.h"
#include "catalogue/store/committed_view.h"
#include "catalogue/change/delete.h"
#include "catalogue/format/records.h"
#include "catalogue/scan/scan_engine.h"
#include "catalogue/store/file_names.h"
#include "rk_find/find.h"
#include "tests/support/scratch.h"

namespace {

constexpr char Tape[] = "W";

// How many files the volume of that number has.
int FilesOf(int volume) { return volume % 4 == 0 ? 80000 : 200 + volume % 7 * 100; }

void WriteVolume(int volume, const catalogue::KeyIdSet& replaced) {
  catalogue::VolumeAppender v(Tape, std::to_string(volume), "01-02-2027", "03:04:05", replaced);
  for (int i = 0; i < FilesOf(volume); ++i)
    v.Add("F" + std::to_string(i) + ".TXT", "\\D" + std::to_string(i / 50) + "\\");
  v.Commit();
}

// Appends, replaces and deletes volumes until it is killed.
[[noreturn]] void Writer() {
  int next = 1;
  for (unsigned round = 0;; ++round) {
    const std::vector<std::string> ids =
        catalogue::SelectedKeyIds(catalogue::VolumeSelection::Tape(Tape));
    if (round % 3 == 0 || ids.size() < 3) {
      WriteVolume(next++, {});
    } else if (round % 3 == 1) {
      const int volume = next - 1 - static_cast<int>(round % std::min<std::size_t>(ids.size(), 4));
      const std::vector<std::string> same =
          catalogue::SelectedKeyIds(catalogue::VolumeSelection::TapeVolume(Tape, std::to_string(volume)));
      WriteVolume(volume, catalogue::KeyIdSet(same.begin(), same.end()));
    } else if (ids.size() > 6) {
      catalogue::DeleteVolumes(catalogue::VolumeSelection::KeyIds({ids.front()}));
    }
  }
}

// Whether each volume of the tape has exactly its files, by the count of
// files found per volume number; `volumes` lists the volumes of the key
// file (every one of them must have its files).
std::string Inconsistency(const std::map<std::string, int>& found, const std::vector<std::string>& volumes) {
  for (const std::string& v : volumes)
    if (!found.contains(v)) return "volume " + v + " without its files";
  for (const auto& [volume, count] : found)
    if (count != FilesOf(std::stoi(volume)))
      return "volume " + volume + " with " + std::to_string(count) + " files";
  return "";
}

std::string ScanEngineRun() {
  const catalogue::KeyIndex keys(catalogue::CommittedView::Open());
  std::map<std::string, int> found;
  // Every line is read, the last one included.
  catalogue::Scan(catalogue::DataFileName, keys, catalogue::ScanQuery(), [&](const catalogue::ScanHit& hit) {
    ++found[hit.key->volume];
    return true;
  });
  std::vector<std::string> volumes;
  for (const auto& record : keys.records())
    if (record->tapeId == Tape) volumes.push_back(record->volume);
  return Inconsistency(found, volumes);
}

// rk_find run with `args`: the files it lists by volume number, or the
// status and message of a run that found nothing or failed.
std::variant<std::map<std::string, int>, std::string> ListedByVolume(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = rk_find::Run(args, out, err, std::nullopt);
  if (status != rk_find::Found) return "status " + std::to_string(status) + ": " + err.str();
  std::map<std::string, int> found;
  std::istringstream lines(out.str());
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t tab = line.find('\t');
    ++found[line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1)];
  }
  return found;
}

// One file of every volume by its name, through the name index the writer
// keeps up: each volume of the key file has it once, and no other volume.
std::string ByNameRun() {
  const catalogue::KeyIndex keys(catalogue::CommittedView::Open());
  std::map<std::string, int> found;
  catalogue::Scan(catalogue::DataFileName, keys, catalogue::ScanQuery::ExactName("F7.TXT"),
                  [&](const catalogue::ScanHit& hit) {
                    ++found[hit.key->volume];
                    return true;
                  });
  const auto listed = ListedByVolume({"f7.txt"});
  if (const auto* failed = std::get_if<std::string>(&listed)) return *failed;
  for (const auto& record : keys.records())
    if (record->tapeId == Tape && found[record->volume] != 1)
      return "volume " + record->volume + " with " + std::to_string(found[record->volume]) + " finds by name";
  if (found.size() != keys.records().size()) return "finds by name of volumes the key file lacks";
  for (const auto& [volume, count] : std::get<0>(listed))
    if (count != 1) return "rk_find: volume " + volume + " with " + std::to_string(count) + " finds by name";
  return "";
}

std::string RkFindRun() {
  const auto listed = ListedByVolume({"-p", "\\"});
  if (const auto* failed = std::get_if<std::string>(&listed)) return *failed;
  return Inconsistency(std::get<0>(listed), {});
}

TEST(ConcurrentReaders, SeeOneCommittedStateWhileAWriterAppendsReplacesAndDeletes) {
  testing_support::ScratchDir scratch;
  catalogue::CreateKeyFile();
  catalogue::CreateDataFile();
  catalogue::CreateKeyBackupFile();
  catalogue::CreateDataBackupFile();
  for (int v = 1; v <= 3; ++v) WriteVolume(1000 + v, {});
  const char* setting = std::getenv("RK_CONCURRENT_RUNS");
  const int runs = setting ? std::atoi(setting) : 400;

  std::fflush(nullptr);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    try {
      Writer();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "writer: %s\n", e.what());
      _exit(3);
    }
  }
  std::map<std::string, int> faults;
  for (int run = 0; run < runs; ++run) {
    std::string fault;
    try {
      fault = run % 3 == 1 ? RkFindRun() : run % 3 == 2 ? ByNameRun() : ScanEngineRun();
    } catch (const std::exception& e) {
      fault = std::string("error: ") + e.what();
    }
    if (!fault.empty()) ++faults[(run % 3 == 1 ? "rk_find: " : run % 3 == 2 ? "by name: " : "scan: ") + fault];
  }
  int status = 0;
  const bool writing = waitpid(writer, &status, WNOHANG) == 0;
  ::kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  EXPECT_TRUE(writing) << "the writer stopped early, status " << status;
  std::printf("%d reader runs beside the writer, %zu kinds of fault\n", runs, faults.size());
  for (const auto& [fault, count] : faults) ADD_FAILURE() << count << " runs: " << fault;
}

}  // namespace
