// Runs the print program on the fake machine over a large catalogue and
// times its two parts: building the print file of every volume of one tape
// with file names, against `cat` of the data file, and sending it in pages
// to the real printer (RK_PRINTER, a file here), against `cp` of the print
// file. The commands run in the same run, interleaved; medians of `runs`.
// Peak memory is shown after the run to show that it does not grow with the
// size of the tape (compare a run with more files).
//
//   bench_rk_pt [files on the tape] [volumes] [files of other tapes] [runs] [keep]
//
// With `keep`, a file name, the print file is copied there at the end, and
// what the printer was sent in the last run to `keep`.printed (to compare
// two builds).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "catalogue/format/records.h"
#include "catalogue/store/file_names.h"
#include "platform/fake/fake_machine.h"
#include "platform/terminal/host_services.h"
#include "rk_pt/rk_pt.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::PeakKilobytes;
using bench::Seconds;
using bench::TimeCommand;

// The scripted keys, with the moment each one is taken.
class TimedKeyboard : public platform::Keyboard {
 public:
  explicit TimedKeyboard(platform::Keyboard& keys) : keys_(keys) {}
  bool available() override { return keys_.available(); }
  std::string read() override {
    std::string key = keys_.read();
    taken.push_back(Clock::now());
    return key;
  }
  void waitAvailable() override { keys_.waitAvailable(); }
  std::vector<Clock::time_point> taken;

 private:
  platform::Keyboard& keys_;
};

class BenchMachine : public platform::fake::FakeMachine {
 public:
  BenchMachine() { config.values["RK_PRINTER"] = "printed.prn"; }
  platform::Printer& printer() override { return destination; }
  platform::Keyboard& keyboard() override { return timed; }
  platform::terminal::DestinationPrinter destination{config};
  TimedKeyboard timed{keys};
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
  const long otherFiles = argc > 3 ? std::atol(argv[3]) : 9000000;
  const int runs = argc > 4 ? std::atoi(argv[4]) : 5;
  const std::filesystem::path keep = argc > 5 ? std::filesystem::absolute(argv[5]) : std::filesystem::path();

  const auto folder = std::filesystem::temp_directory_path() / "rk-bench-rk_pt";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);
  WriteCatalogue(files, volumes, otherFiles);
  const long startKb = PeakKilobytes();

  std::vector<double> build, send, cat, cp;
  int status = 0;
  for (int run = 0; run < runs; ++run) {
    cat.push_back(TimeCommand("cat spooldb.dat > /dev/null"));
    std::filesystem::remove("printed.prn");
    BenchMachine machine;
    // BIG, all volumes, with names; print, keep the file, no other tape.
    machine.keys.type(
        "BIG\rA\rY"
        "Y"
        "N"
        "N");
    status = rk_pt::run(machine, {});
    // Keys 7 (names), 8 (print) and 9 (keep the file): the print file is
    // built between the first two, sent between the last two.
    const auto& t = machine.timed.taken;
    if (status != 0 || t.size() < 9) {
      std::printf("the print program ended with %d after %zu keys\n", status, t.size());
      return 1;
    }
    build.push_back(Seconds(t[7] - t[6]));
    send.push_back(Seconds(t[8] - t[7]));
    cp.push_back(TimeCommand("cp BIG.ALL copied.prn"));
  }

  const auto printFile = std::filesystem::file_size("BIG.ALL");
  std::printf("tape of %ld files in %d volumes (%ld files of other tapes), data file %.1f MB\n", files,
              volumes, otherFiles, std::filesystem::file_size(catalogue::DataFileName) / 1e6);
  std::printf("print file %.1f MB, printed %.1f MB (medians of %d runs)\n", printFile / 1e6,
              std::filesystem::file_size("printed.prn") / 1e6, runs);
  std::printf("  building the print file %.3f s, cat of the data %.3f s: ratio %.2f\n", Median(build),
              Median(cat), Median(build) / Median(cat));
  std::printf("  sending it to the printer %.3f s, cp of the print file %.3f s: ratio %.2f\n", Median(send),
              Median(cp), Median(send) / Median(cp));
  std::printf("peak memory %ld KB (%ld KB before the runs)\n", PeakKilobytes(), startKb);
  if (!keep.empty()) {
    const auto replace = std::filesystem::copy_options::overwrite_existing;
    std::filesystem::copy_file("BIG.ALL", keep, replace);
    std::filesystem::copy_file("printed.prn", keep.string() + ".printed", replace);
  }
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  std::filesystem::remove_all(folder);
  return status;
}
