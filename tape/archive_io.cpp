#include "tape/archive_io.h"

#include <cstring>

namespace tape {
namespace {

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

bool IsTarHeader(const unsigned char* block) {
  unsigned long stored = 0;
  bool digits = false;
  for (int i = 148; i < 156; ++i) {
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
    const char* message = archive_error_string(handle.get());
    error = message ? message : "cannot be read";
    return nullptr;
  }
  return handle;
}

const char* MemberName(archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  if (!name) name = archive_entry_pathname_utf8(entry);
  return name ? name : "";
}

bool IsArchive(const std::string& path) {
  std::string error;
  ReadArchive handle = OpenArchive(path, "", error);
  if (!handle) return false;
  archive_entry* entry = nullptr;
  int status = archive_read_next_header(handle.get(), &entry);
  return status == ARCHIVE_OK || status == ARCHIVE_WARN || status == ARCHIVE_EOF;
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
  return block[156] == 'M';
}

}  // namespace tape
