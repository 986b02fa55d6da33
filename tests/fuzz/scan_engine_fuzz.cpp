// The fast scan against the record readers: for any key file, data file and
// query, the scan (and the scan by pieces) hands over the same records, in
// the same order, with the same offsets, stops where the caller stops it,
// and fails on the same line as reading the data file record by record.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/format/records.h"
#include "catalogue/scan/scan_engine.h"
#include "catalogue/format/written_lines.h"
#include "tests/catalogue/scan_reference.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using Hit = catalogue_test::FoundRecord;

struct Outcome {
  std::vector<Hit> hits;
  bool missingField = false;
  bool endOfFile = false;
};

Outcome ByRecords(const std::string& dataPath, const catalogue::KeyIndex& keys,
                  const catalogue::ScanQuery& query, std::size_t stopAfter) {
  Outcome outcome;
  try {
    catalogue::DataReader data(dataPath);
    std::uint64_t offset = data.headerRaw().size();
    catalogue::DataRecord record;
    while (outcome.hits.size() < stopAfter && data.Next(record)) {
      const std::uint64_t end = offset + record.raw.size();
      const catalogue::KeyRecord* key = keys.Find(record.keyId);
      if (key && catalogue_test::QueryAccepts(query, *key, record.path, record.name))
        outcome.hits.push_back(
            {std::string(record.keyId), std::string(record.path), std::string(record.name), offset, end});
      offset = end;
    }
  } catch (const catalogue::MissingField&) {
    outcome.missingField = true;
  } catch (const catalogue::EndOfFile&) {
    outcome.endOfFile = true;
  }
  return outcome;
}

Outcome ByScan(const std::string& dataPath, const catalogue::KeyIndex& keys,
               const catalogue::ScanQuery& query, std::size_t stopAfter) {
  Outcome outcome;
  try {
    std::uint64_t count = catalogue::Scan(dataPath, keys, query, [&](const catalogue::ScanHit& hit) {
      FUZZ_CHECK(hit.key != nullptr && hit.key == keys.Find(hit.keyId));
      FUZZ_CHECK(outcome.hits.size() < stopAfter);
      outcome.hits.push_back(catalogue_test::FoundOf(hit));
      return outcome.hits.size() < stopAfter;
    });
    FUZZ_CHECK(count == outcome.hits.size());
  } catch (const catalogue::MissingField&) {
    outcome.missingField = true;
  } catch (const catalogue::EndOfFile&) {
    outcome.endOfFile = true;
  }
  return outcome;
}

// The same by pieces: each piece's hits kept by the thread that scans it,
// put together in the order the pieces are handed over.
Outcome ByPieces(const std::string& dataPath, const catalogue::KeyIndex& keys,
                 const catalogue::ScanQuery& query, std::size_t stopAfter) {
  using Found = Hit;
  struct Piece : catalogue::PieceHits {
    explicit Piece(const catalogue::KeyIndex& keys) : keys_(keys) {}
    bool Hit(const catalogue::ScanHit& hit) override {
      FUZZ_CHECK(hit.key != nullptr && hit.key == keys_.Find(hit.keyId));
      found.push_back(catalogue_test::FoundOf(hit));
      return true;
    }
    const catalogue::KeyIndex& keys_;
    std::vector<Found> found;
  };
  Outcome outcome;
  try {
    catalogue::ScanPieces(
        dataPath, keys, query, [&] { return std::make_unique<Piece>(keys); },
        [&](catalogue::PieceHits& piece) {
          for (const Found& hit : static_cast<Piece&>(piece).found) {
            if (outcome.hits.size() == stopAfter) return false;
            outcome.hits.push_back(hit);
          }
          return outcome.hits.size() < stopAfter;
        });
  } catch (const catalogue::MissingField&) {
    outcome.missingField = true;
  } catch (const catalogue::EndOfFile&) {
    outcome.endOfFile = true;
  }
  return outcome;
}

// A data file of records in the written form, with now and then an odd
// line, made from two bytes a record, so that long runs of written lines
// reach the fast reader: the KeyId, the path (mostly the SamePathMark), the
// name and the odd variant.
std::string Records(std::string_view bytes, std::size_t repeat) {
  static const char* const keyIds[] = {"0001", "0002", "00\\1", "0009"};
  static const char* const paths[] = {"\\", "\\DOCS\\", "\\DOCS\\SUB\\", "\\X\x18Y\\"};
  static const char* const names[] = {"A.TXT", "B.TXT", "README.TXT", "A.TX", "TXT", ""};
  std::string dat = "\"Reelkeep V1.3 Catalogue of backup tapes\"\r\n";
  for (std::size_t r = 0; r < repeat; ++r) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const unsigned a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
      const std::string keyId = keyIds[a & 3];
      const std::string path = (a >> 2) % 4 ? std::string(catalogue::SamePathMark) : paths[(a >> 4) & 3];
      const std::string name = names[b % 6];
      switch ((b >> 3) % 16) {
        case 0:
          dat += "\"" + keyId + "\",\"" + path + "\",\"" + name + "\"\n";  // LF alone
          break;
        case 1:
          dat += " \"" + keyId + "\", \"" + path + "\" ,\"" + name + "\"\r\n";  // blanks
          break;
        case 2:
          dat += "\"" + keyId + "\",\"" + path + "\",\"" + name + "\",\"X\"\r\n";  // a field more
          break;
        case 3:
          dat += "\"" + keyId + "\",\"" + path + "Q\"Q\",\"" + name + "\"\r\n";  // a quote inside
          break;
        case 4:
          dat += "X\",\"" + path + "\",\"" + name + "\"\r\n";  // stray text first
          break;
        case 5:
          if ((b >> 7) && r + 1 == repeat) dat += "\"" + keyId + "\",\"" + path + "\"\r\n";  // a field short
          break;
        case 6:
          // A field short, opened by a quote before a comma and a quote.
          if ((b >> 7) && r + 1 == repeat) dat += (a & 64 ? " " : "") + std::string("\",\"\"X\",\"Y\"\r\n");
          break;
        default:
          dat += "\"" + keyId + "\",\"" + path + "\",\"" + name + "\"\r\n";
      }
    }
  }
  return dat;
}

}  // namespace

// The input: a choice byte, a stop byte, threads and piece bytes, then
// pieces separated by NUL: the query's texts (name, beginning, end, path,
// tape), the key file and the data file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::uint8_t choice = input.Byte();
  const std::uint8_t stop = input.Byte();
  const std::uint8_t threads = input.Byte();
  const std::uint8_t piece = input.Byte();
  const std::string name(input.Piece('\0'));
  const std::string begins(input.Piece('\0'));
  const std::string ends(input.Piece('\0'));
  const std::string path(input.Piece('\0'));
  const std::string tape(input.Piece('\0'));
  const std::string keyBytes(input.Piece('\0'));
  // With the top bit of the thread byte the rest makes written records,
  // repeated so that the file runs past the fast reader's runs.
  const std::string dataBytes =
      threads & 128 ? Records(input.Rest(), 1 + (piece & 7) * 8) : std::string(input.Rest());

  catalogue::ScanQuery query;
  if (choice & 1) query.exactName = name;
  if (choice & 2) {
    // The hints are set only as far as the test implies them.
    query.name = [begins, ends](std::string_view n) { return n.starts_with(begins) && n.ends_with(ends); };
    if (choice & 4) query.nameBegins = begins;
    if (choice & 8) query.nameEnds = ends;
  }
  query.pathRule = static_cast<catalogue::ScanQuery::PathRule>((choice >> 4) % 3);
  query.path = path;
  if (choice & 64) query.volume = [tape](const catalogue::KeyRecord& key) { return key.tapeId == tape; };
  if (choice & 128)
    query.match = [](std::string_view p, std::string_view n) { return p.size() % 2 == n.size() % 2; };
  if (threads & 64) {
    // A text the name holds anywhere, given as a text of the whole line.
    query.lineHolds = ends;
    auto before = query.match;
    query.match = [ends, before](std::string_view p, std::string_view n) {
      return n.find(ends) != std::string_view::npos && (!before || before(p, n));
    };
  }
  query.threads = 1 + threads % 3;
  query.pieceBytes = piece == 0 ? 0 : (threads & 128 ? 16 + piece * 64 : 16 + piece);
  const std::size_t stopAfter = stop == 0 ? SIZE_MAX : stop;

  static fuzz::MemoryFile keyFile, dataFile;
  const std::string& keyPath = keyFile.Write(keyBytes);
  const std::string& dataPath = dataFile.Write(dataBytes);
  catalogue::KeyIndex keys;
  try {
    keys = catalogue::KeyIndex::Read(keyPath);
  } catch (const platform::RuntimeError&) {
    return 0;  // the scan is only ever run with a key file that reads
  }

  const Outcome expected = ByRecords(dataPath, keys, query, stopAfter);
  const Outcome scanned = ByScan(dataPath, keys, query, stopAfter);
  FUZZ_CHECK(scanned.hits == expected.hits);
  FUZZ_CHECK(scanned.missingField == expected.missingField);
  FUZZ_CHECK(scanned.endOfFile == expected.endOfFile);
  // By pieces with the key file read at the first hit, as the programs read
  // it, so that the hits the threads find before then are looked up later.
  const catalogue::KeyIndex lazyKeys(keyPath);
  const Outcome pieces = ByPieces(dataPath, lazyKeys, query, stopAfter);
  FUZZ_CHECK(pieces.hits == expected.hits);
  FUZZ_CHECK(pieces.missingField == expected.missingField);
  FUZZ_CHECK(pieces.endOfFile == expected.endOfFile);
  {
    // The readers of a machine with AVX2 alone, on this one too.
    const catalogue::ScopedScanLevel avx2(catalogue::ScanLevel::Avx2);
    const Outcome limited = ByScan(dataPath, keys, query, stopAfter);
    FUZZ_CHECK(limited.hits == expected.hits);
    FUZZ_CHECK(limited.missingField == expected.missingField);
    FUZZ_CHECK(limited.endOfFile == expected.endOfFile);
  }
  // The literal search of lines a kept proof vouches for finds each place
  // of the literal (with or without regard to the case of A to Z), at both
  // levels, and stops past its limit.
  if (catalogue::CanClassifyLines() && !ends.empty()) {
    const bool ignoreCase = piece & 1;
    auto fold = [ignoreCase](char c) {
      return ignoreCase && c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    };
    std::vector<std::size_t> places;
    for (std::size_t at = 0; at + ends.size() <= dataBytes.size(); ++at) {
      std::size_t k = 0;
      while (k < ends.size() && fold(dataBytes[at + k]) == fold(ends[k])) ++k;
      if (k == ends.size()) places.push_back(at);
    }
    const std::size_t limit = stop;
    for (catalogue::ScanLevel level : {catalogue::ScanLevel::Avx2, catalogue::ScanLevel::Avx512}) {
      const catalogue::ScopedScanLevel held(level);
      std::vector<std::size_t> found;
      const bool within =
          catalogue::FindInLines(catalogue::LineProof::Known, dataBytes.data(), dataBytes.size(), ends, ignoreCase,
                                 limit, found) == catalogue::RunLines::Found;
      FUZZ_CHECK(within == (places.size() <= limit));
      if (within) FUZZ_CHECK(found == places);
    }
  }
  return 0;
}
