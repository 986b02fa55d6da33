#include "tape/archive_io.h"

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <iterator>

namespace tape {
namespace {

// The compressions libarchive may decode itself. Each is enabled only when
// libarchive reads it with its own code or a library it is linked with: a
// filter whose support call answers ARCHIVE_WARN would start an outside
// program found on PATH ("gzip -d", "lzop -d") for a volume that needs it,
// and nothing in an archive may start a program: so lzop is read only where
// libarchive is linked with liblzo2 (Debian's is not), and lrzip and grzip,
// which libarchive reads only through their programs, never.
using FilterSupport = int (*)(archive*);
constexpr FilterSupport kFilters[] = {
    archive_read_support_filter_gzip,  archive_read_support_filter_bzip2,
    archive_read_support_filter_xz,    archive_read_support_filter_lzma,
    archive_read_support_filter_lzip,  archive_read_support_filter_zstd,
    archive_read_support_filter_lz4,   archive_read_support_filter_compress,
    archive_read_support_filter_uu,    archive_read_support_filter_rpm,
    archive_read_support_filter_lzop,  archive_read_support_filter_lrzip,
    archive_read_support_filter_grzip,
};
constexpr std::size_t kFilterCount = std::size(kFilters);

// Which of kFilters libarchive decodes without an outside program, found
// once on a handle that reads nothing.
const std::array<bool, kFilterCount>& BuiltInFilters() {
  static const std::array<bool, kFilterCount> builtIn = [] {
    std::array<bool, kFilterCount> found{};
    for (std::size_t i = 0; i < kFilterCount; ++i) {
      archive* probe = archive_read_new();
      found[i] = probe && kFilters[i](probe) == ARCHIVE_OK;
      if (probe) archive_read_free(probe);
    }
    return found;
  }();
  return builtIn;
}

void SupportFilters(archive* handle) {
  const std::array<bool, kFilterCount>& builtIn = BuiltInFilters();
  for (std::size_t i = 0; i < kFilterCount; ++i)
    if (builtIn[i]) kFilters[i](handle);
}

// The compressions that libarchive reads only through an outside program,
// by the bytes they begin with, so that such a volume is told by name.
const char* OutsideProgramCompression(const std::string& path) {
  struct Magic {
    const char* name;
    std::string_view bytes;
  };
  static constexpr Magic kMagics[] = {
      {"lzop", std::string_view("\x89LZO\0\r\n\x1a\n", 9)},
      {"lrzip", "LRZI"},
      {"grzip", std::string_view("GRZipII\0\x02\x04:)", 12)},
  };
  char head[16] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  for (const Magic& magic : kMagics)
    if (got >= static_cast<ssize_t>(magic.bytes.size()) &&
        std::string_view(head, magic.bytes.size()) == magic.bytes)
      return magic.name;
  return nullptr;
}

// Member names come out of libarchive in the character set of the
// thread's locale: in the C locale it has no name at all for a zip, 7-Zip
// or Joliet member whose name is not ASCII. While any archive is open for
// reading, the thread's character type is that of a UTF-8 locale, whatever
// the user's locale, so that every name comes out the same way: names
// stored as UTF-8 or UTF-16 as UTF-8, names stored as bytes (tar, cpio,
// Rock Ridge) as those bytes. The count lets handles close in any order.
thread_local int openArchives = 0;
thread_local locale_t localeBefore = nullptr;

locale_t Utf8Locale() {
  static const locale_t made = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
      if (locale_t found = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) return found;
    return static_cast<locale_t>(nullptr);
  }();
  return made;
}

void EnterNameLocale() {
  if (openArchives++ > 0) return;
  const locale_t utf8 = Utf8Locale();
  localeBefore = utf8 ? ::uselocale(utf8) : nullptr;
}

}  // namespace

void ArchiveReadCloser::operator()(archive* handle) const {
  archive_read_free(handle);
  if (--openArchives == 0 && localeBefore) {
    ::uselocale(localeBefore);
    localeBefore = nullptr;
  }
}

namespace {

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
  ReadArchive handle = NewReadArchive();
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
    if (const char* compression = OutsideProgramCompression(path))
      error = std::string("compressed with ") + compression + ", which only an outside program reads";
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

ReadArchive NewReadArchive() {
  EnterNameLocale();
  ReadArchive handle(archive_read_new());
  if (!handle) ArchiveReadCloser()(nullptr);
  return handle;
}

bool IsContinuationVolume(const std::string& path) {
  ReadArchive handle = NewReadArchive();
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
