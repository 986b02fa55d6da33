/*
 * Wraps libarchive reading for tape volumes and decides what counts as one. OpenArchive builds a
 * handle that accepts the listed filters and formats and passes its ownership to the caller.
 * HasArchiveName judges a file by its name alone, without opening it. IsContinuationVolume goes
 * below the format readers: it takes the decompressed bytes through the raw format and inspects
 * the first tar headers itself.
 */
#include "tape/archive_io.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

namespace tape {
namespace {

// Shared by OpenArchive and IsContinuationVolume, so both see through the same compressions.
void SupportFilters(archive* handle) { archive_read_support_filter_all(handle); }

// Every archive format libarchive reads except the text-based mtree (which
// would take ordinary text files for archives) and raw and empty (which take
// any file).
void SupportFormats(archive* handle) {
  archive_read_support_format_7zip(handle);
  archive_read_support_format_ar(handle);
  archive_read_support_format_cab(handle);
  archive_read_support_format_cpio(handle);
  archive_read_support_format_iso9660(handle);
  archive_read_support_format_lha(handle);
  archive_read_support_format_rar(handle);
  archive_read_support_format_rar5(handle);
  archive_read_support_format_tar(handle);
  archive_read_support_format_warc(handle);
  archive_read_support_format_xar(handle);
  archive_read_support_format_zip(handle);
}

constexpr std::size_t kBlock = 512;

// Recognises a tar header by its checksum: bytes 148 to 155 hold, in octal, the sum of all 512
// bytes with those eight counted as blanks. A block of zeros has no digits there and is refused.
bool IsTarHeader(const unsigned char* block) {
  unsigned long stored = 0;
  bool digits = false;
  for (int i = 148; i < 156; ++i) {
    // Blanks before the number are skipped, and the first other byte after it ends it: " 1234" and
    // a NUL give 668.
    if (block[i] >= '0' && block[i] <= '7') {
      stored = stored * 8 + (block[i] - '0');
      digits = true;
    } else if (digits) {
      break;
    }
  }
  if (!digits) return false;
  unsigned long sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : block[i];
  return sum == stored;
}

}  // namespace

ReadArchive OpenArchive(const std::string& path, const std::string& passphrase, std::string& error) {
  ReadArchive handle(archive_read_new());
  if (!handle) {
    error = "out of memory";
    return nullptr;
  }
  SupportFilters(handle.get());
  SupportFormats(handle.get());
  if (!passphrase.empty()) archive_read_add_passphrase(handle.get(), passphrase.c_str());
  if (archive_read_open_filename(handle.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) {
    // The text belongs to the handle, so it is copied into `error` before the return frees the
    // handle.
    const char* message = archive_error_string(handle.get());
    error = message ? message : "cannot be read";
    return nullptr;
  }
  return handle;
}

const char* MemberName(archive_entry* entry) {
  // The returned pointer belongs to the entry and holds only until the entry is cleared, reused or
  // freed.
  const char* name = archive_entry_pathname(entry);
  if (!name) name = archive_entry_pathname_utf8(entry);
  return name ? name : "";
}

bool HasArchiveName(std::string_view fileName) {
  static constexpr std::string_view kArchives[] = {"tar", "pax", "ustar", "cpio", "zip", "7z",  "iso",
                                                   "ar",  "xar", "cab",   "lha",  "lzh", "rar", "warc"};
  static constexpr std::string_view kCompressions[] = {"gz",   "bz2", "xz",  "zst", "lz",
                                                       "lzma", "z",   "lz4", "lzo"};
  static constexpr std::string_view kShortForms[] = {"tgz", "taz", "tbz",  "tbz2",
                                                     "tb2", "txz", "tzst", "tlz"};
  auto lower = [](std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered;
  };
  auto oneOf = [](const std::string& extension, const auto& list) {
    return std::find(std::begin(list), std::end(list), extension) != std::end(list);
  };
  // The last extension and the one before it ("tar" and "gz" of "a.tar.gz").
  std::size_t last = fileName.rfind('.');
  // A dot in first place marks a hidden file, not an extension, so ".tar" is no archive name.
  if (last == std::string_view::npos || last == 0) return false;
  const std::string extension = lower(fileName.substr(last + 1));
  if (oneOf(extension, kArchives) || oneOf(extension, kShortForms)) return true;
  if (!oneOf(extension, kCompressions)) return false;
  // `last` is at least 1 here, so `last - 1` cannot wrap. For "a.tar.gz" `last` is 5 and `before`
  // is 1, which leaves "tar"; "notes.gz" has no second dot and is refused.
  std::size_t before = fileName.rfind('.', last - 1);
  if (before == std::string_view::npos || before == 0) return false;
  return oneOf(lower(fileName.substr(before + 1, last - before - 1)), kArchives);
}

bool IsContinuationVolume(const std::string& path) {
  ReadArchive handle(archive_read_new());
  if (!handle) return false;
  SupportFilters(handle.get());
  archive_read_support_format_raw(handle.get());
  if (archive_read_open_filename(handle.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) return false;
  archive_entry* entry = nullptr;
  if (archive_read_next_header(handle.get(), &entry) != ARCHIVE_OK) return false;
  unsigned char head[2 * kBlock];
  std::size_t have = 0;
  // One read may give less than asked for, so it repeats until two blocks are there or the data
  // ends.
  while (have < sizeof head) {
    la_ssize_t got = archive_read_data(handle.get(), head + have, sizeof head - have);
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  const unsigned char* block = head;
  if (have < kBlock || !IsTarHeader(block)) return false;
  if (block[156] == 'V') {  // a volume label comes first
    if (have < 2 * kBlock || !IsTarHeader(block + kBlock)) return false;
    block += kBlock;
  }
  // Byte 156 is the type flag of the header that `block` now points at, the second one when a
  // label was passed over.
  return block[156] == 'M';
}

}  // namespace tape
