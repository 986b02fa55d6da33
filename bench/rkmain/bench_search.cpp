// Times one search of the main program over a catalogue, from the ENTER that
// starts it to the first screen that waits for a key after it (the listing,
// the view or the question that follows), on the fake machine with a
// scripted keyboard. In the same run it times `cat spooldb.dat > /dev/null`
// and, when ripgrep is installed, `rg -c` of the text a find line holds, and
// prints the ratios: each command runs `runs` times, interleaved, and the
// medians are compared.
//
//   bench_search DIR generate RECORDS
//       writes a catalogue of RECORDS data records into DIR: 5,000 volumes
//       on 50 tapes, paths up to four levels, 25 files to a directory
//   bench_search DIR name PATTERN [runs]
//       a file name search (an exact name or a wildcard)
//   bench_search DIR path PATH yes|no [runs]
//       a path search, with or without subdirectories
//
// With BENCH_PROFILE=1 (or all) it runs only the search, with one thread (or
// on all cores), `runs` times, for a profiler.
//
// With BENCH_SCAN_LEVEL set to plain, avx2 or avx512, the scan uses at most
// those vector instructions, so that the levels can be compared on one
// machine.
//
// How fast `cat` reads the data file depends on how its pages came into the
// page cache: a catalogue built by appending volume after volume sits there
// in small pieces, and `cat` of it is two to three times slower than of the
// same file read back from the disk. With BENCH_READ_BACK=1 the file's pages
// are dropped and read back once before the runs, so that it is measured as
// after a restart.
//
// Each search is also timed just after a volume of 100 files is appended
// (tape BENCH, folder \BENCH\), which stays in the catalogue.
//
// Examples: bench_search /tmp/cat10m name BUDGET.WK1;
// bench_search /tmp/cat10m name '*.TXT'; bench_search /tmp/cat10m path
// '\USERS\USER3\' yes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/rkmain/screen_search.h"
#include "catalogue/change/append.h"
#include "catalogue/change/create.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/line_proof.h"
#include "catalogue/format/list_form.h"
#include "catalogue/format/records.h"
#include "catalogue/format/written_lines.h"

namespace {

using bench::Clock;
using bench::ScreenSearch;
using bench::Median;
using bench::Megabytes;
using bench::PeakKilobytes;
using bench::Seconds;
using bench::TimeCommand;

constexpr int Volumes = 5000;
constexpr int Tapes = 50;
constexpr int FilesPerDirectory = 25;

// A name unique to the whole catalogue: a three-letter stem that says what
// the file is, five base-36 digits of its number, and an extension drawn from
// a mix in which about one file in five is a .TXT.
std::string UniqueName(std::uint64_t number) {
  static const char* const stems[] = {"RPT", "DOC", "SRC", "IMG", "LOG", "MEM", "INV", "LTR"};
  static const char* const exts[] = {".TXT", ".DOC", ".CPP", ".H",   ".TXT", ".OBJ", ".EXE",
                                     ".DLL", ".TXT", ".BAK", ".WK1", ".DBF", ".TXT", ".INI",
                                     ".HLP", ".PCX", ".ZIP", ".LST", ".MAP", ".ASM"};
  std::string digits;
  for (std::uint64_t rest = number; digits.size() < 5; rest /= 36)
    digits.insert(digits.begin(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[rest % 36]);
  return stems[(number * 7) % 8] + digits + exts[(number * 13) % 20];
}

// One volume as a working disk of the time: the boot files and \DOS\ (the
// same names on every volume), then one user's projects in directories of
// 25 files up to four levels deep; every twentieth volume also has the
// user's BUDGET.WK1, so that an exact search finds a few.
void AddVolume(int volume, std::uint64_t files) {
  catalogue::VolumeAppender appender("TAPE" + std::to_string(volume % Tapes + 1),
                                     std::to_string(volume / Tapes + 1), "12-20-2026", "10:30:00");
  static const char* const dos[] = {"COMMAND.COM", "FORMAT.COM", "EDIT.COM",
                                    "MEM.EXE",     "XCOPY.EXE",  "README.TXT"};
  std::uint64_t added = 0;
  for (const char* name : {"AUTOEXEC.BAT", "CONFIG.SYS"}) appender.Add(name, "\\"), ++added;
  for (const char* name : dos) appender.Add(name, "\\DOS\\"), ++added;
  const std::string user = "\\USERS\\USER" + std::to_string(volume % 13) + "\\";
  if (volume % 20 == 3) appender.Add("BUDGET.WK1", user + "ACCOUNTS\\"), ++added;
  for (std::uint64_t f = 0; added < files; ++f, ++added) {
    std::uint64_t dir = f / FilesPerDirectory;
    appender.Add(UniqueName(static_cast<std::uint64_t>(volume) * files + f),
                 user + "P" + std::to_string(dir / 40) + "\\D" + std::to_string(dir % 40) + "\\");
  }
  appender.Commit();
}

void Generate(std::uint64_t records) {
  catalogue::CreateKeyBackupFile();
  catalogue::CreateDataBackupFile();
  catalogue::CreateKeyFile();
  catalogue::CreateDataFile();
  for (int v = 0; v < Volumes; ++v) AddVolume(v, records / Volumes);
  std::FILE* cfg = std::fopen("rkfndfil.cfg", "wb");
  std::fputs("100000\r\n", cfg);
  std::fclose(cfg);
}

// The pattern quoted for a shell.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The level BENCH_SCAN_LEVEL asks for, if any; false when it names none.
bool LimitScanLevelAsAsked() {
  const char* asked = std::getenv("BENCH_SCAN_LEVEL");
  if (!asked) return true;
  for (catalogue::ScanLevel level :
       {catalogue::ScanLevel::Plain, catalogue::ScanLevel::Avx2, catalogue::ScanLevel::Avx512}) {
    if (catalogue::ScanLevelName(level) == std::string_view(asked)) {
      catalogue::LimitScanLevel(level);
      return true;
    }
  }
  return false;
}

int Usage() {
  std::fprintf(stderr,
               "usage: bench_search DIR generate RECORDS\n"
               "       bench_search DIR name PATTERN [runs]\n"
               "       bench_search DIR path PATH yes|no [runs]\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string dir = argv[1];
  const std::string kind = argv[2];
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  if (kind == "generate") {
    auto t = Clock::now();
    Generate(std::strtoull(argv[3], nullptr, 10));
    std::printf("generated in %.1f s: spooldb.dat %.0f MB\n", Seconds(t), Megabytes(catalogue::DataFileName));
    return 0;
  }
  std::string keys, literal;
  int runs = 5;
  if (kind == "name") {
    keys = std::string("F") + argv[3] + "\r\r";
    literal = std::string(argv[3]);
    if (argc > 4) runs = std::atoi(argv[4]);
  } else if (kind == "path" && argc >= 5) {
    const bool below = std::string(argv[4]) == "yes";
    keys = std::string("P") + argv[3] + "\r" + (below ? "Y" : "N") + "\r";
    literal = argv[3];
    if (argc > 5) runs = std::atoi(argv[5]);
  } else {
    return Usage();
  }
  // What ripgrep counts: the lines that hold the name (its part before a
  // "*", as a literal) or the path.
  std::string needle = literal.substr(0, literal.find('*'));
  if (needle.empty()) needle = literal.substr(literal.find_last_of('*') + 1);
  const bool ripgrep = std::system("command -v rg > /dev/null 2>&1") == 0;

  if (!LimitScanLevelAsAsked()) {
    std::fprintf(stderr, "BENCH_SCAN_LEVEL is plain, avx2 or avx512\n");
    return 1;
  }
  std::printf("spooldb.dat %.0f MB; %s %s; scan level %s\n", Megabytes(catalogue::DataFileName), kind.c_str(),
              literal.c_str(), catalogue::ScanLevelName(catalogue::CurrentScanLevel()).data());
  if (const char* back = std::getenv("BENCH_READ_BACK"); back && std::string(back) == "1") {
    const int fd = ::open(catalogue::DataFileName, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0 || ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
      std::fprintf(stderr, "cannot drop the pages of %s\n", catalogue::DataFileName);
      return 1;
    }
    ::close(fd);
    TimeCommand("cat spooldb.dat > /dev/null");
    std::printf("the data file's pages dropped and read back\n");
  }
  // BENCH_PROFILE=1 or BENCH_PROFILE=all runs only the searches, with one
  // thread or on all cores, for a profiler to look at.
  if (const char* profile = std::getenv("BENCH_PROFILE")) {
    const std::string threads = std::string(profile) == "all" ? "" : "1";
    for (int run = 0; run < runs; ++run) std::printf("%.3f s\n", ScreenSearch(keys, threads, false));
    return 0;
  }
  // Each search runs three times: after the proof of the data file's lines
  // that a search keeps (spooldb.dat.chk) is removed, as the first search
  // after a change made by another program runs; with the proof that search
  // kept; and just after a volume is catalogued, which carries the proof
  // over to the file it leaves.
  std::vector<double> one, all, oneAnew, allAnew, oneAppended, allAppended, cat, rg;
  bool sameView = true;
  auto anew = [&](const std::string& threads) {
    catalogue::RemoveProof(catalogue::DataFileName);
    return ScreenSearch(keys, threads, false);
  };
  // A volume of 100 files, appended as after a backup (it stays in the
  // catalogue): in a folder of its own, with names that the queries of the
  // examples above do not find.
  int appended = 0;
  auto afterAppend = [&](const std::string& threads) {
    catalogue::VolumeAppender appender("BENCH", std::to_string(appended++ % 256 + 1), "12-20-2026",
                                       "10:30:00");
    for (int f = 0; f < 100; ++f) appender.Add("ADDED" + std::to_string(f) + ".DAT", "\\BENCH\\");
    appender.Commit();
    const double seconds = ScreenSearch(keys, threads, false);
    // A search keeps no proof of a file changed a moment before it began:
    // the searches after this one find the file as it was for a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return seconds;
  };
  for (int run = 0; run < runs; ++run) {
    cat.push_back(TimeCommand("cat spooldb.dat > /dev/null"));
    oneAnew.push_back(anew("1"));
    one.push_back(ScreenSearch(keys, "1", run == 0));
    // The first run's view file of one thread is kept beside the other, for
    // the comparison below and with other builds.
    if (run == 0) TimeCommand("cp spooldb.vew spooldb.vew.one");
    oneAppended.push_back(afterAppend("1"));
    if (ripgrep) rg.push_back(TimeCommand("rg -c -F " + Quoted(needle) + " spooldb.dat > /dev/null", 1));
    allAnew.push_back(anew(""));
    all.push_back(ScreenSearch(keys, "", false));
    if (run == 0) sameView = std::system("cmp -s spooldb.vew spooldb.vew.one") == 0;
    allAppended.push_back(afterAppend(""));
  }
  const double c = Median(cat);
  std::printf("cat %.3f s", c);
  if (ripgrep) std::printf("  rg -c %.3f s", Median(rg));
  std::printf("  (medians of %d runs)\n", runs);
  for (const auto& [what, times] :
       {std::pair{"one thread, the proof kept", &one}, std::pair{"one thread, lines proven anew", &oneAnew},
        std::pair{"one thread, a volume just added", &oneAppended},
        std::pair{"all cores, the proof kept", &all}, std::pair{"all cores, lines proven anew", &allAnew},
        std::pair{"all cores, a volume just added", &allAppended}}) {
    const double s = Median(*times);
    std::printf("  %-31s %.3f s  ratio to cat %.2f", what, s, s / c);
    if (ripgrep) std::printf("  ratio to rg %.2f", s / Median(rg));
    std::printf("\n");
  }
  std::printf("  peak %ld KB; spooldb.vew %.1f MB, %s with one thread (spooldb.vew.one)\n", PeakKilobytes(),
              Megabytes("spooldb.vew"), sameView ? "the same as" : "NOT THE SAME as");
  return 0;
}
