// Times the name index on a catalogue made by `bench_search DIR generate N`:
// a rebuild from nothing on the threads given (all cores by default), the
// index's size beside the data file's (the entries and the guides apart),
// and lookups: an exact name and a name prefix, with the number of
// candidates, how many of them are not the name (read back and compared),
// and the median time of the lookup, next to `cat` of the data file.
//
//   bench_index_lookup DIR [threads] [name] [prefix] [runs]
//
// The index is left in DIR (spooldb.dat.nix, spooldb.dat.nim).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "catalogue/format/written_lines.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/name_index.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::Seconds;
namespace ni = catalogue::name_index;

// The name of the record line at `at`, read back from the data file.
std::string NameAt(int fd, std::uint64_t at) {
  char line[8192];
  ssize_t got = pread(fd, line, sizeof line, static_cast<off_t>(at));
  if (got <= 0) return {};
  std::string_view view(line, static_cast<std::size_t>(got));
  view = view.substr(0, view.find('\n'));
  catalogue::WrittenFields fields;
  try {
    catalogue::ReadRecordFields(view, fields);
  } catch (...) {
    return {};
  }
  return catalogue::FoldName(fields.name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_index_lookup DIR [threads] [name] [prefix] [runs]\n");
    return 2;
  }
  std::filesystem::current_path(argv[1]);
  const int threads = argc > 2 ? std::atoi(argv[2]) : static_cast<int>(std::thread::hardware_concurrency());
  const std::string name = argc > 3 ? argv[3] : "BUDGET.WK1";
  const std::string prefix = argc > 4 ? argv[4] : "RPT0A";
  const int runs = argc > 5 ? std::atoi(argv[5]) : 9;
  const double data = bench::Megabytes(catalogue::DataFileName);

  const double cat = bench::TimeCommand(std::string("cat ") + catalogue::DataFileName + " > /dev/null");
  auto start = Clock::now();
  const ni::RebuildReport report = ni::Rebuild(catalogue::DataFileName, threads);
  const double rebuild = Seconds(start);
  std::printf("rebuild on %d threads: %.2f s (cat %.3f s, %.1fx): %llu records in %llu segments, gaps %llu bytes\n",
              threads, rebuild, cat, rebuild / cat, static_cast<unsigned long long>(report.records),
              static_cast<unsigned long long>(report.segments), static_cast<unsigned long long>(report.gaps));

  const int fd = open(catalogue::DataFileName, O_RDONLY | O_CLOEXEC);
  const std::uint64_t size = std::filesystem::file_size(catalogue::DataFileName);
  std::unique_ptr<ni::NameIndex> index = ni::NameIndex::Open(catalogue::DataFileName, fd, size);
  if (!index) {
    std::printf("the index just built is not trusted\n");
    return 1;
  }
  std::uint64_t entryBytes = 0, guideBytes = 0;
  for (const ni::SegmentRef& s : index->manifest().segments) {
    entryBytes += std::uint64_t{s.entries} * 4;
    guideBytes += s.bodyBytes - std::uint64_t{s.entries} * 4;
  }
  const double indexMb = static_cast<double>(report.indexBytes) / 1e6;
  std::printf("index %.1f MB beside %.1f MB of data: %.3fx (entries %.3fx, guides %.3fx)\n", indexMb, data,
              indexMb / data, static_cast<double>(entryBytes) / 1e6 / data,
              static_cast<double>(guideBytes) / 1e6 / data);

  auto time = [&](auto&& lookup) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
      auto t = Clock::now();
      lookup();
      times.push_back(Seconds(t));
    }
    return Median(times);
  };
  std::vector<std::uint64_t> found;
  const double open = time([&] { index = ni::NameIndex::Open(catalogue::DataFileName, fd, size); });
  const double exact = time([&] {
    found.clear();
    index->Candidates(name, found);
  });
  std::size_t wrong = 0;
  for (std::uint64_t at : found) wrong += NameAt(fd, at) != catalogue::FoldName(name);
  std::printf("open %.3f ms; exact %s: %.3f ms, %zu candidates, %zu not the name\n", open * 1e3, name.c_str(),
              exact * 1e3, found.size(), wrong);
  const std::string folded = catalogue::FoldName(prefix);
  bool whole = true;
  const double begins = time([&] {
    found.clear();
    whole = index->PrefixCandidates(folded, 10000000, found);
  });
  wrong = 0;
  for (std::uint64_t at : found) wrong += NameAt(fd, at).compare(0, folded.size(), folded) != 0;
  std::printf("prefix %s: %.3f ms, %zu candidates%s, %zu not beginning so\n", prefix.c_str(), begins * 1e3,
              found.size(), whole ? "" : " (gave up)", wrong);
  close(fd);
  return 0;
}
