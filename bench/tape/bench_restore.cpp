// Restoring a whole volume of many small files in nested folders:
// `tape RESTORE \ D:\ /O/P/S/V=1` run in-process, once with the target
// folders opened through openat2 and once walked one part at a time, against
// `tar -xf` of the same archive and `cp -r` of the tree it gives, each into
// a fresh folder, best of a few runs.
//
//   bench_restore [FILES] [RUNS]      default 100000 files, 3 runs
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench/archive_writer.h"
#include "bench/bench_support.h"
#include "tape/program.h"
#include "tape/target.h"

namespace {

namespace fs = std::filesystem;

double RunRestore(tape::ResolveWay way) {
  tape::SetResolveWay(way);
  std::istringstream in;
  std::ostringstream out, err;
  auto start = bench::Clock::now();
  int status = tape::run({"RESTORE", "\\", "D:\\", "/O/P/S/V=1"}, in, out, err);
  double seconds = bench::Seconds(start);
  if (status != 0) {
    std::fprintf(stderr, "tape RESTORE failed: %s\n", err.str().c_str());
    std::exit(1);
  }
  return seconds;
}

void Fresh(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
}

}  // namespace

int main(int argc, char** argv) {
  const long files = argc > 1 ? std::atol(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string dir = bench::EnterScratchDirectory("", "bench-restore");
  if (dir.empty()) return 1;
  const fs::path drive = fs::path(dir) / "drive", target = fs::path(dir) / "target";
  const fs::path volume = drive / "VOL0001.TAR";
  fs::create_directories(drive);

  // Folders four deep, 100 files in each, each file 200 bytes.
  {
    bench::ArchiveWriter archive(volume.string());
    const std::string contents(200, 'x');
    char name[160];
    for (long i = 0; i < files; ++i) {
      const long folder = i / 100;
      std::snprintf(name, sizeof name, "top%02ld/mid%02ld/low%02ld/leaf%04ld/file %07ld.dat",
                    folder / 1000 % 100, folder / 100 % 10, folder / 10 % 10, folder, i);
      archive.File(name, 800000000 + i, contents);
    }
  }
  std::printf("archive: %ld files, %.0f MB\n", files, bench::Megabytes(volume.c_str()));

  ::setenv("RK_TAPE_DRIVE", drive.c_str(), 1);
  ::setenv("RK_DRIVES", ("D=" + target.string()).c_str(), 1);
  const fs::path extracted = fs::path(dir) / "extracted", copied = fs::path(dir) / "copied";
  double tarBest = 1e9, cpBest = 1e9, openat2Best = 1e9, walkBest = 1e9;
  for (int run = 0; run < runs; ++run) {
    Fresh(extracted);
    tarBest =
        std::min(tarBest, bench::TimeProgram({"tar", "-xf", volume.string(), "-C", extracted.string()}));
    fs::remove_all(copied);
    cpBest = std::min(cpBest, bench::TimeProgram({"cp", "-r", extracted.string(), copied.string()}));
    Fresh(target);
    openat2Best = std::min(openat2Best, RunRestore(tape::ResolveWay::Automatic));
    Fresh(target);
    walkBest = std::min(walkBest, RunRestore(tape::ResolveWay::ComponentWalk));
  }
  tape::SetResolveWay(tape::ResolveWay::Automatic);
  std::printf("tar -xf:                          %.3f s\n", tarBest);
  std::printf("cp -r of the extracted tree:      %.3f s\n", cpBest);
  std::printf("tape RESTORE, %-19s %.3f s\n",
              tape::UsingOpenat2() ? "openat2:" : "openat2 (missing):", openat2Best);
  std::printf("tape RESTORE, walked part by part: %.3f s\n", walkBest);
  std::printf("ratio tape (openat2) / tar -xf:   %.2f\n", openat2Best / tarBest);
  std::printf("ratio tape (openat2) / cp -r:     %.2f\n", openat2Best / cpBest);
  std::printf("ratio tape (walked) / cp -r:      %.2f\n", walkBest / cpBest);
  fs::current_path("/");
  fs::remove_all(dir);
  return 0;
}
