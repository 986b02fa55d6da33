// The data file as a scan reads it: through the file layer, up to the
// committed length of a view, with the proof of its lines kept beside it
// trusted, summed and kept.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <memory>
#include <string>

#include "catalogue/format/list_form.h"
#include "catalogue/format/written_lines.h"
#include "catalogue/io/file_layer.h"
#include "catalogue/scan/key_index.h"
#include "catalogue/store/line_proof.h"

namespace catalogue::scan {

// The size of the blocks read when looking for a line's start or end.
constexpr std::size_t BackBlockBytes = 64 << 10;

class File {
 public:
  // The file at `path`; the view's file of that name when `keys` reads a
  // view, up to its committed length.
  File(const std::string& path, const KeyIndex& keys) : path_(path) {
    const CommittedFile* committed = keys.view() ? keys.view()->Find(path) : nullptr;
    if (keys.view() && !committed) {
      errno = ENOENT;
      throw FileError("open", path);
    }
    fd_ = committed ? file_layer::Duplicate(committed->fd(), path) : file_layer::Open(path, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw FileError("open", path);
    struct stat st {};
    if (file_layer::FStat(fd_, st, path) != 0) throw FileError("read", path);
    version_ = FileVersion::Of(st);
    size_ = static_cast<std::uint64_t>(st.st_size);
    // Only the committed bytes are read; a proof is kept and trusted only
    // for a file read whole.
    partial_ = committed && !committed->whole();
    if (committed) size_ = std::min(size_, committed->length());
    proofHolds_ = !partial_ && CanClassifyLines() && ProofHolds(path, version_, &provenSum_);
    trusted_ = proofHolds_;
  }
  ~File() { file_layer::Close(fd_, path_); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  std::uint64_t size() const { return size_; }
  // Reads up to `count` bytes at `offset`; fewer only at the end of the file.
  std::size_t ReadAt(char* into, std::size_t count, std::uint64_t offset) const {
    const ssize_t got = file_layer::PReadFull(fd_, into, count, static_cast<std::int64_t>(offset), path_);
    if (got < 0) throw FileError("read", path_);
    return static_cast<std::size_t>(got);
  }
  // The offset just after the first line feed at or after `from`; the size of
  // the file when there is none.
  std::uint64_t NextLineStart(std::uint64_t from) const {
    const std::int64_t start = file_layer::NextLineStart(fd_, from, size_, path_);
    if (start < 0) throw FileError("read", path_);
    return static_cast<std::uint64_t>(start);
  }
  const std::string& path() const { return path_; }
  // The version of the file as opened.
  const FileVersion& version() const { return version_; }
  // No proof kept beside the file is trusted from here on: for a scan that
  // reads only some of the file, whose sum could not tell a proof that no
  // longer holds.
  void TrustNoProof() const { trusted_.store(false, std::memory_order_relaxed); }
  // Whether a proof kept beside the file tells that every line of it has
  // three fields, asked after each read: a write since the file was opened
  // ends the trust for the rest of the scan, on every thread.
  bool ProofStillHolds() const {
    if (!trusted_.load(std::memory_order_relaxed)) return false;
    struct stat st {};
    if (file_layer::FStat(fd_, st, path_) == 0 && FileVersion::Of(st) == version_) return true;
    trusted_.store(false, std::memory_order_relaxed);
    return false;
  }
  // Adds the words that begin in [from, to) to the checksum of what the
  // scan read (line_proof.h); `data` holds `have` bytes from offset `at`.
  void Sum(const char* data, std::size_t have, std::uint64_t at, std::uint64_t from, std::uint64_t to) const {
    if (partial_) return;
    ContentSum sum;
    sum.Add(data, have, at, from, to, [this](std::uint64_t offset, char* into, std::size_t count) {
      return offset < size_ ? ReadAt(into, static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset)), offset)
                            : std::size_t{0};
    });
    words_.fetch_add(sum.words, std::memory_order_relaxed);
    weighted_.fetch_add(sum.weighted, std::memory_order_relaxed);
  }
  // Adds words a reader summed on its way (FindInProvenLines).
  void Sum(const WordLanes& lanes) const {
    if (partial_) return;
    ContentSum sum;
    AddLanes(sum, lanes);
    words_.fetch_add(sum.words, std::memory_order_relaxed);
    weighted_.fetch_add(sum.weighted, std::memory_order_relaxed);
  }
  // Called once every line has been read. A proof that was trusted must
  // name the bytes read: where it does not, the file is not what it proved,
  // and every line is tested now, as the scan would have without it (a line
  // with fewer than three fields raises MissingField). A scan that tested
  // every line keeps its proof for later scans.
  void Finish() const {
    if (partial_) return;
    const ContentSum read{words_.load(), weighted_.load()};
    if (!proofHolds_) {
      catalogue::WriteProof(path_, fd_, version_, read);
      return;
    }
    if (read == provenSum_) return;
    RemoveProof(path_);
    LineReader lines(fd_, size_, path_);
    std::string_view line;
    lines.Next(line);  // the header
    while (lines.Next(line)) {
      ListLine fields(line);
      for (int i = 0; i < 3; ++i) fields.ReadText();
    }
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  FileVersion version_;
  bool proofHolds_ = false;
  bool partial_ = false;
  ContentSum provenSum_;
  mutable std::atomic<std::uint64_t> words_{0}, weighted_{0};
  mutable std::atomic<bool> trusted_{false};
};

// The directory path that holds for the record at `at` (a line start): the
// last full path before it, read backwards from `at` down to the line start
// `floor`, below which `floorPath` holds (empty at the first record, where
// no record before has one). `held`, when given, is the bytes just before
// `at`, read already.
std::string PathBefore(const File& file, std::uint64_t floor, std::uint64_t at, std::string_view floorPath = {},
                       std::string_view held = {});

}  // namespace catalogue::scan
