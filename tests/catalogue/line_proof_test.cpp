// The proof of the data file's lines cannot be fooled by what the file's
// status shows: a line damaged behind its back, while the device, inode,
// size and times stay what the proof names, is reported by the next scan as
// the record reader reports it. Three ways to damage it so: through a shared
// map (the times do not move for a page already written), while a writer
// appends (which then carries the proof over lines it never tested), and in
// place within the same tick of the file system's clock as the change that
// the proof was kept for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "catalogue/change/append.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/line_proof.h"
#include "catalogue/format/records.h"
#include "catalogue/scan/scan_engine.h"
#include "catalogue/format/written_lines.h"
#include "tests/catalogue/catalogue_test_util.h"

namespace {

// The line damaged: its second comma turned into a semicolon leaves it two
// fields. Its name is no name a scan below looks for.
const std::string Victim = "\"0001\",\"\\E\\\",\"Z.TXT\"\r\n";
constexpr std::size_t VictimComma = 12;

// A catalogue whose data file holds the victim among other lines; returns
// the offset of the byte to damage.
off_t MakeCatalogue() {
  catalogue_test::MakeFreshCatalogue();
  std::vector<catalogue_test::File> files;
  for (int i = 0; i < 40; ++i) files.push_back({"B" + std::to_string(i) + ".TXT", "\\D\\"});
  catalogue_test::AddVolume("T", "1", files);
  const std::string dat = testing_support::ReadFile(catalogue::DataFileName);
  const std::string line = "\"0001\",\"\x18\",\"B20.TXT\"\r\n";
  const std::size_t at = dat.find(line);
  EXPECT_NE(at, std::string::npos);
  testing_support::WriteFile(catalogue::DataFileName, dat.substr(0, at) + Victim + dat.substr(at));
  return static_cast<off_t>(at + VictimComma);
}

void Damage(off_t at) {
  const int fd = ::open(catalogue::DataFileName, O_WRONLY);
  ASSERT_EQ(::pwrite(fd, ";", 1, at), 1);
  ::close(fd);
}

bool ProofNamesTheFile() {
  struct stat st {};
  return ::stat(catalogue::DataFileName, &st) == 0 &&
         catalogue::ProofHolds(catalogue::DataFileName, catalogue::FileVersion::Of(st));
}

// A scan of every line, which keeps the proof, after the file has stood
// still for long enough.
void ProveByScan() {
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const catalogue::KeyIndex keys = catalogue::KeyIndex::Read();
  catalogue::Scan(catalogue::DataFileName, keys, catalogue::ScanQuery::Directory("\\", true),
                  [](const catalogue::ScanHit&) { return true; });
}

// What a scan for a name on other lines ends with.
std::string ScanForOtherName() {
  const catalogue::KeyIndex keys = catalogue::KeyIndex::Read();
  try {
    catalogue::Scan(catalogue::DataFileName, keys, catalogue::ScanQuery::ExactName("B3.TXT"),
                    [](const catalogue::ScanHit&) { return true; });
  } catch (const catalogue::MissingField&) {
    return "MissingField";
  }
  return "no error";
}

// Damages the victim so that the proof still names the file; false when
// this way cannot fool the status on this system this time.
using BehindTheBack = std::function<bool(off_t at)>;

bool ThroughASharedMap(off_t at) {
  const int fd = ::open(catalogue::DataFileName, O_RDWR);
  struct stat st {};
  ::fstat(fd, &st);
  char* map = static_cast<char*>(::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE,
                                        MAP_SHARED, fd, 0));
  ::close(fd);
  if (map == MAP_FAILED) return false;
  map[at] = ',';  // the page written once, its bytes as they were
  ProveByScan();
  map[at] = ';';
  ::munmap(map, static_cast<std::size_t>(st.st_size));
  return ProofNamesTheFile();
}

bool WhileAWriterAppends(off_t at) {
  ProveByScan();
  if (!ProofNamesTheFile()) return false;
  catalogue::VolumeAppender volume("N", "1", "12-21-2026", "08:00:00");
  volume.Add("N.TXT", "\\N\\");
  Damage(at);
  volume.Commit();
  return ProofNamesTheFile();
}

bool WithinOneTick(off_t at) {
  ProveByScan();
  // The append carries the proof over to the file it leaves; the damage
  // follows at once.
  catalogue::VolumeAppender volume("N", "1", "12-21-2026", "08:00:00");
  volume.Add("N.TXT", "\\N\\");
  volume.Commit();
  Damage(at);
  return ProofNamesTheFile();
}

TEST(LineProof, ALineDamagedBehindItsBackIsReportedAsTheRecordReaderReportsIt) {
  if (!catalogue::CanClassifyLines()) GTEST_SKIP() << "no proof is trusted at this level";
  const std::pair<const char*, BehindTheBack> ways[] = {
      {"through a shared map", ThroughASharedMap},
      {"while a writer appends", WhileAWriterAppends},
      {"within one tick of the clock", WithinOneTick},
  };
  for (const auto& [name, way] : ways) {
    SCOPED_TRACE(name);
    bool fooled = false;
    // The tick of the clock is a matter of luck: a few tries.
    for (int attempt = 0; attempt < 20 && !fooled; ++attempt) {
      // On a memory file system where there is one: no disk slows the
      // change down past the tick.
      testing_support::ScratchDir scratch(std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                              : std::filesystem::temp_directory_path());
      const off_t at = MakeCatalogue();
      if (!way(at)) continue;
      fooled = true;
      // The full reader stops at the damaged line, and so does the scan.
      EXPECT_THROW(
          {
            catalogue::DataReader records(catalogue::DataFileName);
            catalogue::DataRecord record;
            while (records.Next(record)) {
            }
          },
          catalogue::MissingField);
      EXPECT_EQ(ScanForOtherName(), "MissingField");
      // And again, with the proof that did not hold gone.
      EXPECT_EQ(ScanForOtherName(), "MissingField");
    }
    if (!fooled) std::printf("%s: the file's status always moved here; nothing to check\n", name);
  }
}

}  // namespace

// The checksum as its definition gives it, word by word: the sum of the
// 8-byte words at the offsets 8i and the sum of i times each, the last word
// padded with zeros. The fast loop keeps its lanes in vector registers; sums
// taken over pieces that start and end anywhere must add up to this.
TEST(LineProof, TheChecksumOfPiecesIsTheChecksumOfTheWordsByTheirPlaces) {
  std::string bytes(4099, '\0');
  std::uint64_t state = 12345;
  for (char& c : bytes) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    c = static_cast<char>(state >> 56);
  }
  catalogue::ContentSum expected;
  for (std::uint64_t i = 0; i * 8 < bytes.size(); ++i) {
    char word[8] = {};
    bytes.copy(word, 8, i * 8);
    std::uint64_t w;
    std::memcpy(&w, word, 8);
    expected.words += w;
    expected.weighted += i * w;
  }
  auto none = [](std::uint64_t, char*, std::size_t) -> std::size_t { return 0; };
  // Each level sums in lanes of its own width (four, four, sixteen).
  for (catalogue::ScanLevel level :
       {catalogue::ScanLevel::Plain, catalogue::ScanLevel::Avx2, catalogue::ScanLevel::Avx512}) {
    if (level > catalogue::MachineScanLevel()) continue;
    for (std::size_t cut : {0, 1, 7, 8, 9, 31, 32, 33, 100, 127, 128, 129, 2048, 4095, 4099}) {
      SCOPED_TRACE(std::string(catalogue::ScanLevelName(level)) + ", cut at " + std::to_string(cut));
      catalogue::ScopedScanLevel held(level);
      // The bytes before the cut and after it, each from its own buffer; a
      // word that straddles the cut takes its further bytes from the second.
      catalogue::ContentSum sum;
      auto more = [&](std::uint64_t offset, char* into, std::size_t count) -> std::size_t {
        std::size_t got = offset < bytes.size() ? std::min(count, bytes.size() - offset) : 0;
        bytes.copy(into, got, offset);
        return got;
      };
      sum.Add(bytes.data(), cut, 0, 0, cut, more);
      sum.Add(bytes.data() + cut, bytes.size() - cut, cut, cut, bytes.size(), none);
      EXPECT_EQ(sum.words, expected.words);
      EXPECT_EQ(sum.weighted, expected.weighted);
    }
  }
}
