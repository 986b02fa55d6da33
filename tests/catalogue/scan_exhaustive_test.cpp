// Every short odd line, placed among written ones, scans as the record
// reader reads it: the fast paths of the scan (the proofs that a run of lines
// is written, the search for a query's literal, the bulk reader, the pieces)
// may only pass over what reading each record would not find.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "catalogue/format/records.h"
#include "catalogue/scan/scan_engine.h"
#include "tests/catalogue/scan_levels.h"
#include "tests/catalogue/scan_reference.h"
#include "tests/support/scratch.h"

namespace {

using catalogue::ScanQuery;
using testing_support::ScratchDir;
using testing_support::WriteFile;

const std::string Header = "\"Reelkeep V1.3 Catalogue of backup tapes\"\r\n";
const std::string Mark = "\x18";

std::string Rec(const std::string& keyId, const std::string& path, const std::string& name) {
  return "\"" + keyId + "\",\"" + path + "\",\"" + name + "\"\r\n";
}

// Volumes whose KeyIds odd lines may spell: "A" and "" as well as KeyIds of
// four characters, one of them holding the literal looked for.
void WriteKeys() {
  WriteFile("spooldb.key",
            "\"Reelkeep V 1.3 Catalogue of backup tapes\",48,48,48,51\r\n"
            "\"0001\",\"TAPE1\",\"1\",\"12-20-2026\",\"10:30:00\"\r\n"
            "\"NM00\",\"TAPE2\",\"1\",\"12-21-2026\",\"11:00:00\"\r\n"
            "\"A\",\"TAPE2\",\"2\",\"12-22-2026\",\"12:00:00\"\r\n"
            "\"\",\"TAPE1\",\"2\",\"12-22-2026\",\"12:00:00\"\r\n"
            "\"NM\",\"TAPE1\",\"3\",\"12-22-2026\",\"12:00:00\"\r\n");
}

using Hit = catalogue_test::FoundRecord;

struct Outcome {
  std::vector<Hit> hits;
  bool missingField = false;
  bool operator==(const Outcome&) const = default;
};

std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\x18')
      out += "\\x18";
    else
      out += c;
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  for (const Hit& h : o.hits)
    out << "[" << Escaped(h.keyId) << "|" << Escaped(h.path) << "|" << Escaped(h.name) << "@" << h.offset
        << "-" << h.end << "]";
  return out << (o.missingField ? " MissingField" : "");
}

// The records of the data file as DataReader reads them, up to the line too
// short, if any.
struct Read {
  struct Record {
    std::string keyId, path, name;
    std::uint64_t offset, end;
  };
  std::vector<Record> records;
  bool missingField = false;
};

Read ReadRecords() {
  Read read;
  catalogue::DataReader reader("spooldb.dat");
  std::uint64_t offset = reader.headerRaw().size();
  catalogue::DataRecord r;
  try {
    while (reader.Next(r)) {
      read.records.push_back(
          {std::string(r.keyId), std::string(r.path), std::string(r.name), offset, offset + r.raw.size()});
      offset += r.raw.size();
    }
  } catch (const catalogue::MissingField&) {
    read.missingField = true;
  }
  return read;
}

// What the query accepts, tested record by record without the scan.
Outcome Expected(const Read& read, const catalogue::KeyIndex& keys, const ScanQuery& q) {
  Outcome o;
  for (const Read::Record& r : read.records) {
    const catalogue::KeyRecord* key = keys.Find(r.keyId);
    if (!key || !catalogue_test::QueryAccepts(q, *key, r.path, r.name)) continue;
    o.hits.push_back({r.keyId, r.path, r.name, r.offset, r.end});
  }
  o.missingField = read.missingField;
  return o;
}

Outcome Scanned(const catalogue::KeyIndex& keys, const ScanQuery& query) {
  Outcome o;
  try {
    catalogue::Scan("spooldb.dat", keys, query, [&](const catalogue::ScanHit& h) {
      o.hits.push_back(catalogue_test::FoundOf(h));
      return true;
    });
  } catch (const catalogue::MissingField&) {
    o.missingField = true;
  }
  return o;
}

Outcome ScannedByPieces(const catalogue::KeyIndex& keys, const ScanQuery& query) {
  struct Piece : catalogue::PieceHits {
    bool Hit(const catalogue::ScanHit& h) override {
      hits.push_back(catalogue_test::FoundOf(h));
      return true;
    }
    std::vector<::Hit> hits;
  };
  Outcome o;
  try {
    catalogue::ScanPieces(
        "spooldb.dat", keys, query, [] { return std::make_unique<Piece>(); },
        [&](catalogue::PieceHits& piece) {
          const auto& found = static_cast<Piece&>(piece).hits;
          o.hits.insert(o.hits.end(), found.begin(), found.end());
          return true;
        });
  } catch (const catalogue::MissingField&) {
    o.missingField = true;
  }
  return o;
}

std::string Folded(std::string_view n) {
  std::string text(n);
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

struct NamedQuery {
  const char* what;
  ScanQuery query;
  bool combined = false;  // tests of two queries above together
};

// One query of each kind the scan takes a fast path for; the hints are those
// the tests imply.
std::vector<NamedQuery> Queries() {
  std::vector<NamedQuery> queries;
  auto add = [&](const char* what, std::function<void(ScanQuery&)> set, bool combined = false) {
    ScanQuery q;
    set(q);
    queries.push_back({what, std::move(q), combined});
  };
  add("exact name", [](ScanQuery& q) { q.exactName = "NM"; });
  add("name begins", [](ScanQuery& q) {
    q.name = [](std::string_view n) { return n.starts_with("NM"); };
    q.nameBegins = "NM";
  });
  add("name ends", [](ScanQuery& q) {
    q.name = [](std::string_view n) { return n.ends_with("NM"); };
    q.nameEnds = "NM";
  });
  add(
      "name begins and ends",
      [](ScanQuery& q) {
        q.name = [](std::string_view n) { return n.starts_with("N") && n.ends_with("M"); };
        q.nameBegins = "N";
        q.nameEnds = "M";
      },
      true);
  add("line holds, any case", [](ScanQuery& q) {
    q.match = [](std::string_view, std::string_view n) { return Folded(n).find("nm") != std::string::npos; };
    q.lineHolds = "nm";
    q.hintsIgnoreCase = true;
  });
  add(
      "name any case",
      [](ScanQuery& q) {
        q.name = [](std::string_view n) { return Folded(n) == "nm"; };
        q.nameBegins = q.nameEnds = "nm";
        q.hintsIgnoreCase = true;
      },
      true);
  add("path equals", [](ScanQuery& q) { q = ScanQuery::Directory("A", false); });
  add(
      "path below, exact name",
      [](ScanQuery& q) {
        q = ScanQuery::Directory("\\", true);
        q.exactName = "NM";
      },
      true);
  add("volumes",
      [](ScanQuery& q) { q.volume = [](const catalogue::KeyRecord& k) { return k.tapeId == "TAPE1"; }; });
  add(
      "volumes, name ends",
      [](ScanQuery& q) {
        q.volume = [](const catalogue::KeyRecord& k) { return k.tapeId == "TAPE2"; };
        q.name = [](std::string_view n) { return n.ends_with("NM"); };
        q.nameEnds = "NM";
      },
      true);
  add("every record", [](ScanQuery&) {});
  return queries;
}

// The pieces of odd lines: the bytes that shape a line (the blanks a field
// may begin after among them), a letter, the SamePathMark and the literal the
// queries look for.
const std::vector<std::string> Tokens = {"\"", ",", " ", "\t", "\r", "\n", Mark, "A", "NM"};

// Every string of `length` tokens.
std::set<std::string> Strings(std::size_t length) {
  std::set<std::string> strings = {""};
  for (std::size_t k = 0; k < length; ++k) {
    std::set<std::string> next;
    for (const std::string& s : strings)
      for (const std::string& t : Tokens) next.insert(s + t);
    strings = std::move(next);
  }
  return strings;
}

// Written lines as tokens: of the KeyId "A", with the path "A" and the name
// "NM", or the SamePathMark and the name "A"; and one with a fourth field,
// whose quote before its comma and a quote ends the name whatever comes
// before it.
using Tokened = std::vector<std::string>;
const std::vector<Tokened> Written = {
    {"\"", "A", "\"", ",", "\"", "A", "\"", ",", "\"", "NM", "\"", "\r", "\n"},
    {"\"", "A", "\"", ",", "\"", Mark, "\"", ",", "\"", "A", "\"", "\r", "\n"},
    {"\"", "A", "\"", ",", "\"", "A", "\"", ",", "\"", "NM", "\"", ",", "\"", "A", "\"", "\r", "\n"},
};

// The lines `edits` away from the first `bases` written ones, by tokens put
// in, taken out or changed: the first edit of any token, the others of those
// that shape a line.
std::set<std::string> NearRecords(int edits, std::size_t bases) {
  std::set<Tokened> lines(Written.begin(), Written.begin() + static_cast<std::ptrdiff_t>(bases));
  const std::vector<std::string> shaping = {"\"", ",", " "};
  for (int e = 0; e < edits; ++e) {
    std::set<Tokened> next;
    for (const Tokened& line : lines) {
      for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i < line.size()) {
          Tokened out = line;
          out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));
          next.insert(std::move(out));
        }
        for (const std::string& t : e == 0 ? Tokens : shaping) {
          Tokened in = line;
          in.insert(in.begin() + static_cast<std::ptrdiff_t>(i), t);
          next.insert(std::move(in));
          if (i < line.size()) {
            Tokened changed = line;
            changed[i] = t;
            next.insert(std::move(changed));
          }
        }
      }
    }
    lines = std::move(next);
  }
  std::set<std::string> joined;
  for (const Tokened& line : lines) {
    std::string text;
    for (const std::string& t : line) text += t;
    joined.insert(std::move(text));
  }
  return joined;
}

// Written lines around the odd one: full paths and marks, the literal in a
// name, a path and a KeyId. The lines after it begin with a full path and a
// find of every query, so that a find after a line too short that the scan
// passes over unread is told. The literal stands three times in them at
// most: past four times in a small run the literal search leaves it to the
// bulk reader.
const std::string Before = Rec("0001", "\\P\\", "NM") + Rec("NM00", Mark, "X");
const std::string After = Rec("0001", "A", "NM") + Rec("0001", Mark, "X") + Rec("A", Mark, "X");
// Lines whose path is the odd line's, the second with the literal in lower
// case for the queries without regard to case.
const std::string AfterMark = Rec("0001", Mark, "NM") + Rec("A", Mark, "nm");

// A written line with a full path that brings the data after the header to
// `size` bytes.
std::string PadTo(const std::string& data, std::size_t size) {
  const std::size_t least = data.size() + Rec("0001", "A", "X").size();
  return data + Rec("0001", "A" + std::string(size - least, 'x'), "X");
}
// The same to the first size from `least` on that is `at` past a multiple
// of 64.
std::string PadToWord(const std::string& data, std::size_t at) {
  const std::size_t least = data.size() + Rec("0001", "A", "X").size();
  return PadTo(data, least + (at + 64 - least % 64) % 64);
}

// The data files an odd line is tried in: first, with lines of its path
// after it; just after a full path at the start of a 64-byte word and at its
// last byte; and last without a line end.
struct Layout {
  const char* where;
  std::string dat;
};
std::vector<Layout> Layouts(const std::string& odd) {
  return {{"first", Header + odd + AfterMark + After},
          {"at a word's start", Header + PadToWord(Before, 0) + odd + After},
          {"at a word's last byte", Header + PadToWord(Before, 63) + odd + After},
          {"last", Header + Before + After + odd}};
}

// The same, after a line of 300 KB (longer than a read window) whose own
// run it ends, so that the odd line starts two bytes before the next run of
// 64 KB would end.
std::vector<Layout> LongLayouts(const std::string& odd) {
  std::string data = Before + Rec("0001", Mark, std::string(300 << 10, 'N') + "M");
  const std::size_t runStart = data.size();
  while (data.size() - runStart < (64 << 10) - 200) data += Rec("0001", Mark, "X");
  return {{"after a long line, across a run's end",
           Header + PadTo(data, runStart + (64 << 10) - 2) + odd + After}};
}

// The ways a query is scanned: alone, by pieces, on threads.
struct Way {
  bool pieces;
  int threads;
  std::size_t pieceBytes;
};
const std::vector<Way> OneThread = {{false, 1, 0}};
const std::vector<Way> ByPieces = {{false, 1, 0}, {true, 1, 37}};
const std::vector<Way> EveryWay = {{false, 1, 0}, {true, 1, 37}, {false, 3, 29}, {true, 3, 53}};

// Each query scanned each way; the record reader's answer must come out
// every time. Returns false once a mismatch has been reported, so that a
// fault does not flood the log.
bool Agrees(const Layout& layout, const std::string& odd, std::vector<NamedQuery>& queries,
            const std::vector<Way>& ways, bool combined = true) {
  WriteFile("spooldb.dat", layout.dat);
  const catalogue::KeyIndex keys = catalogue::KeyIndex::Read();
  const Read read = ReadRecords();
  for (NamedQuery& q : queries) {
    if (q.combined && !combined) continue;
    const Outcome expected = Expected(read, keys, q.query);
    for (const Way& way : ways) {
      q.query.threads = way.threads;
      q.query.pieceBytes = way.pieceBytes;
      const Outcome got = way.pieces ? ScannedByPieces(keys, q.query) : Scanned(keys, q.query);
      if (got != expected) {
        ADD_FAILURE() << "odd line \"" << Escaped(odd) << "\" " << layout.where << ", query " << q.what
                      << (way.pieces ? ", by pieces" : "") << ", threads " << way.threads << ", pieces of "
                      << way.pieceBytes << "\n got:      " << got << "\n expected: " << expected;
        return false;
      }
    }
  }
  return true;
}

// At each level of vector instructions the scan may use.
class ScanExhaustive : public catalogue_test::AtScanLevel {};
INSTANTIATE_TEST_SUITE_P(Level, ScanExhaustive, catalogue_test::EveryScanLevel,
                         catalogue_test::ScanLevelTestName);

TEST_P(ScanExhaustive, EveryShortOddLineAmongWrittenOnesScansAsTheRecordReaderReadsIt) {
  // Tens of thousands of small files are written: in memory where the
  // machine has a folder for that.
  const char* const memory = "/dev/shm";
  ScratchDir dir(access(memory, W_OK) == 0 ? std::filesystem::path(memory)
                                           : std::filesystem::temp_directory_path());
  WriteKeys();
  std::vector<NamedQuery> queries = Queries();
  // The more lines, the fewer ways: threads cost a millisecond a scan, a
  // scan alone some tens of microseconds. The last tier, the slowest, is
  // run only at the level the machine uses on its own; the levels below
  // meet every other tier.
  const struct {
    std::set<std::string> lines;
    const std::vector<Way>& ways;
    bool everyPlace;  // else only after a full path, at a word's last byte
    bool longLine;
    bool combined;  // the queries of combined tests too
  } tiers[] = {
      {Strings(1), EveryWay, true, true, true},
      {Strings(2), ByPieces, true, true, true},
      {Strings(3), ByPieces, true, false, true},
      {NearRecords(1, 3), ByPieces, true, false, true},
      {NearRecords(2, 2), OneThread, false, false, false},
  };

  int failures = 0;
  for (const auto& tier : std::span(tiers).first(std::size(tiers) - (AtMachineLevel() ? 0 : 1))) {
    for (const std::string& odd : tier.lines) {
      const std::vector<Layout> layouts = Layouts(odd);
      for (std::size_t i = tier.everyPlace ? 0 : 2; i < (tier.everyPlace ? layouts.size() : 3); ++i)
        if (!Agrees(layouts[i], odd, queries, tier.ways, tier.combined)) ++failures;
      if (tier.longLine)
        for (const Layout& layout : LongLayouts(odd))
          if (!Agrees(layout, odd, queries, OneThread)) ++failures;
      if (failures >= 5) return;
    }
  }
}

}  // namespace
