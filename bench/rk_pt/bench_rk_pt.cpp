// Runs the print program on the fake machine over a large catalogue and
// times it: the print file of every volume of one tape with file names, and
// its printing in pages to a printer that only counts the bytes. Peak memory
// is shown after the run to show that it does not grow with the size of the
// tape (compare a run with more files).
//
//   bench_rk_pt [files on the tape] [volumes] [files of other tapes]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "catalogue/records.h"
#include "platform/fake/fake_machine.h"
#include "rk_pt/rk_pt.h"

namespace {

using bench::Clock;
using bench::PeakKilobytes;
using bench::Seconds;

class CountingPrinter : public platform::Printer {
 public:
  void open() override {}
  void write(const std::string& bytes) override { bytes_ += static_cast<long long>(bytes.size()); }
  void close() override {}
  long long bytes_ = 0;
};

class BenchMachine : public platform::fake::FakeMachine {
 public:
  platform::Printer& printer() override { return counting; }
  CountingPrinter counting;
};

// Volumes of tape BIG, with the files spread evenly, directories of nine
// files; then volumes of another tape, so that the data file holds more than
// the tape printed.
void WriteCatalogue(long files, int volumes, long otherFiles) {
  catalogue::ListWriter key(catalogue::KeyFileName, catalogue::ListWriter::Mode::Create);
  key.Text(catalogue::KeyFileIdText).Number(48).Number(48).Number(49).Number(48).EndLine();
  catalogue::ListWriter data(catalogue::DataFileName, catalogue::ListWriter::Mode::Create);
  data.Text(catalogue::DataFileIdText).EndLine();
  auto volume = [&](const std::string& keyId, const std::string& tape, int number, long count) {
    catalogue::WriteKeyRecord(key, {keyId, tape, std::to_string(number), "12-20-2026", "10:30:00"});
    for (long f = 0; f < count; ++f) {
      const long dir = f / 9;
      const std::string path =
          "\\USERS\\P" + std::to_string(dir / 40) + "\\D" + std::to_string(dir % 40) + "\\";
      catalogue::WriteDataRecord(data, keyId, f % 9 == 0 ? std::string_view(path) : catalogue::SamePathMark,
                                 "F" + std::to_string(f) + ".CPP");
    }
  };
  catalogue::KeyCounter counter = catalogue::NewKeyCounter;
  for (int v = 1; v <= volumes; ++v) {
    volume(catalogue::KeyIdOf(counter), "BIG", v, files / volumes);
    counter = catalogue::NextKeyCounter(counter);
  }
  if (otherFiles > 0) volume(catalogue::KeyIdOf(counter), "OTHER", 1, otherFiles);
  key.Close();
  data.Close();
}

}  // namespace

int main(int argc, char** argv) {
  const long files = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int volumes = argc > 2 ? std::atoi(argv[2]) : 4;
  const long otherFiles = argc > 3 ? std::atol(argv[3]) : 0;

  const auto folder = std::filesystem::temp_directory_path() / "rk-bench-rk_pt";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);
  WriteCatalogue(files, volumes, otherFiles);
  const long startKb = PeakKilobytes();

  BenchMachine machine;
  // BIG, all volumes, with names; print, keep the file, no other tape.
  machine.keys.type(
      "BIG\rA\rY"
      "Y"
      "N"
      "N");
  const auto start = Clock::now();
  const int status = rk_pt::run(machine, {});
  const double seconds = Seconds(Clock::now() - start);

  const auto printFile = std::filesystem::file_size("BIG.ALL");
  std::printf("tape of %ld files in %d volumes (%ld files of another tape), data file %.1f MB\n", files,
              volumes, otherFiles, std::filesystem::file_size(catalogue::DataFileName) / 1e6);
  std::printf("status %d; print file %.1f MB, printed %.1f MB: %.2f s\n", status, printFile / 1e6,
              machine.counting.bytes_ / 1e6, seconds);
  std::printf("peak memory %ld KB (%ld KB before the run)\n", PeakKilobytes(), startKb);
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  std::filesystem::remove_all(folder);
  return status;
}
