// Times rk_find over a catalogue against `cat spooldb.dat > /dev/null` and
// against the scan the full-screen search makes for an exact name, in the
// same run: each is run `runs` times, interleaved, and the medians are
// compared.
//
//   bench_rk_find DIR NAME [runs [PATH [LEAF [MANY]]]]
//
// DIR holds a catalogue, for example the one `bench_search DIR generate
// 10000000` writes; NAME is a file name in it (an exact name, as a search
// would be typed). rk_find runs as a program, its output to /dev/null; the
// full-screen search's scan is the catalogue scan for the upper-cased exact
// name on all cores, as the main program asks for it. With one thread
// (RK_SEARCH_THREADS=1) it also times `-p PATH` with the directories below
// (default \USERS\USER3\), `-p LEAF --no-subdirs` (default
// \USERS\USER3\P0\D0\) and the pattern MANY, which finds many files
// (default *.TXT), so that writing them out is timed too. RK_FIND names
// another rk_find program to time (an earlier build, to compare).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "catalogue/format/records.h"
#include "catalogue/scan/scan_engine.h"
#include "catalogue/store/file_names.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::Seconds;
using bench::TimeCommand;

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_rk_find DIR NAME [runs [PATH [LEAF [MANY]]]]\n");
    return 2;
  }
  const std::string dir = argv[1], name = argv[2];
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const std::string path = argc > 4 ? argv[4] : "\\USERS\\USER3\\";
  const std::string leaf = argc > 5 ? argv[5] : "\\USERS\\USER3\\P0\\D0\\";
  const std::string many = argc > 6 ? argv[6] : "*.TXT";
  const std::string data = dir + "/" + catalogue::DataFileName;
  const std::string quoted = "'" + name + "'";
  const char* other = std::getenv("RK_FIND");
  const std::string program = other && *other ? other : RK_FIND_PROGRAM;
  const std::string oneThread = "RK_SEARCH_THREADS=1 '" + program + "' -C '" + dir + "' ";

  std::vector<double> cat, find, findExact, scan, below, only, lots;
  std::uint64_t hits = 0;
  for (int run = 0; run < runs; ++run) {
    cat.push_back(TimeCommand("cat '" + data + "' > /dev/null"));
    // rk_find exits 1 when nothing is found.
    find.push_back(TimeCommand("'" + program + "' -C '" + dir + "' " + quoted + " > /dev/null", 1));
    findExact.push_back(TimeCommand("'" + program + "' -s -C '" + dir + "' " + quoted + " > /dev/null", 1));
    below.push_back(TimeCommand(oneThread + "-p '" + path + "' > /dev/null", 1));
    only.push_back(TimeCommand(oneThread + "-p '" + leaf + "' --no-subdirs > /dev/null", 1));
    lots.push_back(TimeCommand(oneThread + "'" + many + "' > /dev/null", 1));
    const auto start = Clock::now();
    const catalogue::KeyIndex keys = catalogue::KeyIndex::Read(dir + "/" + catalogue::KeyFileName);
    catalogue::ScanQuery query = catalogue::ScanQuery::ExactName(Upper(name));
    query.threads = 0;
    hits = catalogue::Scan(data, keys, query, [](const catalogue::ScanHit&) { return true; });
    scan.push_back(Seconds(start));
  }
  const double c = Median(cat);
  std::printf("data file %.0f MB, name %s, %d runs (medians)\n", bench::Megabytes(data.c_str()), name.c_str(),
              runs);
  std::printf("  cat spooldb.dat           %.3f s\n", c);
  std::printf("  full-screen search's scan %.3f s  ratio to cat %.2f  (%llu finds)\n", Median(scan),
              Median(scan) / c, static_cast<unsigned long long>(hits));
  std::printf("  rk_find NAME              %.3f s  ratio to cat %.2f  ratio to the search's scan %.2f\n",
              Median(find), Median(find) / c, Median(find) / Median(scan));
  std::printf("  rk_find -s NAME           %.3f s  ratio to cat %.2f  ratio to the search's scan %.2f\n",
              Median(findExact), Median(findExact) / c, Median(findExact) / Median(scan));
  std::printf("one thread (%s):\n", program.c_str());
  std::printf("  rk_find -p %-14s %.3f s  ratio to cat %.2f\n", path.c_str(), Median(below), Median(below) / c);
  std::printf("  rk_find -p %s --no-subdirs  %.3f s  ratio to cat %.2f\n", leaf.c_str(), Median(only),
              Median(only) / c);
  std::printf("  rk_find %-17s %.3f s  ratio to cat %.2f\n", many.c_str(), Median(lots), Median(lots) / c);
  return 0;
}
