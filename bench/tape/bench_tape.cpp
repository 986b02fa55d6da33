// Listing a volume of one million members: `tape search *.* /p/s/v=1` (the
// catalogue's call) against `tar -tvf` on the same archive, each run as a
// program with its output sent to /dev/null, best of a few runs.
//
//   bench_tape [MEMBERS] [RUNS]      default 1000000 members, 3 runs
//
// The archive is made with libarchive directly: 1000 folders of empty
// members, one in ten of them with a long name that needs an alias.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/archive_writer.h"
#include "bench/bench_support.h"

int main(int argc, char** argv) {
  const long members = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "bench-tape-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path drive = pattern;
  const fs::path volume = drive / "VOL0001.TAR";

  auto made = std::chrono::steady_clock::now();
  {
    bench::ArchiveWriter archive(volume.string());
    const long perFolder = 1000;
    char name[128];
    for (long i = 0; i < members; ++i) {
      if (i % perFolder == 0) {
        std::snprintf(name, sizeof name, "folder%04ld", i / perFolder);
        archive.Folder(name, 800000000 + i);
      }
      if (i % 10 == 0)
        std::snprintf(name, sizeof name, "folder%04ld/Quarterly report number %07ld.xls", i / perFolder, i);
      else
        std::snprintf(name, sizeof name, "folder%04ld/F%07ld.TXT", i / perFolder, i);
      archive.File(name, 800000000 + i);
    }
  }
  std::printf("archive: %ld members, %.0f MB, made in %.2f s\n", members,
              static_cast<double>(fs::file_size(volume)) / 1e6,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count());

  std::fflush(stdout);
  // The tape in the drive for the tape program; tar takes no notice of it.
  ::setenv("RK_TAPE_DRIVE", drive.c_str(), 1);
  double tapeBest = 1e9, tarBest = 1e9;
  for (int run = 0; run < runs; ++run) {
    tarBest = std::min(tarBest, bench::TimeProgram({"tar", "-tvf", volume.string()}));
    tapeBest = std::min(tapeBest, bench::TimeProgram({TAPE_BINARY, "search", "*.*", "/p/s/v=1"}));
  }
  std::printf("tar -tvf:                       %.3f s\n", tarBest);
  std::printf("tape search *.* /p/s/v=1:       %.3f s\n", tapeBest);
  std::printf("ratio tape / tar:               %.2f (goal: 1.00 or less)\n", tapeBest / tarBest);
  if (std::getenv("BENCH_TAPE_KEEP"))
    std::printf("kept %s\n", drive.c_str());
  else
    fs::remove_all(drive);
  return 0;
}
