// The name index beside the data file: for a file name, the line starts of
// the data records that may hold it.
//
// What it does: an accelerator a search may use in place of reading the
// whole data file, never trusted beyond what it can check. It maps a file
// name (with a to z folded to A to Z: FoldName) to the line starts of the
// records that may hold it, and the same for the names that begin
// with a given text. Each segment keeps its lines in the order of their
// names' guide keys (the first 8 bytes of the folded name, GuideKey), the
// lines of one guide key in line order, with a guide of those keys to find
// where a name, or a name's beginning, lies in that order, and a byte of
// each name's key (NameKey) to tell apart the names that begin alike: a
// lookup takes every entry of the guide keys it asks for, so nothing
// depends on the order of the lines within one guide key. Its
// answers are candidates only: the caller reads each candidate line and
// walks back to its full path as the scan does, so a stale entry, a name
// that only begins as the one asked, or two names of one key byte never
// show a wrong find.
//
// Files (file_names.h), beside the data file at `dataPath`:
//   - NameIndexPathOf(dataPath) ("spooldb.dat.nix"), the segment bodies:
//     appended to only; a writer appends new bodies at its end and syncs it
//     before any manifest names them. A bodies file made anew (a rebuild, a
//     compaction) is written under NameIndexWorkPathOf of it and renamed.
//   - NameIndexManifestPathOf(dataPath) ("spooldb.dat.nim"), the manifest:
//     small, replaced whole by a rename of its work file (synced first). It
//     names the version of the data file it describes, how much of it is
//     covered, the bodies file and the segment table.
// A segment covers a byte range [from, to) of whole lines of the data file
// (to - from at most SegmentLimitBytes), every line of which has the three
// fields of a record. Everything of the data file outside the segments (the
// header line, gaps between segments, the tail after `covered`) is not
// indexed: a search reads it as it reads a file without an index.
//
// May include: catalogue/io, catalogue/format (and the store's own headers).
// Invariants:
//   1. NameKey never changes without a change of FormatVersion.
//   2. Open trusts an index only if the manifest's magic, FormatVersion and
//      checksum hold; the data file as the caller opened it has the device
//      and inode named; the length the caller reads (the committed length
//      of its view) is at least `covered`; the data bytes
//      [covered - min(SampleBytes, covered), covered) have the sum named;
//      and the bodies file has the device and inode named and at least the
//      length the manifest relies on. Anything else, or any error reading
//      it, is the same as no index (Open gives nothing; it never raises).
//   3. The segments of a trusted manifest lie within [1, covered), in file
//      order, none overlapping another, and each body within the length
//      relied on; a manifest that says otherwise is not trusted.
//   4. A lookup gives, for each segment in file order, the candidates of
//      that segment sorted by offset: over all segments, in file order.
//      Every candidate lies in [from, to) of its segment. Whether it is a
//      line start (the data start, or the byte before it a line feed) is
//      not known to the index: the caller reads the byte before it and
//      passes over a candidate that is not.
//   5. Every record line of a segment, as its segment was built (and as a
//      writer moved it since), is a candidate of its name and of every
//      beginning of its name: its name as the scan reads the line (the
//      written form where the line has it, the list-form rules for any
//      other line), in any case.
//   6. Lookups read only what they touch (pread of a segment's top guide,
//      the part of its guide below it, the entries it points to): memory
//      stays flat in the catalogue's size.
//   7. Writers keep nothing in a manifest that refers to a byte not yet
//      durable: bodies are synced before the manifest that names them, the
//      manifest's work file before its rename, the folder after it.
//   8. Nothing here changes any catalogue file but the index's own.
//   9. Every byte of a body a lookup reads is in a part it checks by the
//      part's sum before using it (name_index.cpp has the parts): a body
//      changed since it was written fails the lookups of its segment that
//      read the change, which then read that segment's data in full. The
//      manifest's sum of the whole body is checked by writers that read a
//      segment back (ReadSegment).
// What it cannot see: an edit by another program inside the covered range
// that keeps the inode, leaves the file at least `covered` long and keeps
// the sampled bytes. The catalogue's own writers never make one; the
// candidates are read and checked even then, so such an edit can only hide
// a record from a search that uses the index, never show a wrong one. Nor a
// change of a body that keeps the 32-bit sums of the parts it touches (one
// in 2^32 for a change at random), or that puts a part of a body written
// before in place of another of the same size and sum.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/store/line_proof.h"

namespace catalogue {

// The fold of a file name a key is made of: the bytes a to z as A to Z,
// every other byte as it is (the fold the scan uses for a search in any
// case).
std::string FoldName(std::string_view name);

// The key of a file name: the 64-bit FNV-1a hash (offset basis
// 0xcbf29ce484222325, prime 0x100000001b3) of the bytes of FoldName(name),
// then the finaliser z ^= z >> 33; z *= 0xff51afd7ed558ccd; z ^= z >> 33;
// z *= 0xc4ceb9fe1a85ec53; z ^= z >> 33, and of that the top 32 bits.
std::uint32_t NameKey(std::string_view name);

namespace name_index {

// The manifest's format; any change of the layout, of NameKey or of the
// guide's keys moves it; the order of the entries within one guide key is
// no part of it (segments once built with those entries in the order of
// their whole names read as these do). (Version 1 kept the entries in
// buckets of their keys, version 2 the layout of now without the sums of
// its parts: an index of either is not trusted, and the next writer
// rebuilds it.)
constexpr std::uint32_t FormatVersion = 3;
// The most bytes of the data file one segment covers (offsets in a segment
// are 24 bits).
constexpr std::uint64_t SegmentLimitBytes = std::uint64_t{1} << 24;
// How many bytes before `covered` the manifest's sample sum is over.
constexpr std::uint64_t SampleBytes = 4096;
// A segment's guide keeps the first bytes of the name of every GuideStep-th
// entry, and its top guide every TopStep-th key of the guide (name_index.cpp
// has the layout).
constexpr std::uint32_t GuideStep = 16;
constexpr std::uint32_t TopStep = 64;
// The key of a name's place in the guide: its first 8 bytes as FoldName
// gives them, zero bytes after a shorter name, read as a big-endian number.
// Its order is the byte order of the folded names (two names of one guide
// key begin alike, or one is the other with zero bytes after it).
std::uint64_t GuideKey(std::string_view name);

// A byte range [from, to) of the data file.
struct Range {
  std::uint64_t from = 0, to = 0;
  bool operator==(const Range&) const = default;
};

// The version of the data file a manifest describes.
struct DataIdentity {
  std::uint64_t device = 0, inode = 0;
  // The segments lie in [1, covered).
  std::uint64_t covered = 0;
  // Sum64 of the data bytes [covered - min(SampleBytes, covered), covered).
  std::uint64_t sample = 0;
  // The data file's size and times when the manifest was written (for
  // writers deciding what to bring up to date; no part of the trust check).
  std::int64_t size = 0;
  timespec modified{}, changed{};
};

// One segment of the manifest's table. Its body keeps each line's offset
// from `data.from`, so a segment whose bytes moved whole (a deletion copy
// kept them in one piece) moves by a new `data` alone, with the same body.
struct SegmentRef {
  Range data;                  // the data bytes it covers
  std::uint64_t bodyAt = 0;    // where its body begins in the bodies file
  std::uint32_t bodyBytes = 0;
  // Its entries: one for each record line it was built of (those a
  // deletion left out since are kept, marked as of no line).
  std::uint32_t entries = 0;
  std::uint64_t bodySum = 0;   // Sum64 of the body
};

// What a manifest says.
struct Manifest {
  DataIdentity data;
  std::uint64_t bodiesDevice = 0, bodiesInode = 0;
  std::uint64_t bodiesLength = 0;  // the bytes of the bodies file relied on
  std::vector<SegmentRef> segments;  // in file order
};

// The 64-bit checksum every sum of the index is (manifest, bodies, the
// data sample; the sums of a body's parts are its low 32 bits): exactly
// defined in name_index.cpp, changed only with FormatVersion.
std::uint64_t Sum64(const void* data, std::size_t size);
// The bytes of the body of a segment of `entries` entries.
std::uint64_t BodyBytes(std::uint64_t entries);

// Reads `count` bytes of the data file at `offset` into `into`; returns the
// bytes read (fewer only at the end of the file). May raise.
using ReadData = std::function<std::size_t(std::uint64_t offset, char* into, std::size_t count)>;
// The ReadData of the file open on `fd` (at `path` for errors): pread
// through the file layer; FileError when it cannot be read.
ReadData ReadThrough(int fd, const std::string& path);

// ---- The read side ----

// An index open and trusted for one data file as a reader opened it.
class NameIndex {
 public:
  // The index of the data file at `dataPath` for that file as the caller
  // opened it: `version` from fstat of its descriptor (FileVersion::Of),
  // `length` the bytes the caller reads of it (the committed length of its
  // view), `read` reading its bytes (for the sample sum). Nothing when there
  // is no index, or it is not trusted (invariant 2). Never raises.
  static std::unique_ptr<NameIndex> Open(const std::string& dataPath, const FileVersion& version,
                                         std::uint64_t length, const ReadData& read);
  // The same, the data file read through `dataFd` (pread).
  static std::unique_ptr<NameIndex> Open(const std::string& dataPath, int dataFd, std::uint64_t length);
  ~NameIndex();
  NameIndex(const NameIndex&) = delete;
  NameIndex& operator=(const NameIndex&) = delete;

  const Manifest& manifest() const { return manifest_; }
  std::uint64_t covered() const { return manifest_.data.covered; }
  std::size_t segmentCount() const { return manifest_.segments.size(); }
  // The data ranges of the segments, in file order (invariant 3). What lies
  // outside them is for the caller to read in full.
  std::vector<Range> Segments() const;

  // Appends to `into` the candidates (line starts, absolute offsets in the
  // data file) of the file name `name` (in any case) in file order
  // (invariant 4): the entries whose names have the guide key of `name`
  // (and those of the guide's steps around them) and the key byte of
  // NameKey(name). False, with `into` as it was, when a body cannot be read
  // or a part of it read does not have its sum (invariant 9): the caller
  // then reads the file as without an index. A false candidate is possible
  // (a name of the same first bytes and key byte); a missing one is not
  // (invariant 5).
  bool Candidates(std::string_view name, std::vector<std::uint64_t>& into) const;
  // Those of one segment only (its index in the table), sorted by offset.
  bool SegmentCandidates(std::size_t segment, std::string_view name, std::vector<std::uint64_t>& into) const;

  // Appends to `into` the candidates of segment `segment` for the names
  // that begin with `prefix` (in any case), sorted by offset: every entry
  // whose name's guide key begins as the prefix's first 8 bytes (and those
  // of the guide's steps around them), whatever its key byte; for a prefix
  // of more than 8 bytes, the names that share its first 8. At most `limit`
  // of them: false past it (`into` then holding some more), and false when
  // the body cannot be read or a part of it read does not have its sum; the
  // caller then reads that segment's data in full.
  bool SegmentPrefixCandidates(std::size_t segment, std::string_view prefix, std::size_t limit,
                               std::vector<std::uint64_t>& into) const;
  // The same over every segment, in file order; at most `limit` in all
  // (false past it, or when a body cannot be read, with `into` as it was:
  // then as without an index).
  bool PrefixCandidates(std::string_view prefix, std::size_t limit, std::vector<std::uint64_t>& into) const;

 private:
  NameIndex() = default;
  // Hands `take` the entry words of segment `s` whose names' guide keys
  // may lie in [low, high], in the body's order, while it returns true;
  // false when the body cannot be read or `take` said no.
  bool EntriesBetween(const SegmentRef& s, std::uint64_t low, std::uint64_t high,
                      const std::function<bool(std::uint32_t word)>& take) const;
  Manifest manifest_;
  std::string bodiesPath_;
  int bodiesFd_ = -1;
};

// The manifest of the data file at `dataPath` as it is, its magic, version
// and checksum checked (no more); nothing when there is none such. For
// writers, which then decide (ManifestHolds) whether to add to it or to
// rebuild. Never raises.
std::unique_ptr<Manifest> ReadManifest(const std::string& dataPath);

// Whether `manifest` holds for the data file open on `dataFd` (read through
// `read`), of which `length` bytes count, and for the bodies file beside
// `dataPath` (invariant 2, 3).
bool ManifestHolds(const Manifest& manifest, const std::string& dataPath, const FileVersion& version,
                   std::uint64_t length, const ReadData& read);

// ---- The write side (writers hold the writer lock) ----

// One segment built in memory, its body ready to be appended.
struct BuiltSegment {
  Range data;
  std::string body;
  std::uint32_t entries = 0;
};

// A record line of a segment: its name as the scan reads it (not folded)
// and where its line starts in the data file.
struct NamedLine {
  std::string_view name;
  std::uint64_t lineStart = 0;
};

// The segments of the lines of `data`, `size` bytes of the data file from
// offset `from` on: whole lines, a line start to just after a line feed
// (bytes after the last line feed are left out). The lines are taken apart
// as the scan takes them (the written form, else the list-form rules); the
// run is cut into segments of at most `limit` bytes at line starts. Nothing
// (an empty list) when some line has fewer than three fields: such a range
// is not indexed, so that a search meets the line and reports it.
std::vector<BuiltSegment> BuildSegments(const char* data, std::size_t size, std::uint64_t from,
                                        std::uint64_t limit = SegmentLimitBytes);

// The segments of [from, to) of the data file read through `read`, built
// on `threads` threads (InOrder; 0: in the calling thread) in pieces of at
// most `limit` bytes cut at line starts, handed to `take` one by one in
// file order as they are done, so that at most a few pieces are held at a
// time. `from` is a line start; `to` the end of what is to be covered (the
// bytes after the last line feed before it are left out). A piece with a
// line of fewer than three fields gives no segment (a gap). Raises as
// `read` raises.
void BuildRange(const ReadData& read, std::uint64_t from, std::uint64_t to, int threads,
                const std::function<void(BuiltSegment&&)>& take, std::uint64_t limit = SegmentLimitBytes);

// The segments of lines a writer has just written and knows the names of
// (an appended volume): `lines` in file order, all inside [from, to), which
// holds whole lines of three fields each; cut at line starts into segments
// of at most `limit` bytes.
std::vector<BuiltSegment> SegmentsOfLines(const std::vector<NamedLine>& lines, std::uint64_t from,
                                          std::uint64_t to, std::uint64_t limit = SegmentLimitBytes);

// What a segment holds, read back from its body (for a segment partly
// deleted: its entries mapped to their new places, those deleted dropped):
// its entries as (key, absolute line start, place in the body's order of
// names), in line-start order, and its guide as it is. A body keeps no
// names and only the top 8 bits of each key (the rest are zero here): a
// segment made of them keeps the order and the guide of the body it was
// read from, each entry at its place, and the places of those dropped
// marked as of no line. Segments are joined by building their range anew
// from the data (BuildRange), not from their bodies.
struct SegmentContents {
  Range data;
  struct Entry {
    std::uint32_t key = 0;
    std::uint64_t lineStart = 0;
    std::uint32_t place = 0;
  };
  std::vector<Entry> entries;
  std::uint32_t places = 0;  // the body's entries, of a line or not
  std::string guide;         // the body's top guide and guide
};
// Reads segment `ref` of the bodies file open on `bodiesFd` (at `path`),
// its sum checked. False when it cannot be read or its sum and layout do
// not hold.
bool ReadSegment(int bodiesFd, const std::string& path, const SegmentRef& ref, SegmentContents& into);
// A segment of `contents` as they stand (entries moved or dropped by the
// caller, their places kept: every entry inside contents.data, data.to -
// data.from at most SegmentLimitBytes). Raises std::invalid_argument when
// an entry lies outside contents.data, two have one place, or the guide
// is not of `places` entries.
BuiltSegment SegmentOf(const SegmentContents& contents);

// The identity of the data file open on `dataFd` (at `path` for errors),
// covered up to `covered`: its device, inode, size and times, and the sum of
// the sampled bytes before `covered`. Raises FileError when it cannot be
// read.
DataIdentity IdentityOf(int dataFd, const std::string& path, std::uint64_t covered);

// The bodies file beside `dataPath`, open for appending.
class BodiesAppender {
 public:
  // Appends to the bodies file that `manifest` names (its device, inode
  // and at least its length there), after the length relied on (any bytes
  // past it, of a writer that stopped, are written over); when there is
  // none such, or `fresh`, a new bodies file is made under its work name
  // and put in place by Finish. The manifest's segments are kept when
  // appending, dropped when new. FileError when it cannot be opened.
  BodiesAppender(const std::string& dataPath, Manifest& manifest, bool fresh = false);
  ~BodiesAppender();
  BodiesAppender(const BodiesAppender&) = delete;
  BodiesAppender& operator=(const BodiesAppender&) = delete;

  // Writes the body of `segment` and adds its SegmentRef to the manifest's
  // table (kept in file order: it must not overlap a segment there).
  // FileError when it cannot be written.
  void Append(const BuiltSegment& segment);
  // Syncs the bodies file (and, for a new one, renames it into place and
  // syncs the folder); the manifest then names the file and the length
  // written. Only after this may the manifest be written. FileError.
  void Finish();
  // Whether the bodies file is a new one.
  bool fresh() const { return fresh_; }

 private:
  std::string path_, workPath_;
  Manifest& manifest_;
  int fd_ = -1;
  std::uint64_t at_ = 0;
  bool fresh_ = false;
};

// Writes `manifest` to the manifest's work file beside `dataPath`, made new,
// and syncs it; returns the work file's path, for a caller that renames it
// with a change's other files in one commit (commit.h). FileError.
std::string WriteManifestWork(const std::string& dataPath, const Manifest& manifest);
// WriteManifestWork, then the rename over the manifest and a sync of the
// folder (under NamesMoving). FileError.
void WriteManifest(const std::string& dataPath, const Manifest& manifest);

// Removes the index of `dataPath` (manifest first, then the bodies file);
// a missing file is no error. FileError.
void RemoveNameIndex(const std::string& dataPath);

// What a rebuild did.
struct RebuildReport {
  std::uint64_t records = 0;     // record lines indexed
  std::uint64_t segments = 0;
  std::uint64_t covered = 0;     // the data file's bytes looked at
  std::uint64_t gaps = 0;        // bytes of pieces left out (lines too short)
  std::uint64_t indexBytes = 0;  // the bodies file and the manifest
  std::uint64_t dataBytes = 0;   // the data file's size
};

// Builds the index of the data file open on `dataFd` (`dataPath` names it
// and its index), of which `length` bytes count, from nothing on `threads`
// threads: a new bodies file, then the manifest, covering the data up to
// its last line feed, in segments of at most `limit` bytes. For a writer
// holding the writer lock. FileError.
RebuildReport Rebuild(const std::string& dataPath, int dataFd, std::uint64_t length, int threads,
                      std::uint64_t limit = SegmentLimitBytes);
// The same of the data file at `dataPath` as it is, whole.
RebuildReport Rebuild(const std::string& dataPath, int threads, std::uint64_t limit = SegmentLimitBytes);

}  // namespace name_index
}  // namespace catalogue
