#include "catalogue/scan/scan_engine.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/io/file_layer.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/line_proof.h"
#include "catalogue/format/written_lines.h"
#include "tests/catalogue/catalogue_test_util.h"
#include "tests/catalogue/scan_levels.h"
#include "tests/catalogue/scan_reference.h"
#include "tests/support/scratch.h"

namespace {

using catalogue::ScanQuery;
using catalogue_test::ProofKept;
using testing_support::ScratchDir;
using testing_support::WriteFile;

const std::string Header = "\"Reelkeep V1.3 Catalogue of backup tapes\"\r\n";

std::string Rec(const std::string& keyId, const std::string& path, const std::string& name) {
  return "\"" + keyId + "\",\"" + path + "\",\"" + name + "\"\r\n";
}
const std::string Mark = "\x18";

void WriteKeys() {
  WriteFile("spooldb.key",
            "\"Reelkeep V 1.3 Catalogue of backup tapes\",48,48,48,51\r\n"
            "\"0001\",\"TAPE1\",\"1\",\"12-20-2026\",\"10:30:00\"\r\n"
            "\"00\\1\",\"TAPE1\",\"2\",\"12-21-2026\",\"11:00:00\"\r\n"
            "\"0003\",\"TAPE2\",\"1\",\"12-22-2026\",\"12:00:00\"\r\n"
            "\"0001\",\"OTHER\",\"9\",\"01-01-2027\",\"00:00:00\"\r\n");
}

// What a hit says, in one comparable text.
std::string Shown(std::string_view keyId, std::string_view tape, std::string_view path, std::string_view name,
                  std::uint64_t offset) {
  return std::string(keyId) + "|" + std::string(tape) + "|" + std::string(path) + "|" + std::string(name) +
         "@" + std::to_string(offset);
}

// The hits of a scan, and last "MissingField" when it stopped at a short
// line.
std::vector<std::string> Scanned(const ScanQuery& query) {
  catalogue::KeyIndex keys = catalogue::KeyIndex::Read();
  std::vector<std::string> hits;
  try {
    catalogue::Scan("spooldb.dat", keys, query, [&](const catalogue::ScanHit& h) {
      hits.push_back(Shown(h.keyId, h.key->tapeId, h.path, h.name, h.offset));
      return true;
    });
  } catch (const catalogue::MissingField&) {
    hits.push_back("MissingField");
  }
  return hits;
}

// The hits of a scan by pieces, each piece's hits kept by the thread that
// scans it and put together in the order the pieces are handed over.
std::vector<std::string> ScannedByPieces(const ScanQuery& query) {
  struct Piece : catalogue::PieceHits {
    bool Hit(const catalogue::ScanHit& h) override {
      hits.push_back(Shown(h.keyId, h.key->tapeId, h.path, h.name, h.offset));
      return true;
    }
    std::vector<std::string> hits;
  };
  // Read at the first hit, as the programs read it: the hits the threads
  // find before then are looked up when their pieces are handed over.
  catalogue::KeyIndex keys(catalogue::KeyFileName);
  std::vector<std::string> hits;
  try {
    catalogue::ScanPieces(
        "spooldb.dat", keys, query, [] { return std::make_unique<Piece>(); },
        [&](catalogue::PieceHits& piece) {
          const std::vector<std::string>& found = static_cast<Piece&>(piece).hits;
          hits.insert(hits.end(), found.begin(), found.end());
          return true;
        });
  } catch (const catalogue::MissingField&) {
    hits.push_back("MissingField");
  }
  return hits;
}

// The same query answered with the record reader, record by record: the rules
// the fast scan has to keep.
std::vector<std::string> ReadOneByOne(const ScanQuery& query) {
  catalogue::KeyIndex keys = catalogue::KeyIndex::Read();
  catalogue::DataReader reader("spooldb.dat");
  std::uint64_t offset = reader.headerRaw().size();
  std::vector<std::string> hits;
  catalogue::DataRecord r;
  for (;;) {
    try {
      if (!reader.Next(r)) break;
    } catch (const catalogue::MissingField&) {
      hits.push_back("MissingField");
      break;
    }
    std::uint64_t at = offset;
    offset += r.raw.size();
    const catalogue::KeyRecord* key = keys.Find(r.keyId);
    if (!key || !catalogue_test::QueryAccepts(query, *key, r.path, r.name)) continue;
    hits.push_back(Shown(key->keyId, key->tapeId, r.path, r.name, at));
  }
  return hits;
}

// Odd lines among ordinary ones: a quote inside a field, the mark character
// inside a longer path, a "\" inside a KeyId, a CR without LF inside a line,
// a line ended by LF alone, blanks and stray text around fields, a field
// more than a record has, a KeyId without a key record, and a last line
// without a line end. Then lines that hold the written form's end of a name
// without being a name of it (a fourth field, a name without quotes), a
// path of one comma, and a record of empty fields whose empty path holds for
// the mark after it.
std::string OddCatalogue() {
  std::string dat = Header;
  dat += Rec("0001", "\\", "README.TXT");
  dat += Rec("0001", Mark, "CONFIG.SYS");
  dat += "\"0001\",\"\\DOC\\\"Q\\\",\"README.TXT\"\r\n";
  dat += Rec("0001", Mark, "README.TXT");
  dat += Rec("0001", "\\DOC\\A" + Mark + "B\\", "README.TXT");
  dat += Rec("0001", Mark, "NOTES.TXT");
  dat += Rec("00\\1", "\\DOC\\", "README.TXT");
  dat += Rec("00\\1", Mark, "README.TX");
  dat += "\"00\\1\",\"\\DOC\\SUB\\\",\"README.TXT\"\r\"0001\",\"\\X\\\",\"README.TXT\"\r\n";
  dat += Rec("00\\1", Mark, "README.TXT");
  dat += "\"00\\1\",\"\\LF\\\",\"README.TXT\"\n";
  dat += "\"00\\1\", \"\\DOC\\\" , \"README.TXT\"  \r\n";
  dat += Rec("0002", "\\DOC\\", "README.TXT");
  dat += Rec("0002", Mark, "LOST.TXT");
  dat += Rec("0003", Mark, "README.TXT");
  dat += "\"0001\",\"\\A\\\",\"B\",\"README.TXT\"\r\n";
  dat += Rec("0001", Mark, "README.TXT");
  dat += "\"0001\",\"\\DOC\\\",README.TXT\r\n";
  dat += Rec("0001", ",", "README.TXT");
  dat += Rec("", "", "");
  dat += Rec("0001", Mark, "README.TXT");
  dat += Rec("0003", "\\DOC\\", "README.TXTX");
  dat += Rec("0003", "\\DOC\\SUB\\", "README.TXT");
  dat += "\"0003\",\"\\DOC\\\",\"README.TXT\",\"EXTRA\"\r\n";
  dat += "\"0003\",\"" + Mark + "\",\"LAST.TXT\"";
  return dat;
}

std::vector<ScanQuery> Queries() {
  std::vector<ScanQuery> queries;
  queries.push_back(ScanQuery::ExactName("README.TXT"));
  ScanQuery txt;
  txt.name = [](std::string_view n) { return n.ends_with(".TXT"); };
  txt.nameEnds = ".TXT";
  queries.push_back(std::move(txt));
  ScanQuery read;
  read.name = [](std::string_view n) { return n.starts_with("READ"); };
  read.nameBegins = "READ";
  queries.push_back(std::move(read));
  ScanQuery both;
  both.name = [](std::string_view n) { return n.starts_with("READ") && n.ends_with(".TXT"); };
  both.nameBegins = "READ";
  both.nameEnds = ".TXT";
  queries.push_back(std::move(both));
  queries.push_back(ScanQuery::Directory("\\DOC\\", true));
  queries.push_back(ScanQuery::Directory("\\DOC\\", false));
  queries.push_back(ScanQuery::Directory("\\", false));
  ScanQuery tape1 = ScanQuery::ExactName("README.TXT");
  tape1.volume = [](const catalogue::KeyRecord& k) { return k.tapeId == "TAPE1"; };
  queries.push_back(std::move(tape1));
  ScanQuery tape2;  // every record of some volumes
  tape2.volume = [](const catalogue::KeyRecord& k) { return k.tapeId == "TAPE2"; };
  queries.push_back(std::move(tape2));
  // Hints without regard to case: "readme.txt" and "*.txt" as a name test
  // that folds case gives them.
  auto folded = [](std::string_view n) {
    std::string text(n);
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
  };
  ScanQuery caseless;
  caseless.name = [folded](std::string_view n) { return folded(n) == "readme.txt"; };
  caseless.nameBegins = caseless.nameEnds = "readme.txt";
  caseless.hintsIgnoreCase = true;
  queries.push_back(std::move(caseless));
  ScanQuery caselessEnd;
  caselessEnd.name = [folded](std::string_view n) { return folded(n).ends_with(".txt"); };
  caselessEnd.nameEnds = ".txt";
  caselessEnd.hintsIgnoreCase = true;
  queries.push_back(std::move(caselessEnd));
  // A text held somewhere in the line: here in the name, not at its ends.
  ScanQuery holding;
  holding.match = [folded](std::string_view, std::string_view n) {
    return folded(n).find("dme.t") != std::string::npos;
  };
  holding.lineHolds = "DME.T";
  holding.hintsIgnoreCase = true;
  queries.push_back(std::move(holding));
  ScanQuery all;
  queries.push_back(std::move(all));
  return queries;
}

// Each test at each level of vector instructions the scan may use.
class ScanEngine : public catalogue_test::AtScanLevel {};
INSTANTIATE_TEST_SUITE_P(Level, ScanEngine, catalogue_test::EveryScanLevel,
                         catalogue_test::ScanLevelTestName);

TEST_P(ScanEngine, FindsWhatTheRecordReaderFindsOnOddLines) {
  ScratchDir dir;
  WriteKeys();
  WriteFile("spooldb.dat", OddCatalogue());
  for (ScanQuery& query : Queries()) {
    const std::vector<std::string> expected = ReadOneByOne(query);
    for (int threads : {1, 2, 3}) {
      for (std::size_t piece : {0, 1, 7, 40}) {
        query.threads = threads;
        query.pieceBytes = piece;
        EXPECT_EQ(Scanned(query), expected) << "threads " << threads << " piece " << piece;
        EXPECT_EQ(ScannedByPieces(query), expected) << "by pieces, threads " << threads << " piece " << piece;
      }
    }
  }
}

// A scan handed a sink of both kinds gives every hit to its callback in one thread,
// and to the pieces with threads, the same hits either way.
TEST(ScanInto, TakesTheHitsOneByOneInOneThreadAndByPiecesWithThreads) {
  ScratchDir dir;
  WriteKeys();
  WriteFile("spooldb.dat", OddCatalogue());
  struct Piece : catalogue::PieceHits {
    bool Hit(const catalogue::ScanHit& h) override {
      hits.push_back(Shown(h.keyId, h.key->tapeId, h.path, h.name, h.offset));
      return true;
    }
    std::vector<std::string> hits;
  };
  struct Sink : catalogue::PiecedSink {
    catalogue::ScanCallback OneByOne() override {
      return [this](const catalogue::ScanHit& h) {
        alone.push_back(Shown(h.keyId, h.key->tapeId, h.path, h.name, h.offset));
        return true;
      };
    }
    std::unique_ptr<catalogue::PieceHits> MakePiece() override { return std::make_unique<Piece>(); }
    bool TakePiece(catalogue::PieceHits& piece) override {
      const std::vector<std::string>& found = static_cast<Piece&>(piece).hits;
      pieced.insert(pieced.end(), found.begin(), found.end());
      ++pieces;
      return true;
    }
    std::vector<std::string> alone, pieced;
    int pieces = 0;
  };
  ScanQuery query;
  query.pieceBytes = 40;
  const std::vector<std::string> expected = Scanned(query);
  ASSERT_FALSE(expected.empty());
  for (int threads : {1, 3}) {
    query.threads = threads;
    Sink sink;
    catalogue::ScanInto("spooldb.dat", catalogue::KeyIndex(catalogue::KeyFileName), query, sink);
    EXPECT_EQ(threads == 1 ? sink.alone : sink.pieced, expected) << "threads " << threads;
    EXPECT_EQ(threads == 1 ? sink.pieces == 0 : sink.alone.empty() && sink.pieces > 1, true) << "threads " << threads;
  }
}

// Many ordinary lines, read by the fast reader, with odd lines among them at
// a few places, read line by line: the same finds either way.
TEST_P(ScanEngine, FindsWhatTheRecordReaderFindsInALargeCatalogue) {
  ScratchDir dir;
  WriteKeys();
  const std::string odd = OddCatalogue().substr(Header.size());
  const std::string oddLines = odd.substr(0, odd.rfind('\n') + 1);
  // The first record without its opening quote: its KeyId takes the quote
  // in, and its path holds for the marks after it.
  std::string dat = Header + "0001\",\"\\FIRST\\\",\"README.TXT\"\r\n";
  const char* const names[] = {"README.TXT", "README.TX", "A.TXT",     "READ.ME",
                               "X.TXT",      "READMETXT", "ReadMe.txt"};
  const char* const keyIds[] = {"0001", "00\\1", "0002", "0003"};
  for (int i = 0; i < 40000; ++i) {
    if (i % 15000 == 7000) dat += oddLines;
    const std::string path = i % 23 == 0 ? "\\DOC\\D" + std::to_string(i % 7) + "\\" : Mark;
    dat += Rec(keyIds[(i / 900) % 4], path, names[(i * 7) % 7]);
  }
  WriteFile("spooldb.dat", dat);
  for (ScanQuery& query : Queries()) {
    const std::vector<std::string> expected = ReadOneByOne(query);
    for (int threads : {1, 3}) {
      for (std::size_t piece : {0, 100000}) {
        query.threads = threads;
        query.pieceBytes = piece;
        EXPECT_EQ(Scanned(query), expected) << "threads " << threads << " piece " << piece;
        EXPECT_EQ(ScannedByPieces(query), expected) << "by pieces, threads " << threads << " piece " << piece;
      }
    }
  }
}

// Waits until a file written just now counts as settled, so that a scan
// that reads it whole keeps the proof of its lines.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

// Once a scan has read every line, later scans of the same file trust the
// proof it kept and only look for the literal: they find the same, odd
// lines among ordinary ones included, and the bytes they sum on the way
// (in the literal's own pass where they can, after it where it stopped or
// where a run was cut at another volume) are those the proof named, so that
// it still holds after each.
TEST_P(ScanEngine, FindsWithTheProofItKeptWhatTheRecordReaderFinds) {
  ScratchDir dir;
  WriteKeys();
  const std::string odd = OddCatalogue().substr(Header.size());
  std::string dat = Header;
  for (int i = 0; i < 20000; ++i) {
    if (i % 9000 == 4000) dat += odd.substr(0, odd.rfind('\n') + 1);
    const std::string path = i % 23 == 0 ? "\\DOC\\D" + std::to_string(i % 7) + "\\" : Mark;
    dat += Rec(i % 1300 < 650 ? "0001" : "0003", path,
               i % 5 ? "README.TXT" : "A.TXT");
  }
  WriteFile("spooldb.dat", dat + odd);
  Settle();
  ASSERT_FALSE(ProofKept());
  const std::vector<ScanQuery> queries = Queries();
  std::vector<std::vector<std::string>> expected;
  for (const ScanQuery& query : queries) expected.push_back(ReadOneByOne(query));
  EXPECT_EQ(Scanned(queries.front()), expected.front());
  ASSERT_TRUE(ProofKept());
  for (std::size_t q = 0; q < queries.size(); ++q) {
    for (int threads : {1, 3}) {
      ScanQuery query = queries[q];
      query.threads = threads;
      query.pieceBytes = 100000;
      EXPECT_EQ(Scanned(query), expected[q]) << "query " << q << " threads " << threads;
      EXPECT_TRUE(ProofKept()) << "query " << q << " threads " << threads;
      EXPECT_EQ(ScannedByPieces(query), expected[q]) << "by pieces, query " << q << " threads " << threads;
      EXPECT_TRUE(ProofKept()) << "by pieces, query " << q << " threads " << threads;
    }
  }
}

// The proof is kept only after every line of a file unchanged for a while
// has been read, and counts only for the version of the file it names.
TEST(LineProof, IsKeptForAFileReadWholeAndCountsForThatVersionAlone) {
  ScratchDir dir;
  WriteKeys();
  std::string dat = Header;
  for (int i = 0; i < 300; ++i) dat += Rec("0001", i % 10 ? Mark : "\\D" + std::to_string(i) + "\\", "F.TXT");
  const ScanQuery exact = ScanQuery::ExactName("F.TXT");
  auto scanUpTo = [&](std::size_t most, int threads) {
    ScanQuery query = exact;
    query.threads = threads;
    query.pieceBytes = 1000;
    catalogue::KeyIndex keys = catalogue::KeyIndex::Read();
    std::size_t seen = 0;
    catalogue::Scan("spooldb.dat", keys, query, [&](const catalogue::ScanHit&) { return ++seen < most; });
  };

  const auto written = std::chrono::steady_clock::now();
  WriteFile("spooldb.dat", dat);
  scanUpTo(1000, 1);
  // (Only when the scan came soon enough after the write to tell.)
  if (std::chrono::steady_clock::now() - written < std::chrono::milliseconds(90)) {
    EXPECT_FALSE(ProofKept()) << "a file written a moment ago";
  }
  Settle();
  for (int threads : {1, 3}) {
    scanUpTo(10, threads);
    EXPECT_FALSE(ProofKept()) << "a scan stopped by its caller, threads " << threads;
  }
  const std::string shortLine = dat + "\"0001\",\"\\SHORT\\\"\r\n";
  WriteFile("spooldb.dat", shortLine);
  Settle();
  EXPECT_EQ(Scanned(exact).back(), "MissingField");
  EXPECT_FALSE(ProofKept()) << "a scan stopped by a short line";
  for (int threads : {1, 3}) {
    WriteFile("spooldb.dat", dat);
    Settle();
    scanUpTo(1000, threads);
    EXPECT_TRUE(ProofKept()) << "threads " << threads;
  }
  // By pieces as well.
  WriteFile("spooldb.dat", dat);
  Settle();
  ScanQuery pieces = exact;
  pieces.threads = 3;
  pieces.pieceBytes = 1000;
  EXPECT_EQ(ScannedByPieces(pieces).size(), 300u);
  EXPECT_TRUE(ProofKept());

  // A line made short in place, the size the same: the file's times moved,
  // so the short line is found as before.
  {
    std::string changed = dat;
    changed.replace(changed.rfind(",\"F.TXT\""), 8, "XXXXXXXX");
    ASSERT_EQ(changed.size(), dat.size());
    const int fd = ::open("spooldb.dat", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, changed.data(), changed.size(), 0), static_cast<ssize_t>(changed.size()));
    ::close(fd);
  }
  EXPECT_FALSE(ProofKept());
  EXPECT_EQ(Scanned(exact).back(), "MissingField");

  // A proof that cannot be read or written leaves the scan as it was, and
  // one whose write fails counts for nothing.
  WriteFile("spooldb.dat", dat);
  Settle();
  using catalogue::file_layer::Op;
  for (Op failing : {Op::Open, Op::Write}) {
    const auto before = catalogue::file_layer::SetFaultHook(
        [failing](catalogue::file_layer::Op op, const std::string& path) {
          return op == failing && path.find(".chk") != std::string::npos ? EIO : 0;
        });
    EXPECT_EQ(Scanned(exact).size(), 300u);
    catalogue::file_layer::SetFaultHook(before);
    EXPECT_FALSE(ProofKept()) << catalogue::file_layer::OpName(failing);
  }

  // A proof file that names another version, or holds anything else, is no
  // proof.
  WriteFile("spooldb.dat", dat);
  Settle();
  Scanned(exact);
  ASSERT_TRUE(ProofKept());
  const std::string proofPath = catalogue::ProofPathOf("spooldb.dat");
  const std::string proof = testing_support::ReadFile(proofPath);
  for (const std::string& other :
       {proof.substr(0, proof.size() - 1), proof + "\n", std::string("x") + proof, std::string()}) {
    WriteFile(proofPath, other);
    EXPECT_FALSE(ProofKept()) << other;
  }

  // Each file scanned has its own proof.
  std::filesystem::remove(proofPath);
  WriteFile("spooldb.dat", dat);
  WriteFile("second.dat", dat);
  Settle();
  for (const char* file : {"spooldb.dat", "second.dat"}) {
    catalogue::KeyIndex keys = catalogue::KeyIndex::Read();
    catalogue::Scan(file, keys, exact, [](const catalogue::ScanHit&) { return true; });
  }
  EXPECT_TRUE(ProofKept());
  EXPECT_EQ(testing_support::ReadFile("second.dat.chk").size(), proof.size());
}

// What stands where the proof would be and is not a proof is neither read
// as one nor replaced, and no scan waits for it: a FIFO, a folder, a link
// to a file of the user's, a user's own file of that name.
TEST(LineProof, LeavesAnythingElseOfItsNameAsItIs) {
  ScratchDir dir;
  WriteKeys();
  std::string dat = Header;
  for (int i = 0; i < 300; ++i) dat += Rec("0001", i % 10 ? Mark : "\\D" + std::to_string(i) + "\\", "F.TXT");
  const std::string proofPath = catalogue::ProofPathOf("spooldb.dat");
  WriteFile("precious.txt", "the user's own\n");
  const std::vector<std::pair<std::string, std::function<void()>>> odd = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(proofPath.c_str(), 0644), 0); }},
      {"folder", [&] { std::filesystem::create_directory(proofPath); }},
      {"hard link", [&] { std::filesystem::create_hard_link("precious.txt", proofPath); }},
      {"symbolic link", [&] { std::filesystem::create_symlink("precious.txt", proofPath); }},
      {"link to nothing", [&] { std::filesystem::create_symlink("not-yet-made.txt", proofPath); }},
      {"link to itself", [&] { std::filesystem::create_symlink(proofPath, proofPath); }},
      {"own file", [&] { WriteFile(proofPath, "checksums\n"); }},
  };
  for (const auto& [what, make] : odd) {
    std::filesystem::remove_all(proofPath);
    make();
    WriteFile("spooldb.dat", dat);
    Settle();
    for (int scan = 0; scan < 2; ++scan)
      EXPECT_EQ(Scanned(ScanQuery::ExactName("F.TXT")).size(), 300u) << what;
    EXPECT_FALSE(ProofKept()) << what;
    EXPECT_EQ(testing_support::ReadFile("precious.txt"), "the user's own\n") << what;
    EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(proofPath)) &&
                 testing_support::ReadFile(proofPath).starts_with("Reelkeep"))
        << what;
  }
  // A file of the user's that comes to the name while the proof is being
  // written, where there was none or where there was an old proof, is left
  // as it is.
  for (const bool oldProof : {false, true}) {
    std::filesystem::remove_all(proofPath);
    WriteFile("spooldb.dat", dat);
    Settle();
    if (oldProof) {
      Scanned(ScanQuery::ExactName("F.TXT"));
      ASSERT_TRUE(ProofKept());
      WriteFile("spooldb.dat", dat);  // a new version: the proof is old
      Settle();
    }
    const auto before = catalogue::file_layer::SetFaultHook(
        [&](catalogue::file_layer::Op op, const std::string& path) {
          if ((op == catalogue::file_layer::Op::Link || op == catalogue::file_layer::Op::Rename) &&
              path == proofPath) {
            std::filesystem::remove(proofPath);
            WriteFile(proofPath, "the user's own\n");
          }
          return 0;
        });
    EXPECT_EQ(Scanned(ScanQuery::ExactName("F.TXT")).size(), 300u);
    catalogue::file_layer::SetFaultHook(before);
    EXPECT_EQ(testing_support::ReadFile(proofPath), "the user's own\n") << "old proof " << oldProof;
    std::size_t left = 0;
    for (const auto& entry : std::filesystem::directory_iterator("."))
      left += entry.path().filename().string().ends_with(".tmp");
    EXPECT_EQ(left, 0u) << "old proof " << oldProof;
  }
  // A proof written by another user, owning neither the data file nor this
  // process, counts for nothing.
  if (::geteuid() != 0) GTEST_SKIP() << "a proof of another user's needs root to make";
  {
    std::filesystem::remove_all(proofPath);
    WriteFile("spooldb.dat", dat);
    Settle();
    Scanned(ScanQuery::ExactName("F.TXT"));
    ASSERT_TRUE(ProofKept());
    ASSERT_EQ(::chown(proofPath.c_str(), 4321, 4321), 0);
    EXPECT_FALSE(ProofKept());
  }
}

// The proof is written under one temporary name first. While it is taken
// (another scan writing its proof) no proof is kept and the file is left;
// one a stop left is removed by recovery, or by the next scan once it is
// old enough that no scan can still be writing it.
TEST(LineProof, ATemporaryAStopLeftIsRemovedByRecoveryOrOnceOld) {
  ScratchDir dir;
  WriteKeys();
  std::string dat = Header;
  for (int i = 0; i < 50; ++i) dat += Rec("0001", i % 10 ? Mark : "\\D\\", "F.TXT");
  WriteFile("spooldb.dat", dat);
  Settle();
  const std::string temporary = "spooldb.dat.chk.tmp";
  ASSERT_TRUE(catalogue::IsProofWorkFile("spooldb.dat", temporary));
  WriteFile(temporary, "half");
  Scanned(ScanQuery::ExactName("F.TXT"));
  EXPECT_FALSE(ProofKept()) << "the name taken";
  EXPECT_TRUE(std::filesystem::exists(temporary));
  catalogue::RemoveProofWorkFiles({"spooldb.dat", "spooldb.lfn"});
  EXPECT_FALSE(std::filesystem::exists(temporary));
  Scanned(ScanQuery::ExactName("F.TXT"));
  EXPECT_TRUE(ProofKept());

  WriteFile("spooldb.dat", dat + Rec("0001", Mark, "G.TXT"));
  Settle();
  WriteFile(temporary, "half");
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1);
  std::filesystem::last_write_time(temporary, old);
  Scanned(ScanQuery::ExactName("F.TXT"));
  EXPECT_TRUE(ProofKept()) << "a temporary a minute old";
  EXPECT_FALSE(std::filesystem::exists(temporary));
}

// A file written while a scan that trusts its proof runs is tested line by
// line from the read after the write on: a line made short ahead of the
// scan stops it as without a proof.
// With one thread the short line lies some reads after the write; on three,
// in a piece not yet begun when the write comes (at most five pieces ahead
// of the one handed over), so that each thread's own look at the file's
// version counts.
TEST_P(ScanEngine, TestsEachLineAgainOnceTheFileChangesDuringAScan) {
  if (!catalogue::CanClassifyLines()) GTEST_SKIP() << "every line is read at this level";
  ScratchDir dir;
  WriteKeys();
  std::string dat = Header;
  for (int i = 0; i < 40000; ++i)
    dat += Rec("0001", i % 20 ? Mark : "\\D" + std::to_string(i) + "\\", i % 1000 == 5 ? "G.TXT" : "F.TXT");
  std::string changed = dat;
  const std::size_t middle = changed.find("\r\n", changed.size() / 2) + 2;
  const std::size_t at = changed.find(",\"F.TXT\"", middle);
  changed.replace(at, 8, "XXXXXXXX");
  ASSERT_EQ(changed.size(), dat.size());
  for (int threads : {1, 3}) {
    WriteFile("spooldb.dat", dat);
    Settle();
    Scanned(ScanQuery::ExactName("G.TXT"));
    ASSERT_TRUE(ProofKept());
    ScanQuery query = ScanQuery::ExactName("G.TXT");
    query.threads = threads;
    query.pieceBytes = 64 << 10;
    catalogue::KeyIndex keys = catalogue::KeyIndex::Read();
    bool rewritten = false;
    auto rewrite = [&](const catalogue::ScanHit&) {
      if (!rewritten) {
        const int fd = ::open("spooldb.dat", O_WRONLY | O_CLOEXEC);
        EXPECT_EQ(::pwrite(fd, changed.data(), changed.size(), 0), static_cast<ssize_t>(changed.size()));
        ::close(fd);
        rewritten = true;
      }
      return true;
    };
    EXPECT_THROW(catalogue::Scan("spooldb.dat", keys, query, rewrite), catalogue::MissingField)
        << "threads " << threads;
  }
}


// What the proof is for: a file it vouches for is not tested line by line.
// A proof kept by hand for a file with a short line lets a literal scan pass
// over that line; without it, the scan stops there.
TEST_P(ScanEngine, TrustsAKeptProofInPlaceOfTestingEachLine) {
  if (!catalogue::CanClassifyLines()) GTEST_SKIP() << "every line is read at this level";
  ScratchDir dir;
  WriteKeys();
  std::string dat = Header + Rec("0001", "\\D\\", "A.TXT");
  for (int i = 0; i < 50; ++i) dat += Rec("0001", Mark, "B.TXT");
  dat += "\"0001\",\"\\SHORT\\\"\r\n" + Rec("0001", "\\E\\", "A.TXT");
  WriteFile("spooldb.dat", dat);
  Settle();
  const ScanQuery exact = ScanQuery::ExactName("A.TXT");
  EXPECT_EQ(Scanned(exact).back(), "MissingField");
  {
    const int fd = ::open("spooldb.dat", O_RDONLY | O_CLOEXEC);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    catalogue::WriteProof("spooldb.dat", fd, catalogue::FileVersion::Of(st),
                         catalogue::SumOfFile(fd, 0, static_cast<std::uint64_t>(st.st_size), "spooldb.dat"));
    ::close(fd);
  }
  ASSERT_TRUE(ProofKept());
  const std::vector<std::string> found = Scanned(exact);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found.back().substr(0, found.back().find('@')), "0001|TAPE1|\\E\\|A.TXT");
}

// The key file is read once, on the calling thread, at the first hit in file
// order: a scan that finds nothing never opens it, and a scan that finds
// something where it cannot be read raises before any hit is handed over.
TEST(ScanKeyFile, IsReadAtTheFirstHitOnTheCallingThread) {
  ScratchDir dir;
  std::string dat = Header;
  for (int i = 0; i < 60000; ++i)
    dat += Rec("0001", i % 25 == 0 ? "\\D" + std::to_string(i) + "\\" : Mark, "F.DOC");
  dat += Rec("0003", "\\LAST\\", "LATE.TXT");
  WriteFile("spooldb.dat", dat);
  using Run = std::function<std::size_t(const catalogue::KeyIndex&, const ScanQuery&)>;
  struct Piece : catalogue::PieceHits {
    bool Hit(const catalogue::ScanHit&) override { return ++hits, true; }
    std::size_t hits = 0;
  };
  const std::pair<const char*, Run> runs[] = {
      {"Scan",
       [](const catalogue::KeyIndex& keys, const ScanQuery& query) {
         std::size_t hits = 0;
         catalogue::Scan("spooldb.dat", keys, query, [&](const catalogue::ScanHit&) { return ++hits, true; });
         return hits;
       }},
      {"ScanPieces", [](const catalogue::KeyIndex& keys, const ScanQuery& query) {
         std::size_t hits = 0;
         catalogue::ScanPieces(
             "spooldb.dat", keys, query, [] { return std::make_unique<Piece>(); },
             [&](catalogue::PieceHits& piece) { return hits += static_cast<Piece&>(piece).hits, true; });
         return hits;
       }}};
  for (const auto& [what, run] : runs) {
    for (int threads : {1, 3}) {
      SCOPED_TRACE(std::string(what) + ", threads " + std::to_string(threads));
      ScanQuery query = ScanQuery::ExactName("LATE.TXT");
      query.threads = threads;
      query.pieceBytes = 50000;
      ScanQuery none = ScanQuery::ExactName("NONE.TXT");
      none.threads = threads;
      none.pieceBytes = 50000;
      ScanQuery every = ScanQuery::Directory("\\", true);
      every.threads = threads;
      every.pieceBytes = 50000;
      std::remove("spooldb.key");
      int reads = 0;
      const std::thread::id caller = std::this_thread::get_id();
      bool onCaller = true;
      auto counted = [&] {
        ++reads;
        onCaller = onCaller && std::this_thread::get_id() == caller;
      };
      EXPECT_EQ(run(catalogue::KeyIndex(catalogue::KeyFileName, counted), none), 0u);
      EXPECT_EQ(reads, 0);
      EXPECT_THROW(run(catalogue::KeyIndex(catalogue::KeyFileName, counted), query), catalogue::FileError);
      EXPECT_EQ(reads, 1);
      WriteKeys();
      reads = 0;
      EXPECT_EQ(run(catalogue::KeyIndex(catalogue::KeyFileName, counted), query), 1u);
      EXPECT_EQ(run(catalogue::KeyIndex(catalogue::KeyFileName, counted), every), 60001u);
      EXPECT_EQ(reads, 2);
      EXPECT_TRUE(onCaller);
    }
  }
}

// One odd line at a time among written ones, so that a run is passed over
// as written only when each of its lines truly is: each line here holds the
// name looked for, or its written end, in some way the list-form rules read
// otherwise.
TEST_P(ScanEngine, FindsWhatTheRecordReaderFindsAroundEachOddLine) {
  ScratchDir dir;
  WriteKeys();
  const std::string oddLines[] = {
      "\"0001\",\"\\A\\\",\"B\",\"README.TXT\"\r\n",            // a fourth field
      "\"0001\",\"\\A\\\",README.TXT\r\n",                      // a name without quotes
      "\"0001\",\"\\A\\\", \"README.TXT\"\r\n",                 // a blank before the name
      "\"0001\",\"\\A\\\",\"READ\"ME.TXT\"\r\n",                // a quote inside the name
      "\",\",\"x\",\"README.TXT\"\r\n",                         // quotes that swallow a comma
      "\"0001\",\",\"README.TXT\"\r\n",                         // two fields
      "\"0001\",\"\\A\\\",\"README.TXT\"\n",                    // LF alone
      "\"0001\",\"\\A\\\"\r\"0001\",\"x\",\"README.TXT\"\r\n",  // a CR without LF
      "\"0001\",\"\\A\\\",\"README.TXT\"\r\r\n",                // two CRs
      "\"0001\",\"\\A\\\",\"\"\"README.TXT\"\r\n",              // a name opened twice
      "\"0001\"\"\\A\\\",\"README.TXT\"\r\n",                   // a comma left out
      "\"0001\",\"\x18\",\"README.TXT\"x\r\n",                  // text after the closing quote
      "\"\",\"\",\"\"\r\n",                                     // empty fields
      "\"0001\",\",\",\"README.TXT\"\r\n",                      // a path of one comma
      "X\"\",\"\x18\",\"README.TXT\"\r\n",                      // six quotes, the first after text
      // Lines too short, without the name, whose quotes before a comma and
      // a quote come two to the line as in a written one: the first opens
      // its field.
      "\",\"\"X\",\"Y\"\r\n",    // at the line's start
      " \",\"\"X\",\"Y\"\r\n",   // after a blank
      "\t\",\"\"X\",\"Y\"\r\n",  // after a tab
      "\"0001\",\",\"Y\"\r\n",   // after a comma
      // A field more and, on the next line, one too few, so that the run
      // has two separating quotes to a line; a full path after them.
      "\"0001\",\"\\A\\\",\"B\",\"X\"\r\n\"0001\",\"\\B\\\"\r\n\"0001\",\"\\C\\\",\"A.TXT\"\r\n",
  };
  for (const std::string& odd : oddLines) {
    std::string dat = Header + Rec("0001", "\\X\\", "README.TXT") + Rec("0001", Mark, "A.TXT");
    for (int i = 0; i < 3000; ++i)
      dat += Rec("0003", i % 50 ? Mark : "\\D" + std::to_string(i) + "\\", "A.TXT");
    dat += odd + Rec("0001", Mark, "README.TXT") + Rec("0001", "\\Y\\", "README.TXT");
    WriteFile("spooldb.dat", dat);
    for (ScanQuery& query : Queries()) {
      const std::vector<std::string> expected = ReadOneByOne(query);
      for (int threads : {1, 2}) {
        query.threads = threads;
        query.pieceBytes = threads == 1 ? 0 : 20000;
        EXPECT_EQ(Scanned(query), expected) << "threads " << threads << " line " << odd;
        EXPECT_EQ(ScannedByPieces(query), expected) << "by pieces, threads " << threads << " line " << odd;
      }
    }
  }
}

TEST_P(ScanEngine, ResolvesOddLinesAsTheListFormRulesRead) {
  ScratchDir dir;
  WriteKeys();
  WriteFile("spooldb.dat", OddCatalogue());
  // Written out once, so that the fast scan and the record reader cannot
  // both be wrong the same way.
  const std::vector<std::string> readme = {
      Shown("0001", "TAPE1", "\\", "README.TXT", 0),
      Shown("0001", "TAPE1", "\\DOC\\", "README.TXT", 0),
      Shown("0001", "TAPE1", "\\DOC\\", "README.TXT", 0),
      Shown("0001", "TAPE1",
            "\\DOC\\A\x18"
            "B\\",
            "README.TXT", 0),
      Shown("00\\1", "TAPE1", "\\DOC\\", "README.TXT", 0),
      Shown("00\\1", "TAPE1", "\\DOC\\SUB\\", "README.TXT", 0),
      Shown("00\\1", "TAPE1", "\\DOC\\SUB\\", "README.TXT", 0),
      Shown("00\\1", "TAPE1", "\\LF\\", "README.TXT", 0),
      Shown("00\\1", "TAPE1", "\\DOC\\", "README.TXT", 0),
      Shown("0003", "TAPE2", "\\DOC\\", "README.TXT", 0),
      Shown("0001", "TAPE1", "\\A\\", "README.TXT", 0),
      Shown("0001", "TAPE1", "\\DOC\\", "README.TXT", 0),
      Shown("0001", "TAPE1", ",", "README.TXT", 0),
      Shown("0001", "TAPE1", "", "README.TXT", 0),
      Shown("0003", "TAPE2", "\\DOC\\SUB\\", "README.TXT", 0),
      Shown("0003", "TAPE2", "\\DOC\\", "README.TXT", 0),
  };
  for (int threads : {1, 2}) {
    ScanQuery query = ScanQuery::ExactName("README.TXT");
    query.threads = threads;
    query.pieceBytes = 16;
    std::vector<std::string> hits = Scanned(query);
    for (std::string& hit : hits) hit = hit.substr(0, hit.rfind('@')) + "@0";
    EXPECT_EQ(hits, readme);
  }
}

// A line that begins with stray text before '","' looks written from its
// second byte on, and one that begins with '","' has its quotes where a
// written line has them; wherever a piece or run begins with it, it is read
// by the list-form rules: as a record of another KeyId, or as a line too
// short.
TEST_P(ScanEngine, ReadsALineWithStrayTextBeforeItsFirstQuoteByTheListFormRules) {
  ScratchDir dir;
  WriteKeys();
  const struct {
    std::string line;
    bool raises;
  } cases[] = {
      {"X\",\"\\STRAY\\\",\"README.TXT\"\r\n", false},
      {" \",\"\\DOC\\\",\"README.TXT\"\r\n", true},
      {"\",\"\"X\",\"Y\"\r\n", true},
  };
  auto outcome = [](const auto& read) {
    std::vector<std::string> hits;
    try {
      hits = read();
    } catch (const catalogue::MissingField&) {
      hits.push_back("MissingField");
    }
    return hits;
  };
  for (const auto& c : cases) {
    WriteFile("spooldb.dat", Header + Rec("0001", "\\DOC\\", "README.TXT") + c.line +
                                 Rec("0001", Mark, "README.TXT") + Rec("0001", Mark, "README.TXT"));
    for (ScanQuery& query : Queries()) {
      const std::vector<std::string> expected = outcome([&] { return ReadOneByOne(query); });
      EXPECT_EQ(!expected.empty() && expected.back() == "MissingField", c.raises);
      for (int threads : {1, 3}) {
        for (std::size_t piece : {0, 1, 7, 40}) {
          query.threads = threads;
          query.pieceBytes = piece;
          EXPECT_EQ(outcome([&] { return Scanned(query); }), expected)
              << c.line << " threads " << threads << " piece " << piece;
        }
      }
    }
  }
}

// The fast reader looks at the data a run of 64 KB at a time; a line too
// short that begins a run, with a full path after it, is found as anywhere
// else.
TEST_P(ScanEngine, RaisesAtAShortLineThatBeginsARun) {
  ScratchDir dir;
  WriteKeys();
  std::string records = Rec("0001", "\\D\\", "A.TXT");
  while (64 * 1024 - records.size() >= 40) records += Rec("0001", Mark, "A.TXT");
  records += Rec("0001", Mark, std::string(64 * 1024 - records.size() - 15, 'B'));
  ASSERT_EQ(records.size(), 64u * 1024);
  WriteFile("spooldb.dat", Header + records + "\",\"\"X\",\"Y\"\r\n" + Rec("0001", "\\E\\", "README.TXT") +
                               Rec("0001", Mark, "README.TXT"));
  for (ScanQuery& query : Queries()) {
    const std::vector<std::string> expected = ReadOneByOne(query);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected.back(), "MissingField");
    EXPECT_EQ(Scanned(query), expected);
  }
}

TEST_P(ScanEngine, StopsWhereTheCallerStopsAndRaisesAtAShortLine) {
  ScratchDir dir;
  WriteKeys();
  std::string dat = Header;
  for (int i = 0; i < 200; ++i) dat += Rec("0001", i % 10 ? Mark : "\\D" + std::to_string(i) + "\\", "F.TXT");
  const std::string good = dat;
  // A line with a field too many and, a few lines on, one with a field too
  // few: the two together keep the count of commas that two per line would
  // give, and reading stops at the second.
  dat += "\"0001\",\"\\EXTRA\\\",\"F.TXT\",\"X\"\r\n";
  for (int i = 0; i < 3; ++i) dat += Rec("0001", Mark, "F.TXT");
  dat += "\"0001\",\"\\SHORT\\\"\r\n";
  dat += Rec("0001", "\\AFTER\\", "F.TXT");
  for (int threads : {1, 4}) {
    ScanQuery query = ScanQuery::ExactName("F.TXT");
    query.threads = threads;
    query.pieceBytes = 100;
    WriteFile("spooldb.dat", good);
    catalogue::KeyIndex keys = catalogue::KeyIndex::Read();
    std::vector<std::string> paths;
    std::uint64_t count = catalogue::Scan("spooldb.dat", keys, query, [&](const catalogue::ScanHit& h) {
      paths.emplace_back(h.path);
      return paths.size() < 57;
    });
    EXPECT_EQ(count, 57u);
    ASSERT_EQ(paths.size(), 57u);
    EXPECT_EQ(paths.back(), "\\D50\\");

    WriteFile("spooldb.dat", dat);
    paths.clear();
    EXPECT_THROW(catalogue::Scan("spooldb.dat", keys, query,
                                 [&](const catalogue::ScanHit& h) {
                                   paths.emplace_back(h.path);
                                   return true;
                                 }),
                 catalogue::MissingField);
    ASSERT_EQ(paths.size(), 204u) << "threads " << threads;
    EXPECT_EQ(paths.back(), "\\EXTRA\\");
  }
}

// The bulk reader tests a name's end by its last character and its first,
// up to 64 bytes before a line feed; in a run's first word those bytes lie
// before the run, where nothing is to be read. Here the run begins a page
// whose page before cannot be read, and its first line feed ends its first
// word, with a hint of 62 characters.
TEST_P(ScanEngine, ReadsNoByteBeforeARunForTheFirstCharacterOfANameEnd) {
  if (!catalogue::CanClassifyLines()) GTEST_SKIP() << "no bulk reader at this level";
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* area = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  char* run = static_cast<char*>(area) + page;
  ASSERT_EQ(mprotect(area, page, PROT_NONE), 0);
  const std::string line = Rec("0001", "\\", std::string(49, 'N'));
  ASSERT_EQ(line.size(), 64u);
  std::memcpy(run, line.data(), line.size());
  const std::string hint(62, 'N');
  catalogue::LineHints hints;
  hints.nameEnds = hint;
  catalogue::LineEvents events;
  EXPECT_TRUE(catalogue::ClassifyWrittenLines(run, line.size(), hints, events));
  munmap(area, 2 * page);
}

}  // namespace
