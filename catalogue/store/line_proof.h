// A proof, kept beside the data file, that every line of it has the three
// fields of a record.
//
// A scan that reads the whole data file learns that every line of it has
// three fields (a shorter one stops it with MissingField). It then writes
// that down in a small file beside the data file ("spooldb.dat.chk" for
// "spooldb.dat"), with what tells this version of the data file from any
// other: its device, inode, size, owner and times of change, and a checksum
// of its bytes (ContentSum). A later scan of the same version passes over
// the test of each line's form and only looks for the text it searches for,
// summing the bytes it reads; where the sum differs from the proof's, it
// tests every line after all. A write the status shows, or a new file put in
// its place, ends the proof at once; one it does not show ends it at the
// sum.
//
// The catalogue's own writers keep it too: for a data file they make new,
// and for the file a change leaves (WriteCarriedProof).
//
// A data file changed less than a moment before it was opened is not kept:
// its time of change might not move again for a write that follows at once.
// A scan that trusts a proof looks at the file's version again after each
// read, and tests every line from there on once it has moved.
// The proof is a help only: a missing, unreadable or foreign proof file (not
// a regular file, or written by a user who owns neither the data file nor
// this process) is the same as none, and a proof that cannot be written is
// left out. Only a proof file is ever replaced.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "catalogue/format/list_form.h"
#include "catalogue/format/written_lines.h"
#include "catalogue/io/file_layer.h"
#include "catalogue/store/file_names.h"

namespace catalogue {

// The proof of the data file at `dataPath` is named ProofPathOf(dataPath)
// (file_names.h).

// What names one version of a data file, taken from fstat of the file open.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{}, changed{};
  uid_t owner = 0;
  // The clock when it was taken (no part of what names the version).
  timespec seen{};

  // From fstat of the file; `seen` is now.
  static FileVersion Of(const struct stat& st);
  bool operator==(const FileVersion& other) const;
};

// A checksum of a file's bytes, tied to their places, that pieces of the
// file summed apart add up to: over the 8-byte words at the offsets 8i (the
// last one padded with zeros), the sum of the words and the sum of i times
// each word, modulo 2^64. A proof names the sum of the bytes it proved; a
// scan that trusts it sums what it reads and, should the two differ, tests
// every line after all. No metadata can fool it: an edit through a shared
// map, within one tick of a coarse clock, or while a writer appends, all
// change the bytes.
struct ContentSum {
  std::uint64_t words = 0, weighted = 0;
  // Adds the words whose first byte is in [from, to), to be found in `data`,
  // which holds the file's bytes from offset `at` on (`have` of them, with
  // at <= from). A word that runs past `have` takes its further bytes from
  // `more` (offset, buffer, count; returns the bytes read, fewer at the end
  // of the file, where the word is padded with zeros).
  template <class More>
  void Add(const char* data, std::size_t have, std::uint64_t at, std::uint64_t from, std::uint64_t to,
           More&& more);
  void Add(const ContentSum& other) {
    words += other.words;
    weighted += other.weighted;
  }
  bool operator==(const ContentSum&) const = default;
};

// The words of the file open on `fd` that begin in [from, to), read with
// pread; FileError named `path` when it cannot be read.
ContentSum SumOfFile(int fd, std::uint64_t from, std::uint64_t to, const std::string& path);

// Adds the words that begin in [from, to) with their offsets known: the
// loop of ContentSum::Add.
void AddWords(ContentSum& sum, const char* data, std::uint64_t firstWord, std::size_t count);

// Adds the words whose running sums a reader took on its way (WordLanes,
// written_lines.h).
void AddLanes(ContentSum& sum, const WordLanes& lanes);

template <class More>
void ContentSum::Add(const char* data, std::size_t have, std::uint64_t at, std::uint64_t from, std::uint64_t to,
                     More&& more) {
  std::uint64_t first = (from + 7) / 8, last = (to + 7) / 8;  // words first .. last-1
  if (first >= last) return;
  // The whole words in the buffer at once, then any that runs past it.
  const std::uint64_t inBuffer = (at + have) / 8;
  const std::uint64_t whole = std::min(last, std::max(first, inBuffer));
  AddWords(*this, data + (first * 8 - at), first, static_cast<std::size_t>(whole - first));
  for (std::uint64_t i = whole; i < last; ++i) {
    char word[8] = {};
    const std::uint64_t start = i * 8;
    std::size_t got = 0;
    if (start < at + have) {
      got = static_cast<std::size_t>(std::min<std::uint64_t>(8, at + have - start));
      std::memcpy(word, data + (start - at), got);
    }
    if (got < 8) more(start + got, word + got, 8 - got);
    AddWords(*this, word, i, 1);
  }
}

// Whether the proof file of `dataPath` names `version`; with `sum`, the
// checksum of the bytes it proved.
bool ProofHolds(const std::string& dataPath, const FileVersion& version, ContentSum* sum = nullptr);

// Removes the proof of `dataPath` if there is one (and nothing else of its
// name); true when one was removed.
bool RemoveProof(const std::string& dataPath);

// Whether `name` (a name in the folder of `dataPath`) is one that a proof of
// `dataPath` is written under before it is put in place.
bool IsProofWorkFile(const std::string& dataPath, std::string_view name);

// Removes the temporaries of the proofs of the files at `dataPaths` that a
// stop left behind. One that a scan is writing at that moment goes as well:
// its link or swap then fails, and it keeps no proof.
void RemoveProofWorkFiles(std::initializer_list<const char*> dataPaths);

// For the catalogue's writers, which hold the writer lock: after a change
// that leaves every line of the file at `dataPath` with three fields (the
// writer wrote each line it added, and the lines it kept were proven), keeps
// the proof for the version the file has now, so that the first search
// after the change need not test each line again. `written` is the status
// of the file as the writer left it (fstat before it was closed): nothing is
// kept unless `dataPath` is still that file, of that size. The rule of
// WriteProof for a file changed a moment before does not apply: that rule
// is for a write that may follow unseen, and every change the writers make
// moves the file's size or puts a new file in its place (an append cut back
// leaves the bytes of the version before it).
// For an append to a proven file, `before` is the checksum the proof named
// and `sizeBefore` the file's size then: the lines added are summed onto
// it, so that whatever else changed in the file meanwhile is not vouched
// for. Without them the whole file is summed (a file the writer made whole).
void WriteCarriedProof(const std::string& dataPath, const struct stat& written, const ContentSum* before = nullptr,
                std::int64_t sizeBefore = 0);

// Closes `out` (ListWriter::Close), a new file at `path` that the caller
// wrote whole with lines of three fields or its header alone, and keeps the
// proof of its lines: a catalogue made by its own programs is proven from
// its first line on.
void CloseProven(ListWriter& out, const std::string& path);

// What a writer keeps of one file it writes, to carry its proof over.
struct CarryProof {
  CarryProof() = default;
  explicit CarryProof(bool p) : proven(p) {}
  bool proven = false;  // every line of the file will have three fields
  struct stat written {};
  // For an append to a proven file: the proof's checksum and the size it
  // was for.
  bool appended = false;
  ContentSum before;
  std::int64_t sizeBefore = 0;

  // Writes out what `out` holds, takes the file's status once its last
  // bytes are written, and closes it (ListWriter::Close).
  void Close(ListWriter& out) {
    out.Flush();
    if (proven && file_layer::FStat(out.fd(), written, out.path()) != 0) proven = false;
    out.Close();
  }
  // Once the change is committed: WriteCarriedProof, when proven. A proof that
  // cannot be kept is left out; nothing is raised.
  void Carry(const std::string& path) const noexcept;
};

// After a scan that read every line of the data file open on `fd` (at
// `dataPath`), whose version was `version` when it was opened: writes the
// proof, unless the file has changed since, or had changed just before it
// was opened.
// `sum` is the checksum of the bytes the scan read (the whole file).
void WriteProof(const std::string& dataPath, int fd, const FileVersion& version, const ContentSum& sum);

}  // namespace catalogue
