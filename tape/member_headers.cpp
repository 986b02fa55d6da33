#include "tape/member_headers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tape {

bool LibarchiveHeaders::Open(const std::string& path, const std::string& passphrase, std::string& error) {
  handle_ = OpenArchive(path, passphrase, error);
  return handle_ != nullptr;
}

HeaderResult LibarchiveHeaders::Next(MemberHeader& header, std::string& error) {
  archive_entry* entry = nullptr;
  const int status = archive_read_next_header(handle_.get(), &entry);
  if (status == ARCHIVE_EOF) return HeaderResult::End;
  // A header the reader had to skip (ARCHIVE_RETRY: a checksum that does
  // not hold, for one) means that members may be missing from what follows:
  // the volume cannot be read whole.
  if (status == ARCHIVE_RETRY || status < ARCHIVE_WARN) {
    const char* message = archive_error_string(handle_.get());
    error = message ? message : "the archive is damaged";
    return HeaderResult::Damaged;
  }
  header.name = MemberName(entry);
  header.problem = {};
  if (header.name.empty() && status == ARCHIVE_WARN) {
    // libarchive could not turn the stored name into the locale's
    // characters (a zip member marked UTF-8 that is not).
    const char* message = archive_error_string(handle_.get());
    problem_ = std::string("its name cannot be read (") +
               (message ? message : "not valid in its character set") + ")";
    header.problem = problem_;
  }
  const mode_t type = archive_entry_filetype(entry);
  if (archive_entry_hardlink(entry)) {
    header.type = MemberHeader::Type::HardLink;
  } else if (type == AE_IFDIR) {
    header.type = MemberHeader::Type::Folder;
  } else if (type == AE_IFREG) {
    header.type = MemberHeader::Type::File;
  } else if (type == AE_IFLNK) {
    header.type = MemberHeader::Type::Symlink;
  } else {
    header.type = MemberHeader::Type::Special;
    if (header.problem.empty()) {
      header.problem = type == AE_IFIFO    ? "a FIFO, which is not restored"
                       : type == AE_IFCHR  ? "a character device, which is not restored"
                       : type == AE_IFBLK  ? "a block device, which is not restored"
                       : type == AE_IFSOCK ? "a socket, which is not restored"
                                           : "of a type that is not restored";
    }
  }
  header.perm = static_cast<std::uint32_t>(archive_entry_perm(entry));
  header.size = header.type == MemberHeader::Type::File || header.type == MemberHeader::Type::HardLink
                    ? archive_entry_size(entry)
                    : 0;
  header.link = header.type == MemberHeader::Type::HardLink ? archive_entry_hardlink(entry) : "";
  if (header.type == MemberHeader::Type::Symlink && archive_entry_symlink(entry))
    header.size = static_cast<std::int64_t>(std::strlen(archive_entry_symlink(entry)));
  header.mtimeSet = archive_entry_mtime_is_set(entry);
  header.mtime = header.mtimeSet ? archive_entry_mtime(entry) : 0;
  header.mtimeNsec = header.mtimeSet ? archive_entry_mtime_nsec(entry) : 0;
  return HeaderResult::Member;
}

namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kWindow = 1 << 20;
constexpr std::size_t kJumpRead = 1 << 14;
// Larger extension headers are left to libarchive.
constexpr std::int64_t kMostExtension = 1 << 16;

std::int64_t Padded(std::int64_t size) { return (size + 511) & ~std::int64_t{511}; }

bool IsNullBlock(const unsigned char* block) {
  static const unsigned char zeros[kBlock] = {};
  return std::memcmp(block, zeros, kBlock) == 0;
}

// An octal number field: blanks, at least one digit, then nothing or a NUL
// or blank. Anything else (base 256, a sign, other characters after the
// digits) is left to libarchive.
bool Octal(const unsigned char* field, std::size_t width, std::int64_t& value) {
  std::size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  const std::size_t first = i;
  value = 0;
  while (i < width && field[i] >= '0' && field[i] <= '7') value = value * 8 + (field[i++] - '0');
  if (i == first) return false;
  return i == width || field[i] == '\0' || field[i] == ' ';
}

bool ChecksumHolds(const unsigned char* block) {
  // Every byte of the field is a digit, a blank or a NUL, as libarchive
  // asks of it.
  for (std::size_t i = 148; i < 156; ++i)
    if (block[i] != ' ' && block[i] != '\0' && (block[i] < '0' || block[i] > '7')) return false;
  std::int64_t stored = 0;
  if (!Octal(block + 148, 8, stored)) return false;
  // The bytes summed eight at a time in four 16-bit lanes (64 words of at
  // most 2 x 255 a lane stay below 65536), the checksum field counted as
  // blanks.
  constexpr std::uint64_t kEven = 0x00FF00FF00FF00FFull;
  std::uint64_t lanes = 0;
  for (std::size_t i = 0; i < kBlock; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, block + i, 8);
    lanes += (word & kEven) + ((word >> 8) & kEven);
  }
  std::int64_t sum = static_cast<std::int64_t>((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) +
                                               ((lanes >> 32) & 0xFFFF) + (lanes >> 48));
  for (std::size_t i = 148; i < 156; ++i) sum += ' ' - block[i];
  return sum == stored;
}

std::string_view Field(const unsigned char* at, std::size_t width) {
  const char* text = reinterpret_cast<const char*>(at);
  return std::string_view(text, ::strnlen(text, width));
}

bool Ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool Decimal(std::string_view text, std::int64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// "seconds" or "seconds.fraction", the fraction read to nanoseconds.
bool PaxTime(std::string_view text, std::int64_t& seconds, std::int64_t& nanoseconds) {
  const std::size_t dot = text.find('.');
  if (!Decimal(text.substr(0, dot), seconds)) return false;
  nanoseconds = 0;
  if (dot == std::string_view::npos) return true;
  std::string_view fraction = text.substr(dot + 1);
  if (fraction.empty()) return false;
  std::int64_t unit = 100000000;
  for (char c : fraction) {
    if (c < '0' || c > '9') return false;
    nanoseconds += (c - '0') * unit;
    unit /= 10;
  }
  return true;
}

struct PaxValues {
  bool path = false, link = false, size = false, mtime = false;
  std::int64_t sizeValue = 0, seconds = 0, nanoseconds = 0;
};

// The records "LENGTH KEY=VALUE\n" of a pax extended header. Only the keys
// listed are known; the ones that do not bear on the tree are passed over.
bool ParsePax(std::string_view records, PaxValues& values, std::string& path, std::string& link) {
  while (!records.empty()) {
    std::size_t digits = 0;
    std::size_t length = 0;
    while (digits < records.size() && digits < 7 && records[digits] >= '0' && records[digits] <= '9')
      length = length * 10 + static_cast<std::size_t>(records[digits++] - '0');
    if (digits == 0 || digits >= records.size() || records[digits] != ' ') return false;
    if (length < digits + 2 || length > records.size() || records[length - 1] != '\n') return false;
    const std::string_view record = records.substr(digits + 1, length - digits - 2);
    records.remove_prefix(length);
    const std::size_t equals = record.find('=');
    if (equals == std::string_view::npos || equals == 0) return false;
    const std::string_view key = record.substr(0, equals);
    const std::string_view value = record.substr(equals + 1);
    if (!Ascii(value)) return false;
    if (key == "path") {
      if (value.empty()) return false;
      path.assign(value);
      values.path = true;
    } else if (key == "linkpath") {
      if (value.empty()) return false;
      link.assign(value);
      values.link = true;
    } else if (key == "size") {
      if (!Decimal(value, values.sizeValue)) return false;
      values.size = true;
    } else if (key == "mtime") {
      if (!PaxTime(value, values.seconds, values.nanoseconds)) return false;
      values.mtime = true;
    } else if (key != "atime" && key != "ctime" && key != "uid" && key != "gid" && key != "uname" &&
               key != "gname") {
      return false;
    }
  }
  return true;
}

}  // namespace

TarHeaders::~TarHeaders() {
  if (fd_ >= 0) ::close(fd_);
}

bool TarHeaders::Open(const std::string& path) {
  // The format is the one libarchive finds for the file, from its first
  // header: so a file it takes for another format, or for compressed data,
  // never comes here.
  std::string error;
  ReadArchive probe = OpenArchive(path, "", error);
  if (!probe) return false;
  archive_entry* entry = nullptr;
  if (archive_read_next_header(probe.get(), &entry) != ARCHIVE_OK) return false;
  if (archive_filter_count(probe.get()) != 1 || archive_filter_code(probe.get(), 0) != ARCHIVE_FILTER_NONE)
    return false;
  if ((archive_format(probe.get()) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_TAR) return false;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat info;
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  fileSize_ = info.st_size;
  window_.resize(kWindow);
  return true;
}

const unsigned char* TarHeaders::Bytes(std::int64_t offset, std::size_t length) {
  if (offset < 0 || offset + static_cast<std::int64_t>(length) > fileSize_) return nullptr;
  if (offset >= windowStart_ &&
      offset + static_cast<std::int64_t>(length) <= windowStart_ + static_cast<std::int64_t>(windowLength_))
    return window_.data() + (offset - windowStart_);
  if (length > window_.size()) window_.resize(length);
  // Read on through the file while the headers come close together; after
  // a long jump over a member's data, only the little that holds the next
  // header and its extensions.
  const std::int64_t windowEnd = windowStart_ + static_cast<std::int64_t>(windowLength_);
  const bool near = offset - windowEnd < static_cast<std::int64_t>(kWindow / 2);
  const std::size_t amount = std::max(length, near ? window_.size() : kJumpRead);
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(amount), fileSize_ - offset));
  std::size_t have = 0;
  while (have < wanted) {
    const ssize_t got = ::pread(fd_, window_.data() + have, wanted - have, offset + static_cast<off_t>(have));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  windowStart_ = offset;
  windowLength_ = have;
  return have >= length ? window_.data() : nullptr;
}

// The body of an extension header (pax, long name, long link) after the
// header block at offset_, up to its first NUL; offset_ moves past it.
bool TarHeaders::ReadExtension(std::int64_t size, std::string& text) {
  if (size <= 0 || size > kMostExtension) return false;
  const unsigned char* body = Bytes(offset_ + static_cast<std::int64_t>(kBlock), static_cast<std::size_t>(size));
  if (!body) return false;
  text.assign(Field(body, static_cast<std::size_t>(size)));
  offset_ += static_cast<std::int64_t>(kBlock) + Padded(size);
  return true;
}

HeaderResult TarHeaders::Next(MemberHeader& header) {
  if (fd_ < 0) return HeaderResult::Unsure;
  bool havePax = false, haveLongName = false, haveLongLink = false;
  PaxValues pax;
  for (;;) {
    const bool extended = havePax || haveLongName || haveLongLink;
    if (offset_ == fileSize_) return extended ? HeaderResult::Unsure : HeaderResult::End;
    const unsigned char* block = Bytes(offset_, kBlock);
    if (!block) return HeaderResult::Unsure;
    if (block[0] == 0 && IsNullBlock(block)) return extended ? HeaderResult::Unsure : HeaderResult::End;
    if (!ChecksumHolds(block)) return HeaderResult::Unsure;
    const bool gnu = std::memcmp(block + 257, "ustar  \0", 8) == 0;
    const bool posix = std::memcmp(block + 257, "ustar\0" "00", 8) == 0;
    if (!gnu && !posix) return HeaderResult::Unsure;
    std::int64_t size = 0;
    if (!Octal(block + 124, 12, size)) return HeaderResult::Unsure;
    const char type = static_cast<char>(block[156]);

    if (type == 'x') {
      if (extended || !ReadExtension(size, pax_)) return HeaderResult::Unsure;
      if (pax_.size() != static_cast<std::size_t>(size)) return HeaderResult::Unsure;  // a NUL inside
      if (!ParsePax(pax_, pax, paxPath_, paxLink_)) return HeaderResult::Unsure;
      havePax = true;
      continue;
    }
    if (type == 'L' || type == 'K') {
      bool& seen = type == 'L' ? haveLongName : haveLongLink;
      if (seen || havePax || !ReadExtension(size, type == 'L' ? longName_ : longLink_))
        return HeaderResult::Unsure;
      seen = true;
      continue;
    }
    if (type != '0' && type != '\0' && type != '1' && type != '2' && type != '5') return HeaderResult::Unsure;
    // GNU sparse files keep their map in the header.
    if (gnu && (block[386] != 0 || block[482] != 0 || block[483] != 0)) return HeaderResult::Unsure;

    const std::string_view headerName = Field(block, 100);
    const std::string_view prefix = posix ? Field(block + 345, 155) : std::string_view();
    const std::string_view headerLink = Field(block + 157, 100);
    if (havePax && !(Ascii(headerName) && Ascii(prefix) && Ascii(headerLink))) return HeaderResult::Unsure;
    std::int64_t mode = 0, mtime = 0;
    if (!Octal(block + 100, 8, mode) || !Octal(block + 136, 12, mtime)) return HeaderResult::Unsure;

    if (pax.path) {
      name_ = paxPath_;
    } else if (haveLongName) {
      name_ = longName_;
    } else {
      name_.assign(prefix);
      if (!prefix.empty() && prefix.back() != '/') name_ += '/';
      name_.append(headerName);
    }
    if (pax.link) {
      link_ = paxLink_;
    } else if (haveLongLink) {
      link_ = longLink_;
    } else {
      link_.assign(headerLink);
    }
    if (pax.size) size = pax.sizeValue;
    if (name_.empty()) return HeaderResult::Unsure;

    const bool isLink = type == '1' || type == '2';
    // libarchive takes a link's target from a pax linkpath or a GNU long
    // link only when the link field of the header itself is not empty.
    if (isLink ? (headerLink.empty() || link_.empty() || size != 0) : !link_.empty())
      return HeaderResult::Unsure;
    if (type == '5' && size != 0) return HeaderResult::Unsure;
    // A regular member whose name ends in "/" is taken for a folder.
    if ((type == '0' || type == '\0') && name_.back() == '/') return HeaderResult::Unsure;

    header.name = name_;
    header.type = type == '1'   ? MemberHeader::Type::HardLink
                  : type == '2' ? MemberHeader::Type::Symlink
                  : type == '5' ? MemberHeader::Type::Folder
                                : MemberHeader::Type::File;
    header.perm = static_cast<std::uint32_t>(mode) & ~std::uint32_t{AE_IFMT};
    header.size = type == '2' ? static_cast<std::int64_t>(link_.size()) : size;
    header.link = type == '1' ? std::string_view(link_) : std::string_view();
    header.mtimeSet = true;
    header.mtime = pax.mtime ? pax.seconds : mtime;
    header.mtimeNsec = pax.mtime ? pax.nanoseconds : 0;
    // The member's data is passed over; a volume that ends inside it is
    // left to libarchive, which tells how.
    offset_ += static_cast<std::int64_t>(kBlock) + Padded(size);
    if (offset_ > fileSize_) return HeaderResult::Unsure;
    return HeaderResult::Member;
  }
}

}  // namespace tape
