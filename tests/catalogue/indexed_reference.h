// The search through the name index against the scan of the whole file:
// catalogues of odd lines and queries drawn from a source of choices, the
// index built over some of the data file (or damaged, or of another
// version), and each query run every way the scan is run (Scan, ScanPieces,
// ScanInto, on one thread and on several, stopped early or not) with the
// index in place and with its files set aside. Shared by the differential
// test and the fuzz target; both work on spooldb.* in the current folder.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/format/records.h"
#include "catalogue/scan/scan_engine.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/name_index.h"
#include "tests/catalogue/scan_reference.h"

namespace catalogue_test::indexed {

// Where the choices come from: a seeded generator in the test, the input's
// bytes in the fuzz target. Next(n) is in [0, n).
using Draw = std::function<std::uint32_t(std::uint32_t n)>;

// The catalogue's files: in the current folder, or where the fuzz target
// puts them.
inline std::string DataPath = "spooldb.dat";
inline std::string KeyPath = "spooldb.key";
inline const std::string Mark = "\x18";

inline std::string Folded(std::string_view text) { return catalogue::FoldName(text); }

// Two names the index cannot tell apart (the same first 8 bytes and the
// same key byte), found by trying names until two meet: the index gives
// the records of both for either.
inline std::pair<std::string, std::string> CollidingNames() {
  static const std::pair<std::string, std::string> pair = [] {
    std::unordered_map<std::uint32_t, std::string> seen;
    for (std::uint32_t i = 0;; ++i) {
      std::string name = "COLLIDES." + std::to_string(i);
      auto [it, added] = seen.emplace(catalogue::NameKey(name) >> 24, name);
      if (!added) return std::make_pair(it->second, name);
    }
  }();
  return pair;
}

// The names the catalogues and the queries are made of: one in several
// cases, a few that share a beginning, one with blanks, one of a quote
// (which no written line holds), the empty name and two the index cannot
// tell apart.
inline std::vector<std::string> Names() {
  const auto [a, b] = CollidingNames();
  return {"BUDGET.WK1", "budget.wk1", "Budget.Wk1", "RPT01.TXT", "RPT02.TXT", "RPTA.DOC", "README",
          "A",          "A B",        "X\"Y",       "",          a,           b,           "\xC3\x89T\xC3\x89"};
}

inline const std::vector<std::string>& KeyIds() {
  // The last has no key record: its records belong to no volume.
  static const std::vector<std::string> ids = {"0001", "0002", "0003", "NM", "0009"};
  return ids;
}

inline void WriteKeys() {
  std::FILE* out = std::fopen(KeyPath.c_str(), "wb");
  std::fputs("\"Reelkeep V 1.3 Catalogue of backup tapes\",48,48,48,51\r\n"
             "\"0001\",\"TAPE1\",\"1\",\"12-20-2026\",\"10:30:00\"\r\n"
             "\"0002\",\"TAPE2\",\"1\",\"12-21-2026\",\"11:00:00\"\r\n"
             "\"0003\",\"TAPE1\",\"2\",\"12-22-2026\",\"12:00:00\"\r\n"
             "\"NM\",\"TAPE2\",\"2\",\"12-22-2026\",\"12:00:00\"\r\n",
             out);
  std::fclose(out);
}

inline const std::string Header = "\"Reelkeep V1.3 Catalogue of backup tapes\"\r\n";

// One record line: mostly as the writers write it, now and then in another
// form the list-form rules read (a line feed alone, blanks, a fourth field,
// fields unquoted, a quote inside), or, when `shortOnes`, one too short.
inline std::string Line(const Draw& draw, const std::string& keyId, const std::string& path,
                        const std::string& name, bool shortOnes) {
  const std::string written = "\"" + keyId + "\",\"" + path + "\",\"" + name + "\"";
  switch (draw(24)) {
    case 0:
      return written + "\n";
    case 1:
      return " \"" + keyId + "\" , \"" + path + "\",\t\"" + name + "\"\r\n";
    case 2:
      return written + ",\"X\"\r\n";
    case 3:
      return keyId + "," + path + "," + name + "\r\n";
    case 4:
      return "\"" + keyId + "\",\"" + path + "Q\"Q\",\"" + name + "\"\r\n";
    case 5:
      if (shortOnes) return "\"" + keyId + "\",\"" + path + "\"\r\n";
      return written + "\r\n";
    default:
      return written + "\r\n";
  }
}

// A data file of `records` lines: runs of one volume, full paths now and
// then and the SamePathMark between, some runs of marks long enough to
// walk back over more than a block, and a last line without a line end at
// times. One in `shortEvery` files has a line too short.
inline std::string Catalogue(const Draw& draw, std::size_t records) {
  static const std::vector<std::string> paths = {"\\", "\\DOCS\\", "\\DOCS\\SUB\\", "\\X" + Mark + "Y\\", "\\A B\\"};
  const std::vector<std::string> names = Names();
  const bool shortOnes = draw(6) == 0;
  std::string dat = Header;
  std::string keyId = KeyIds()[0];
  for (std::size_t i = 0; i < records; ++i) {
    if (draw(12) == 0) keyId = KeyIds()[draw(static_cast<std::uint32_t>(KeyIds().size()))];
    const bool full = i == 0 || draw(5) == 0;
    const std::string path = full ? paths[draw(static_cast<std::uint32_t>(paths.size()))] : Mark;
    std::string name = names[draw(static_cast<std::uint32_t>(names.size()))];
    if (draw(40) == 0) {
      // A long run of one folder.
      const std::size_t run = 200 + draw(300);
      for (std::size_t k = 0; k < run; ++k) dat += "\"" + keyId + "\",\"" + Mark + "\",\"FILLER" + std::to_string(k) + ".BIN\"\r\n";
    }
    dat += Line(draw, keyId, path, name, shortOnes && draw(static_cast<std::uint32_t>(records)) == 0);
  }
  if (draw(4) == 0 && dat.size() > Header.size() + 2) dat.resize(dat.size() - (dat.ends_with("\r\n") ? 2 : 1));
  return dat;
}

// A query of the kinds the index serves (an exact name, a whole name in
// any case, names among some, a beginning in either case), now and then
// with a path rule or volumes too; or one it does not serve.
struct DrawnQuery {
  std::string what;
  catalogue::ScanQuery query;
};

inline DrawnQuery Query(const Draw& draw) {
  const std::vector<std::string> names = Names();
  const std::string name = names[draw(static_cast<std::uint32_t>(names.size()))];
  DrawnQuery q;
  catalogue::ScanQuery& query = q.query;
  switch (draw(6)) {
    case 0:
      q.what = "exact name \"" + name + "\"";
      query.exactName = name.empty() ? "A" : name;
      break;
    case 1:
      q.what = "\"" + name + "\" in any case";
      query.name = [folded = Folded(name)](std::string_view n) { return Folded(n) == folded; };
      query.nameBegins = query.nameEnds = name;
      query.nameAmong = {name};
      query.hintsIgnoreCase = true;
      break;
    case 2: {
      const std::string other = names[draw(static_cast<std::uint32_t>(names.size()))];
      q.what = "\"" + name + "\" or \"" + other + "\"";
      query.name = [name, other](std::string_view n) { return n == name || n == other; };
      query.nameAmong = {name, other};
      break;
    }
    case 3:
    case 4: {
      const std::string begins = name.substr(0, 1 + draw(3));
      const bool anyCase = draw(2) == 0;
      q.what = "beginning \"" + begins + "\"" + (anyCase ? " in any case" : "");
      if (anyCase)
        query.name = [b = Folded(begins)](std::string_view n) { return Folded(n).starts_with(b); };
      else
        query.name = [begins](std::string_view n) { return n.starts_with(begins); };
      query.nameBegins = begins;
      query.hintsIgnoreCase = anyCase;
      break;
    }
    default:
      q.what = "name ends \"TXT\"";
      query.name = [](std::string_view n) { return n.ends_with("TXT"); };
      query.nameEnds = "TXT";
  }
  if (draw(5) == 0) {
    q.what += ", below \\DOCS\\";
    query.pathRule = catalogue::ScanQuery::PathRule::Below;
    query.path = "\\DOCS\\";
  }
  if (draw(5) == 0) {
    q.what += ", on TAPE1";
    query.volume = [](const catalogue::KeyRecord& key) { return key.tapeId == "TAPE1"; };
  }
  return q;
}

// ---------------------------------------------------------------- indexes

inline std::uint64_t DataStart(const std::string& dat) {
  const std::size_t lf = dat.find('\n');
  return lf == std::string::npos ? dat.size() : lf + 1;
}

// The ranges of the data file indexed in one build: each [from, to) from a
// line start, in file order.
struct Built {
  std::vector<catalogue::name_index::Range> ranges;
  std::uint64_t limit = catalogue::name_index::SegmentLimitBytes;
  std::uint64_t covered = 0;
};

// Builds an index of the data file as it is over `built.ranges`, in
// segments of at most `built.limit` bytes, covering up to `built.covered`.
inline void BuildIndex(const Built& built) {
  namespace ni = catalogue::name_index;
  const int fd = ::open(DataPath.c_str(), O_RDONLY | O_CLOEXEC);
  const ni::ReadData read = [fd](std::uint64_t offset, char* into, std::size_t count) {
    const ssize_t got = ::pread(fd, into, count, static_cast<off_t>(offset));
    return got < 0 ? std::size_t{0} : static_cast<std::size_t>(got);
  };
  ni::Manifest manifest;
  {
    ni::BodiesAppender bodies(DataPath, manifest, true);
    for (const ni::Range& range : built.ranges)
      ni::BuildRange(read, range.from, range.to, 0, [&](ni::BuiltSegment&& s) { bodies.Append(s); }, built.limit);
    bodies.Finish();
  }
  manifest.data = ni::IdentityOf(fd, DataPath, built.covered);
  ni::WriteManifest(DataPath, manifest);
  ::close(fd);
}

// Line starts of the data file from the data start on.
inline std::vector<std::uint64_t> LineStarts(const std::string& dat) {
  std::vector<std::uint64_t> starts;
  for (std::uint64_t at = DataStart(dat); at < dat.size();) {
    starts.push_back(at);
    const std::size_t lf = dat.find('\n', at);
    at = lf == std::string::npos ? dat.size() : lf + 1;
  }
  starts.push_back(dat.size());
  return starts;
}

// An index over some of `dat`: the whole of it, or up to a line, or with
// gaps, in segments large or small.
inline Built DrawBuilt(const Draw& draw, const std::string& dat) {
  const std::vector<std::uint64_t> starts = LineStarts(dat);
  const auto at = [&](std::uint32_t n) { return starts[draw(n)]; };
  const std::uint32_t lines = static_cast<std::uint32_t>(starts.size());
  Built built;
  built.limit = draw(2) ? 64 + draw(4096) : catalogue::name_index::SegmentLimitBytes;
  switch (draw(3)) {
    case 0:  // all of it
      built.ranges.push_back({DataStart(dat), dat.size()});
      built.covered = dat.size();
      break;
    case 1: {  // up to a line
      const std::uint64_t to = at(lines);
      built.ranges.push_back({DataStart(dat), to});
      built.covered = to;
      break;
    }
    default: {  // two stretches, a gap between
      std::uint64_t a = at(lines), b = at(lines), c = at(lines), d = at(lines);
      std::uint64_t cut[] = {a, b, c, d};
      std::sort(std::begin(cut), std::end(cut));
      built.ranges.push_back({cut[0], cut[1]});
      built.ranges.push_back({cut[2], cut[3]});
      built.covered = cut[3];
    }
  }
  return built;
}

// ---------------------------------------------------------------- runs

struct Outcome {
  std::vector<FoundRecord> hits;
  std::string error;  // the kind of error raised, if any
  bool operator==(const Outcome&) const = default;
};

inline std::string Shown(const Outcome& o) {
  std::ostringstream out;
  for (const FoundRecord& h : o.hits) out << "[" << h.keyId << "|" << h.path << "|" << h.name << "@" << h.offset << "]";
  if (!o.error.empty()) out << " " << o.error;
  return out.str();
}

// The ways a query is run.
struct Way {
  enum { Scan, Pieces, Into } kind;
  int threads;
  std::size_t pieceBytes;
  std::size_t stopAfter;  // 0: never
  std::string Name() const {
    static const char* const kinds[] = {"Scan", "ScanPieces", "ScanInto"};
    return std::string(kinds[kind]) + ", threads " + std::to_string(threads) + ", pieces of " +
           std::to_string(pieceBytes) + (stopAfter ? ", stopped after " + std::to_string(stopAfter) : "");
  }
};

inline Way DrawWay(const Draw& draw) {
  Way way;
  way.kind = static_cast<decltype(way.kind)>(draw(3));
  way.threads = draw(2) ? 1 : 3;
  way.pieceBytes = draw(2) ? 0 : 64 + draw(2048);
  way.stopAfter = draw(3) ? 0 : 1 + draw(4);
  return way;
}

template <class Body>
Outcome Caught(Body&& body) {
  Outcome o;
  try {
    body(o);
  } catch (const catalogue::MissingField&) {
    o.error = "MissingField";
  } catch (const catalogue::EndOfFile&) {
    o.error = "EndOfFile";
  }
  return o;
}

inline Outcome Run(const catalogue::KeyIndex& keys, catalogue::ScanQuery query, const Way& way) {
  query.threads = way.threads;
  query.pieceBytes = way.pieceBytes;
  const std::size_t stop = way.stopAfter ? way.stopAfter : SIZE_MAX;
  struct Piece : catalogue::PieceHits {
    bool Hit(const catalogue::ScanHit& h) override {
      hits.push_back(FoundOf(h));
      return true;
    }
    std::vector<FoundRecord> hits;
  };
  return Caught([&](Outcome& o) {
    auto onHit = [&](const catalogue::ScanHit& h) {
      o.hits.push_back(FoundOf(h));
      return o.hits.size() < stop;
    };
    auto onPiece = [&](catalogue::PieceHits& piece) {
      for (const FoundRecord& h : static_cast<Piece&>(piece).hits) {
        if (o.hits.size() == stop) return false;
        o.hits.push_back(h);
      }
      return o.hits.size() < stop;
    };
    switch (way.kind) {
      case Way::Scan:
        catalogue::Scan(DataPath, keys, query, onHit);
        break;
      case Way::Pieces:
        catalogue::ScanPieces(
            DataPath, keys, query, [] { return std::make_unique<Piece>(); }, onPiece);
        break;
      case Way::Into: {
        struct Sink : catalogue::PiecedSink {
          std::function<bool(const catalogue::ScanHit&)> hit;
          std::function<bool(catalogue::PieceHits&)> piece;
          catalogue::ScanCallback OneByOne() override { return hit; }
          std::unique_ptr<catalogue::PieceHits> MakePiece() override { return std::make_unique<Piece>(); }
          bool TakePiece(catalogue::PieceHits& p) override { return piece(p); }
        } sink;
        sink.hit = onHit;
        sink.piece = onPiece;
        catalogue::ScanInto(DataPath, keys, query, sink);
        break;
      }
    }
  });
}

// The index's files set aside while `body` runs, so that it scans the file
// whole.
template <class Body>
auto WithoutIndex(Body&& body) {
  const std::string manifest = catalogue::NameIndexManifestPathOf(DataPath);
  const std::string aside = manifest + ".aside";
  std::error_code ignored;
  std::filesystem::rename(manifest, aside, ignored);
  struct Back {
    std::string from, to;
    ~Back() {
      std::error_code e;
      std::filesystem::rename(from, to, e);
    }
  } back{aside, manifest};
  return body();
}

// The query run `way` with the index and without it; a description of how
// they differ, or nothing.
inline std::string Differs(const catalogue::KeyIndex& keys, const DrawnQuery& q, const Way& way) {
  const Outcome indexed = Run(keys, q.query, way);
  const Outcome scanned = WithoutIndex([&] { return Run(keys, q.query, way); });
  if (indexed == scanned) return {};
  return "query " + q.what + ", " + way.Name() + "\n with the index: " + Shown(indexed) +
         "\n scanned whole:  " + Shown(scanned);
}

}  // namespace catalogue_test::indexed
