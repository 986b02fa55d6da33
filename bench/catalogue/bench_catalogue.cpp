// Builds a catalogue of ten million data records in a scratch directory and
// times what the catalogue programs do to it: building its name index,
// opening it (the recovery every program runs first, with nothing to
// recover), appending a volume of 100,000 files, deleting one volume and
// replacing one (each against `cp` of both catalogue files in the same run,
// and `cp` followed by `sync` of the copies, since a deletion makes its new
// files durable; five runs each, with the medians and the load), each with
// the writers keeping the name index and, interleaved, without it (the
// index brought up to date again after each of those, untimed), reading the
// whole data file, and reading a listing of one million files into a new
// volume, with the peak memory before and after to show that it stays
// flat.
//
//   bench_catalogue [directory] [data records] [keep]
//
// The directory (default: a new one under /tmp) is removed at the end unless
// a third argument "keep" is given.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "catalogue/change/append.h"
#include "catalogue/change/create.h"
#include "catalogue/change/delete.h"
#include "catalogue/change/index_upkeep.h"
#include "catalogue/format/listing_reader.h"
#include "catalogue/format/records.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/recovery.h"

namespace {

using bench::Clock;
using bench::LoadAverage;
using bench::Median;
using bench::Megabytes;
using bench::PeakKilobytes;
using bench::Seconds;
using bench::TimeCommand;

// Directories of a few files each, several levels deep, as a backup of a
// working disk looks.
std::string DirectoryOf(std::uint64_t file, int volume) {
  std::uint64_t dir = file / 9;
  return "\\USERS\\USER" + std::to_string(volume % 13) + "\\PROJECTS\\P" + std::to_string(dir / 40) +
         "\\SRC\\D" + std::to_string(dir % 40) + "\\";
}

double CopyBoth(bool sync) {
  // The former backup a change before this one let go is freed by a thread
  // of its own; the copies are timed after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string command = "cp spooldb.key copy.key && cp spooldb.dat copy.dat";
  if (sync) command += " && sync copy.key copy.dat";
  double seconds = TimeCommand(command);
  std::filesystem::remove("copy.key");
  std::filesystem::remove("copy.dat");
  return seconds;
}

std::string NameOf(std::uint64_t file) {
  static const char* const ext[] = {".CPP", ".H", ".TXT", ".DOC", ".EXE", ".DAT"};
  return "F" + std::to_string(file % 10000000) + ext[file % 6];
}

void Generate(std::uint64_t records, int volumes) {
  catalogue::CreateKeyBackupFile();
  catalogue::CreateDataBackupFile();
  catalogue::ListWriter key(catalogue::KeyFileName, catalogue::ListWriter::Mode::Create);
  catalogue::ListWriter dat(catalogue::DataFileName, catalogue::ListWriter::Mode::Create);
  dat.Text(catalogue::DataFileIdText).EndLine();
  catalogue::KeyCounter counter = catalogue::NewKeyCounter;
  std::string keyLines;
  std::uint64_t perVolume = records / static_cast<std::uint64_t>(volumes);
  std::vector<catalogue::KeyRecord> keys;
  for (int v = 1; v <= volumes; ++v) {
    counter = catalogue::NextKeyCounter(counter);
    std::string id = catalogue::KeyIdOf(counter);
    keys.push_back({id, "TAPE" + std::to_string(v % 20), std::to_string(v), "12-20-2026", "10:30:00"});
    std::string previous;
    for (std::uint64_t f = 0; f < perVolume; ++f) {
      std::string path = DirectoryOf(f, v);
      catalogue::WriteDataRecord(dat, id, path == previous ? catalogue::SamePathMark : std::string_view(path),
                                 NameOf(f));
      previous = path;
    }
  }
  key.Text(catalogue::KeyFileIdText);
  for (std::int64_t digit : counter) key.Number(digit);
  key.EndLine();
  for (const auto& k : keys) catalogue::WriteKeyRecord(key, k);
  key.Close();
  dat.Close();
}

void WriteListing(std::uint64_t files) {
  std::FILE* out = std::fopen(platform::ListingFile, "wb");
  std::fputs("Tape stand-in\r\nWaiting for tape\r\nTape in drive\r\n\r\nSearching\r\n", out);
  std::fputs("Volume number:  1\r\nCreated on 12-21-2026 at 08:15:00\r\n\r\nName          Size\r\n", out);
  std::string previous;
  for (std::uint64_t f = 0; f < files; ++f) {
    std::string dir = DirectoryOf(f, 99);
    if (dir != previous) std::fprintf(out, "%-19s<DIR>     12-21-26  08:15a  %s\r\n", "D", dir.c_str());
    previous = dir;
    std::fprintf(out, "%-13s    1234  12-21-26  08:15a  %s\r\n", NameOf(f).c_str(), dir.c_str());
  }
  std::fprintf(out, "%34sSearch complete.\r\n", "");
  std::fclose(out);
}

// What the catalogue program does with one listing; returns the records added.
std::uint64_t ReadListingIntoCatalogue(const std::string& tapeId) {
  catalogue::ListingReader listing;
  catalogue::ListingHead head = listing.ReadListingHead();
  if (head.kind != catalogue::ListingHead::Kind::Status || !head.line.empty()) std::exit(2);
  if (!listing.CheckVolumeLine("1").good) std::exit(3);
  catalogue::VolumeStamp stamp = listing.ReadCreationLine();
  catalogue::VolumeAppender appender(tapeId, "1", stamp.date, stamp.time);
  for (catalogue::ListingEntry e = listing.NextEntry(); e.kind != catalogue::ListingEntry::Kind::End;
       e = listing.NextEntry())
    if (e.kind == catalogue::ListingEntry::Kind::File) appender.Add(e.name, e.path);
  appender.Commit();
  return appender.records();
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t records = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10000000;
  const std::string dir = bench::EnterScratchDirectory(argc > 1 ? argv[1] : "", "rk-bench");
  if (dir.empty()) return 1;
  std::printf("catalogue in %s\n", dir.c_str());

  auto t = Clock::now();
  Generate(records, 100);
  std::printf("generate %llu data records in 100 volumes: %.2f s (spooldb.dat %.0f MB), peak %ld KB\n",
              static_cast<unsigned long long>(records), Seconds(t), Megabytes(catalogue::DataFileName),
              PeakKilobytes());

  t = Clock::now();
  std::uint64_t count = 0, marks = 0;
  {
    catalogue::DataReader in(catalogue::DataFileName);
    catalogue::DataRecord r;
    while (in.Next(r)) {
      ++count;
      marks += r.samePath;
    }
  }
  std::printf("read every data record: %.2f s (%llu records, %llu marks)\n", Seconds(t),
              static_cast<unsigned long long>(count), static_cast<unsigned long long>(marks));

  t = Clock::now();
  catalogue::BringUpToDate();
  std::printf("build the name index: %.2f s (%.0f MB beside %.0f MB of data, ratio %.3f), peak %ld KB\n", Seconds(t),
              Megabytes(catalogue::NameIndexFileName) + Megabytes(catalogue::NameIndexManifestFileName),
              Megabytes(catalogue::DataFileName),
              (Megabytes(catalogue::NameIndexFileName) + Megabytes(catalogue::NameIndexManifestFileName)) /
                  Megabytes(catalogue::DataFileName),
              PeakKilobytes());

  // Appending, with the index kept and without it, interleaved; after an
  // append without it, the index is brought up to date again (untimed), so
  // that each append with it starts from an index that covers the file.
  std::vector<double> appendWith, appendWithout;
  const int appends = 9;
  for (int round = 0; round < appends; ++round) {
    for (bool keep : {true, false}) {
      catalogue::KeepNameIndex(keep);
      t = Clock::now();
      {
        catalogue::VolumeAppender appender("NEWTAPE" + std::to_string(round) + (keep ? "I" : "N"), "1",
                                           "12-21-2026", "08:15:00");
        for (std::uint64_t f = 0; f < 100000; ++f) appender.Add(NameOf(f), DirectoryOf(f, 7));
        appender.Commit();
      }
      (keep ? appendWith : appendWithout).push_back(Seconds(t));
      catalogue::KeepNameIndex(true);
      if (!keep) catalogue::BringUpToDate();
    }
  }
  std::printf(
      "append a volume of 100,000 files: %.4f s with the name index, %.4f s without (medians of %d); ratio %.2f "
      "(goal at most 1.2)\n",
      Median(appendWith), Median(appendWithout), appends, Median(appendWith) / Median(appendWithout));

  // Opening: what every program does first. Nothing is to be recovered, so
  // it costs the same on any size of catalogue.
  {
    const int opens = 1000;
    t = Clock::now();
    for (int i = 0; i < opens; ++i) catalogue::Recover();
    const double open = Seconds(t) / opens;
    const double cat = TimeCommand("cat spooldb.dat > /dev/null");
    std::printf("open (recovery, nothing to recover): %.3f ms; cat of spooldb.dat %.3f s; ratio %.5f\n",
                open * 1e3, cat, open / cat);
  }

  // Deleting and replacing one volume of 100,000 records, five times each,
  // with cp of both files timed before each; a deletion's three steps are
  // timed on their own (the key file, the data file with its sync, the
  // commit).
  const int rounds = 5;
  // Each round with the name index kept and without it (its ratios in
  // the second of each pair), the index brought up to date again after
  // the latter, untimed.
  std::vector<double> deleteRatios[2], deleteSyncRatios[2], replaceRatios[2], replaceSyncRatios[2];
  std::printf("load average before the deletions: %.2f\n", LoadAverage());
  for (int pass = 0; pass < 2 * rounds; ++pass) {
    const bool keep = pass % 2 == 0;
    catalogue::KeepNameIndex(keep);
    const double cp = CopyBoth(false), cpSync = CopyBoth(true);
    const std::string tape = "TAPE" + std::to_string((pass * 3 + 1) % 20);
    const std::string volume = std::to_string(pass * 3 + 1);
    t = Clock::now();
    catalogue::VolumeDeletion deletion(catalogue::VolumeSelection::TapeVolume(tape, volume));
    const std::size_t keyRecords = deletion.RebuildKeyFile();
    const double keyFile = Seconds(t);
    const std::uint64_t dataRecords = deletion.RebuildDataFile();
    const double dataFile = Seconds(t) - keyFile;
    deletion.Commit();
    const double whole = Seconds(t);
    catalogue::KeepNameIndex(true);
    if (!keep) catalogue::BringUpToDate();
    deleteRatios[!keep].push_back(whole / cp);
    deleteSyncRatios[!keep].push_back(whole / cpSync);
    std::printf(
        "delete one volume (%zu key record, %llu data records) %s: %.3f s (key file %.4f, data file %.4f, "
        "commit %.4f); cp of both files %.3f s, ratio %.2f; cp and sync %.3f s, ratio %.2f; peak %ld KB\n",
        keyRecords, static_cast<unsigned long long>(dataRecords), keep ? "with the index" : "without it", whole,
        keyFile, dataFile, whole - keyFile - dataFile, cp, whole / cp, cpSync, whole / cpSync, PeakKilobytes());
  }
  for (int pass = 0; pass < 2 * rounds; ++pass) {
    const int round = pass / 2;
    const bool keep = pass % 2 == 0;
    catalogue::KeepNameIndex(keep);
    const double cp = CopyBoth(false), cpSync = CopyBoth(true);
    const std::string tape = "TAPE" + std::to_string((pass * 3 + 2) % 20);
    const std::string volume = std::to_string(pass * 3 + 2);
    std::vector<std::string> old =
        catalogue::SelectedKeyIds(catalogue::VolumeSelection::TapeVolume(tape, volume));
    t = Clock::now();
    {
      catalogue::VolumeAppender appender(tape, volume, "12-21-2026", "08:15:00",
                                         catalogue::KeyIdSet(old.begin(), old.end()));
      for (std::uint64_t f = 0; f < 100000; ++f) appender.Add(NameOf(f), DirectoryOf(f, round));
      appender.Commit();
    }
    const double replacement = Seconds(t);
    catalogue::KeepNameIndex(true);
    if (!keep) catalogue::BringUpToDate();
    replaceRatios[!keep].push_back(replacement / cp);
    replaceSyncRatios[!keep].push_back(replacement / cpSync);
    std::printf(
        "replace one volume (%zu key record) by 100,000 files %s: %.3f s; cp of both files %.3f s, ratio %.2f; "
        "cp and sync %.3f s, ratio %.2f\n",
        old.size(), keep ? "with the index" : "without it", replacement, cp, replacement / cp, cpSync,
        replacement / cpSync);
  }
  for (int without = 0; without < 2; ++without)
    std::printf(
        "median ratios of %d runs %s: delete %.2f of cp, %.2f of cp and sync; replace %.2f of cp, %.2f of cp "
        "and sync\n",
        rounds, without ? "without the name index" : "with the name index", Median(deleteRatios[without]),
        Median(deleteSyncRatios[without]), Median(replaceRatios[without]), Median(replaceSyncRatios[without]));
  std::printf("load average after: %.2f\n", LoadAverage());

  // A small listing first, then one ten times larger: the peak must not
  // grow with the listing.
  for (std::uint64_t files : {100000ull, 1000000ull}) {
    WriteListing(files);
    long before = PeakKilobytes();
    t = Clock::now();
    std::uint64_t added = ReadListingIntoCatalogue("LISTED" + std::to_string(files));
    std::printf(
        "read a listing of %llu files (%.0f MB) and append them: %.2f s, %llu records; "
        "peak memory before %ld KB, after %ld KB\n",
        static_cast<unsigned long long>(files), Megabytes(platform::ListingFile), Seconds(t),
        static_cast<unsigned long long>(added), before, PeakKilobytes());
  }

  std::filesystem::current_path("/");
  if (argc <= 3 || std::string(argv[3]) != "keep") std::filesystem::remove_all(dir);
  return 0;
}
