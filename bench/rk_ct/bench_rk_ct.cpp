// Runs the catalogue program on the fake machine over a tape of large
// volumes and times it: first into a fresh catalogue, then once more for the
// same tape, which deletes the earlier entries (with the backups) before
// reading the volumes again. The time the stand-in tape program takes to
// write each listing is left out, so that the figures are the catalogue
// program's own. Peak memory is shown after each run to show that it does
// not grow with the size of a volume (compare a run with more files).
//
//   bench_rk_ct [files per volume] [volumes]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "catalogue/change/create.h"
#include "catalogue/format/records.h"
#include "catalogue/store/file_names.h"
#include "platform/fake/fake_machine.h"
#include "rk_ct/rk_ct.h"

namespace {

using bench::Clock;
using bench::PeakKilobytes;
using bench::Seconds;

std::string Pad(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// A listing as the tape program writes it: directories of nine files each,
// several levels deep. Written line by line, so that the benchmark's own
// memory stays small.
void WriteListing(const std::string& file, int volume, long files) {
  std::ofstream out(file, std::ios::binary);
  out << "Tape program\r\nWaiting for tape in drive...\r\nTape in drive\r\n\r\nSearching\r\n";
  out << Pad("Volume number:", 16) << volume << "\r\n";
  out << "Created    12-20-2026 at 10:30:00\r\nName  Size\r\n----  ----\r\n";
  for (long f = 0; f < files; ++f) {
    long dir = f / 9;
    std::string path =
        "\\USERS\\PROJECTS\\P" + std::to_string(dir / 40) + "\\SRC\\D" + std::to_string(dir % 40) + "\\";
    if (f % 9 == 0)
      out << Pad("D" + std::to_string(dir % 40), 19) << "<DIR> 12-20-2026 10:30  ..A " << path << "\r\n";
    out << Pad("F" + std::to_string(f) + ".CPP", 13) << "      12345 12-20-2026 10:30  ..A " << path
        << "\r\n";
  }
  out << Pad("", 34) << "Search complete.\r\n";
}

struct Run {
  double total = 0;
  double tapeProgram = 0;
};

// The listings are kept in files beside the catalogue and copied into
// tempfile.lib when a volume is asked for.
Run CatalogueTape(const std::vector<std::string>& listings, bool again) {
  platform::fake::FakeMachine machine;
  Run run;
  machine.programs.handler = [&](const std::vector<std::string>& argv, const std::string& out) {
    auto start = Clock::now();
    int volume = std::atoi(argv.at(3).c_str() + 7);
    if (volume >= 1 && volume <= static_cast<int>(listings.size())) {
      std::filesystem::copy_file(listings[static_cast<std::size_t>(volume - 1)], out,
                                 std::filesystem::copy_options::overwrite_existing);
    } else {
      std::ofstream(out, std::ios::binary | std::ios::trunc)
          << "Tape program\r\nWaiting for tape in drive...\r\nTape in drive\r\nTape holds " << listings.size()
          << " volumes. Volume not found.\r\n";
    }
    run.tapeProgram += Seconds(Clock::now() - start);
    return 0;
  };
  // Tape ID, no rename, all volumes; on a second run Y to the deletion and a
  // key after it; Y at the tape prompt; N (kept at the end of the tape).
  machine.keys.type(std::string("BENCH\rNA\r") + (again ? "Yk" : "") + "YN");
  auto start = Clock::now();
  int status = rk_ct::run(machine, {});
  run.total = Seconds(Clock::now() - start);
  if (status != 0) {
    std::fprintf(stderr, "the catalogue program ended with status %d\n", status);
    std::exit(1);
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const long files = argc > 1 ? std::atol(argv[1]) : 200000;
  const int volumes = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string dir = bench::EnterScratchDirectory("", "rk-bench-ct");
  if (dir.empty()) return 1;
  catalogue::CreateKeyFile();
  catalogue::CreateDataFile();
  catalogue::CreateKeyBackupFile();
  catalogue::CreateDataBackupFile();

  std::vector<std::string> listings;
  for (int v = 1; v <= volumes; ++v) {
    listings.push_back("listing-" + std::to_string(v) + ".txt");
    WriteListing(listings.back(), v, files);
  }
  const double records = static_cast<double>(files) * volumes;
  std::printf("tape of %d volumes of %ld files (%.0f records)\n", volumes, files, records);

  for (bool again : {false, true}) {
    Run run = CatalogueTape(listings, again);
    double own = run.total - run.tapeProgram;
    std::printf("%-32s %7.2f s  (%.0f records/s; tape program %.2f s)  data file %.1f MB  peak %ld KB\n",
                again ? "re-catalogue (delete + add):" : "catalogue into a fresh catalogue:", own,
                records / own, run.tapeProgram,
                static_cast<double>(std::filesystem::file_size(catalogue::DataFileName)) / 1e6,
                PeakKilobytes());
  }
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return 0;
}
