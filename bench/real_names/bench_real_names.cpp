// What real names cost, in the same run:
//
//   bench_real_names catalogue [DIR] [MEMBERS] [RUNS]
//     Cataloguing a volume of MEMBERS (default 1,000,000) files that all have
//     long names in deep folders, with the listing's real-name section and
//     without it (RK_TAPE_REAL_NAMES=0): rk_ac run whole (the tape program's
//     listing and the cataloguing) against `tar -tvf` of the same volume, and
//     the catalogue's part alone (reading the listing, appending the data and
//     real-name records). rk_ac runs with --batch, as without a terminal:
//     nothing waits for a key or a timer, so its timed waits are left out.
//
//   bench_real_names find [DIR] [RECORDS] [RUNS]
//     rk_find over a catalogue of RECORDS (default 10,000,000) data records,
//     every one with a real name in spooldb.lfn, against
//     `cat spooldb.key spooldb.dat spooldb.lfn > /dev/null`: a real name, the
//     same file by its 8.3 name, and a real folder.
//
// Each measure is run RUNS times (default 5), interleaved with its
// comparison, and the medians are compared. DIR is kept when given.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/archive_writer.h"
#include "bench/bench_support.h"
#include "catalogue/change/append.h"
#include "catalogue/change/create.h"
#include "catalogue/format/listing_reader.h"
#include "catalogue/change/real_names.h"
#include "catalogue/format/records.h"
#include "catalogue/store/file_names.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Median;
using bench::Seconds;
using bench::TimeCommand;

void FreshCatalogue(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path here = fs::current_path();
  fs::current_path(folder);
  catalogue::CreateKeyFile();
  catalogue::CreateDataFile();
  catalogue::CreateKeyBackupFile();
  catalogue::CreateDataBackupFile();
  fs::current_path(here);
}

// A volume of `members` files with long names, 1000 to a folder, two folder
// levels of long names above them.
void MakeVolume(const fs::path& path, long members) {
  bench::ArchiveWriter volume(path.string());
  char name[200];
  for (long i = 0; i < members; ++i) {
    std::snprintf(name, sizeof name, "Documents/Annual Reports %03ld/Quarter %ld/Quarterly Report %07ld.xlsx",
                  i / 100000, i / 1000 % 100, i);
    volume.File(name, 800000000 + i);
  }
}

int Catalogue(const fs::path& dir, long members, int runs) {
  const fs::path drive = dir / "tape";
  fs::create_directories(drive);
  auto made = Clock::now();
  MakeVolume(drive / "VOL0001.TAR", members);
  std::printf("volume: %ld files with long names, %.0f MB, made in %.1f s\n", members,
              static_cast<double>(fs::file_size(drive / "VOL0001.TAR")) / 1e6, Seconds(made));
  const std::string bin = fs::path(RK_AC_PROGRAM).parent_path().string();
  const std::string environment = "PATH='" + bin + "':\"$PATH\" RK_TAPE_DRIVE='" + drive.string() + "' ";

  // The listings, once each, for the catalogue's part alone.
  const fs::path withNames = dir / "with.lib", without = dir / "without.lib";
  TimeCommand(environment + "tape search '*.*' /p/s/v=1 > '" + withNames.string() + "'");
  TimeCommand(environment + "RK_TAPE_REAL_NAMES=0 tape search '*.*' /p/s/v=1 > '" + without.string() + "'");
  std::printf("listing: %.0f MB with the real-name section, %.0f MB without\n",
              static_cast<double>(fs::file_size(withNames)) / 1e6,
              static_cast<double>(fs::file_size(without)) / 1e6);

  auto appendOnly = [&](const fs::path& listing) {
    const fs::path folder = dir / "cat";
    FreshCatalogue(folder);
    fs::copy_file(listing, folder / platform::ListingFile, fs::copy_options::overwrite_existing);
    const fs::path here = fs::current_path();
    fs::current_path(folder);
    const auto start = Clock::now();
    catalogue::ListingReader reader;
    reader.ReadListingHead();
    reader.CheckVolumeLine("1");
    catalogue::AppendListedVolume(reader, "T1", "1");
    const double took = Seconds(start);
    fs::current_path(here);
    return took;
  };
  auto wholeRun = [&](bool names) {
    const fs::path folder = dir / "cat";
    FreshCatalogue(folder);
    return TimeCommand("cd '" + folder.string() + "' && " + environment +
                       (names ? "" : "RK_TAPE_REAL_NAMES=0 ") + "'" + RK_AC_PROGRAM +
                       "' --batch =1 /T1 2> /dev/null");
  };
  const std::string volume = (drive / "VOL0001.TAR").string();
  std::vector<double> appendWith, appendWithout, runWith, runWithout, tars;
  for (int run = 0; run < runs; ++run) {
    appendWithout.push_back(appendOnly(without));
    appendWith.push_back(appendOnly(withNames));
    tars.push_back(bench::TimeProgram({"tar", "-tvf", volume}));
    runWithout.push_back(wholeRun(false));
    runWith.push_back(wholeRun(true));
  }
  const double tar = Median(tars);
  std::printf("%d runs (medians)\n", runs);
  std::printf("  tar -tvf of the volume %.3f s\n", tar);
  std::printf("  rk_ac whole, without real names %.3f s, with %.3f s: ratio %.2f (goal 1.20 or less)\n",
              Median(runWithout), Median(runWith), Median(runWith) / Median(runWithout));
  std::printf("  rk_ac whole / tar -tvf: without real names %.2f, with %.2f (goal 0.50 or less)\n",
              Median(runWithout) / tar, Median(runWith) / tar);
  std::printf("  catalogue part, without          %.3f s, with %.3f s: ratio %.2f\n", Median(appendWithout),
              Median(appendWith), Median(appendWith) / Median(appendWithout));
  return 0;
}

int Find(const fs::path& dir, long records, int runs) {
  const fs::path folder = dir / "cat";
  if (!fs::exists(folder / catalogue::RealNamesFileName)) {
    FreshCatalogue(folder);
    const fs::path here = fs::current_path();
    fs::current_path(folder);
    auto made = Clock::now();
    const long perVolume = 1000000;
    char shortName[16], real[160];
    for (long first = 0; first < records; first += perVolume) {
      catalogue::VolumeAppender volume("T" + std::to_string(first / perVolume / 10),
                                       std::to_string(first / perVolume % 10 + 1), "12-20-2026", "10:30:00");
      const long last = std::min(records, first + perVolume);
      for (long i = first; i < last; ++i) {
        const long folderNumber = i / 1000 % 1000;
        std::snprintf(shortName, sizeof shortName, "QUA~%04ld.XLS", i % 1000 + 1);
        std::string path = "\\DOCUME~1\\ANNUAL~1\\QUART~" + std::to_string(folderNumber + 1) + "\\";
        volume.Add(shortName, path);
        std::snprintf(real, sizeof real, "/Documents/Annual Reports/Quarter %ld/Quarterly Report %07ld.xlsx",
                      folderNumber, i);
        volume.AddRealName(path + shortName, real);
      }
      volume.Commit();
    }
    fs::current_path(here);
    std::printf("catalogue of %ld records with real names made in %.1f s\n", records, Seconds(made));
  }
  auto mb = [&](const char* name) { return static_cast<double>(fs::file_size(folder / name)) / 1e6; };
  std::printf("spooldb.dat %.0f MB, spooldb.lfn %.0f MB\n", mb(catalogue::DataFileName),
              mb(catalogue::RealNamesFileName));
  const std::string f = folder.string();
  const std::string cat = "cd '" + f + "' && cat spooldb.key spooldb.dat spooldb.lfn > /dev/null";
  const std::string program = "'" + std::string(RK_FIND_PROGRAM) + "' -C '" + f + "' ";
  const std::string wanted = std::to_string(records / 2 + 7);
  const struct {
    const char* what;
    std::string args;
  } queries[] = {
      {"a real name ", "'quarterly report " + std::string(7 - wanted.size(), '0') + wanted + ".XLSX'"},
      {"an 8.3 name ", "'QUA~0008.XLS'"},
      {"a real path ", "-p '/documents/annual reports/quarter 7/' --no-subdirs"},
  };
  std::vector<double> cats;
  std::vector<std::vector<double>> times(std::size(queries));
  for (int run = 0; run < runs; ++run) {
    cats.push_back(TimeCommand(cat));
    for (std::size_t q = 0; q < std::size(queries); ++q)
      times[q].push_back(TimeCommand(program + queries[q].args + " > /dev/null", 1));
  }
  const double c = Median(cats);
  std::printf("%d runs (medians); cat of the key, data and real-name files %.3f s\n", runs, c);
  for (std::size_t q = 0; q < std::size(queries); ++q)
    std::printf("  rk_find %s %.3f s  ratio to cat %.2f (goal 1.50 or less)\n", queries[q].what,
                Median(times[q]), Median(times[q]) / c);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "catalogue" && mode != "find") {
    std::fprintf(stderr, "usage: bench_real_names catalogue|find [DIR] [COUNT] [RUNS]\n");
    return 2;
  }
  const std::string given = argc > 2 ? argv[2] : "";
  const std::string dir = bench::EnterScratchDirectory(given, "bench-real-names");
  if (dir.empty()) return 1;
  const long count = argc > 3 ? std::atol(argv[3]) : (mode == "find" ? 10000000 : 1000000);
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  const int status = mode == "find" ? Find(dir, count, runs) : Catalogue(dir, count, runs);
  if (given.empty()) fs::remove_all(dir);
  return status;
}
