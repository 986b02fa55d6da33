// What the fuzz targets share: the input taken apart piece by piece, the
// input written where a file reader can open it, and a check that stops the
// run when a parser breaks one of its promises.
//
// Every target defines LLVMFuzzerTestOneInput. Built with libFuzzer it is
// driven by the fuzzer; built with the normal compiler, corpus_main.cpp feeds
// it the checked-in corpus, so that the cases found stay tested.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// A broken promise: the input is kept by libFuzzer as a crash.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace fuzz {

// The input taken from the front: single bytes for choices, and pieces of
// text up to the next separator byte.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : text_(reinterpret_cast<const char*>(data), size) {}

  bool empty() const { return text_.empty(); }
  // The next byte, 0 when none is left.
  std::uint8_t Byte() {
    if (text_.empty()) return 0;
    std::uint8_t b = static_cast<std::uint8_t>(text_[0]);
    text_.remove_prefix(1);
    return b;
  }
  // The text up to the next `separator` (dropped), or the rest.
  std::string_view Piece(char separator) {
    std::size_t at = text_.find(separator);
    std::string_view piece = text_.substr(0, at);
    text_.remove_prefix(at == std::string_view::npos ? text_.size() : at + 1);
    return piece;
  }
  // Everything not yet taken.
  std::string_view Rest() {
    std::string_view rest = text_;
    text_ = {};
    return rest;
  }
  // The pieces of the rest, split at `separator`.
  std::vector<std::string> Pieces(char separator) {
    std::vector<std::string> pieces;
    while (!text_.empty()) pieces.emplace_back(Piece(separator));
    return pieces;
  }

 private:
  std::string_view text_;
};

// A file in memory with a path that open(2) takes, rewritten for every input,
// so that the file readers are driven without touching the disk.
class MemoryFile {
 public:
  MemoryFile() {
    fd_ = ::memfd_create("fuzz-input", 0);
    if (fd_ < 0) std::abort();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { ::close(fd_); }
  const std::string& Write(std::string_view bytes) {
    if (::ftruncate(fd_, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
    return path_;
  }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Writes a whole file at `path` (in the current directory), replacing it.
void WriteFile(const std::string& path, std::string_view bytes);
// Reads a whole file; empty when it is missing.
std::string ReadFile(const std::string& path);
// Makes a fresh folder under the temporary folder and enters it, once per
// process, for targets that work on the catalogue in the current directory;
// it is removed when the process exits.
void EnterScratchFolder();

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
