// The tar headers read straight from the file against libarchive. Whenever
// TarHeaders reads a volume to its end without giving up, its members are
// exactly libarchive's (names, types, permissions, sizes, times) and
// libarchive ends at the same member without finding damage; TarHeaders
// stays inside its memory and gives no more members than the file has
// header blocks, however hostile the volume. And the volume the tape
// program reads is the same, member for member, with the same damage and
// the same error, as the one it reads through libarchive alone, whether the
// fast reader reads it whole or gives up.
//
// The first byte chooses how the input becomes a volume: its bytes as they
// are; its bytes with the checksum of every header made right, so that
// mutations of a real tar file reach past the first header; or a volume
// built header by header from the input, fields, number forms and
// extension records chosen by its bytes (see Builder), checksums right
// unless the input asks for a wrong one.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tape/member_headers.h"
#include "tape/volume.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr std::size_t kBlock = 512;

std::size_t Padded(std::size_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

// The sum of a header's bytes with its checksum field taken as blanks.
unsigned HeaderSum(const char* header) {
  unsigned sum = 8 * ' ';
  for (std::size_t i = 0; i < kBlock; ++i)
    if (i < 148 || i >= 156) sum += static_cast<unsigned char>(header[i]);
  return sum;
}

void PutChecksum(char* header, unsigned sum) {
  char field[9];
  std::snprintf(field, sizeof field, "%06o", sum & 0777777);
  std::memcpy(header + 148, field, 6);
  header[154] = '\0';
  header[155] = ' ';
}

// The checksum of every header of a raw volume made right: the headers are
// the blocks with a ustar magic, followed, as a reader follows them, by the
// blocks of the data their octal size gives.
void FixChecksums(std::string& volume) {
  std::size_t offset = 0;
  while (offset + kBlock <= volume.size()) {
    char* header = volume.data() + offset;
    offset += kBlock;
    if (std::memcmp(header + 257, "ustar", 5) != 0) continue;
    PutChecksum(header, HeaderSum(header));
    std::size_t size = 0, i = 124;
    while (i < 136 && header[i] == ' ') ++i;
    while (i < 136 && header[i] >= '0' && header[i] <= '7' && size < (1u << 24))
      size = size * 8 + static_cast<std::size_t>(header[i++] - '0');
    offset += Padded(size);
  }
}

// A volume made of headers the input describes, one after the other:
//   kind   the type flag: one of kTypes, or (from 0xF0 on) the next byte
//   flags  bits 0-1 the magic (POSIX, GNU, "ustar\0" with the next two bytes
//          as version, no magic); bit 2 a declared size off from the body's
//          by the next byte (signed); bit 3 an mtime past 32 bits; bits 4-5
//          the checksum's form, 3 a wrong checksum; bit 6 a body of pax
//          records "KEY=VALUE" split at line feeds, each given its length;
//          bit 7 up to four bytes of the header set by the input
//   forms  how size (bits 0-2), mtime (bits 3-5) and mode (bits 6-7) are
//          written (see Number)
//   mode   two bytes; mtime four bytes
//   name, link, prefix, body: pieces ended by NUL
// then the patches of flag bit 7: a count, and (offset, offset, value) each.
// The volume ends as the first byte after the dialect chooses: two null
// blocks, one, none, or cut short; and bit 2 of it puts the first header
// again after the end.
class Builder {
 public:
  explicit Builder(fuzz::Input& input) : input_(input) {}

  std::string Build() {
    const std::uint8_t ending = input_.Byte();
    const std::uint8_t cut = input_.Byte();
    for (int members = 0; !input_.empty() && members < 48; ++members) AddMember();
    switch (ending & 3) {
      case 0:
        volume_.append(2 * kBlock, '\0');
        break;
      case 1:
        volume_.append(kBlock, '\0');
        break;
      case 2:
        break;
      case 3:
        volume_.resize(volume_.size() - std::min<std::size_t>(volume_.size(), cut + 1u));
        break;
    }
    if ((ending & 4) && volume_.size() >= kBlock) volume_.append(volume_.substr(0, kBlock));
    return volume_;
  }

 private:
  static constexpr char kTypes[] = {'0', '\0', '1', '2', '5', 'x', 'L', 'K',
                                    'g', '3',  '4', '6', '7', 'S', 'V', 'M'};

  // A number in a field of `width` bytes, in one of the forms tar writers
  // use, or that a reader must not take for a plain octal number.
  static void Number(char* field, std::size_t width, std::uint64_t value, unsigned form) {
    char text[32];
    const int digits = static_cast<int>(width) - 1;
    std::memset(field, 0, width);
    switch (form) {
      case 0:  // zero-padded, ended by a NUL
        std::snprintf(text, sizeof text, "%0*llo", digits, static_cast<unsigned long long>(value));
        break;
      case 1:  // zero-padded, ended by a blank
        std::snprintf(text, sizeof text, "%0*llo ", digits - 1, static_cast<unsigned long long>(value));
        break;
      case 2:  // blanks in front, a blank and a NUL after
        std::snprintf(text, sizeof text, "%*llo ", digits - 1, static_cast<unsigned long long>(value));
        break;
      case 3:  // every byte a digit
        std::snprintf(text, sizeof text, "%0*llo", digits + 1, static_cast<unsigned long long>(value));
        break;
      case 4:  // the digits alone, NULs after
        std::snprintf(text, sizeof text, "%llo", static_cast<unsigned long long>(value));
        break;
      case 5:  // base 256
        field[0] = static_cast<char>(0x80);
        for (std::size_t i = width - 1; i > 0; --i, value >>= 8) field[i] = static_cast<char>(value & 0xFF);
        return;
      case 6:  // nothing
        return;
      default:  // digits and a letter
        std::snprintf(text, sizeof text, "%0*llox", digits - 1, static_cast<unsigned long long>(value));
        break;
    }
    std::memcpy(field, text, std::min(width, std::strlen(text)));
  }

  static void Text(char* field, std::size_t width, std::string_view text) {
    std::memcpy(field, text.data(), std::min(width, text.size()));
  }

  // "KEY=VALUE" lines as pax records, each "LENGTH KEY=VALUE\n" with the
  // length counting its own digits.
  static std::string PaxRecords(std::string_view lines) {
    std::string records;
    while (!lines.empty()) {
      const std::size_t end = lines.find('\n');
      const std::string_view record = lines.substr(0, end);
      lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
      std::size_t length = record.size() + 2, digits = 1;
      while (std::to_string(length + digits).size() != digits) ++digits;
      records += std::to_string(length + digits) + ' ';
      records.append(record);
      records += '\n';
    }
    return records;
  }

  void AddMember() {
    const std::uint8_t kind = input_.Byte();
    const std::uint8_t flags = input_.Byte();
    const std::uint8_t forms = input_.Byte();
    const char type = kind >= 0xF0 ? static_cast<char>(input_.Byte()) : kTypes[kind % sizeof kTypes];
    std::uint64_t mode = input_.Byte();
    mode = mode << 8 | input_.Byte();
    std::uint64_t mtime = 0;
    for (int i = 0; i < 4; ++i) mtime = mtime << 8 | input_.Byte();
    if (flags & 8) mtime |= std::uint64_t{1} << 32;
    char magic[8] = {};
    switch (flags & 3) {
      case 0:
        std::memcpy(magic, "ustar\00000", 8);  // "ustar", NUL, "00"
        break;
      case 1:
        std::memcpy(magic, "ustar  \0", 8);
        break;
      case 2:
        std::memcpy(magic, "ustar\0", 6);
        magic[6] = static_cast<char>(input_.Byte());
        magic[7] = static_cast<char>(input_.Byte());
        break;
      default:
        break;
    }
    const int sizeOff = (flags & 4) ? static_cast<std::int8_t>(input_.Byte()) : 0;
    const std::string_view name = input_.Piece('\0');
    const std::string_view link = input_.Piece('\0');
    const std::string_view prefix = input_.Piece('\0');
    const std::string body =
        (flags & 0x40) ? PaxRecords(input_.Piece('\0')) : std::string(input_.Piece('\0'));

    char header[kBlock] = {};
    Text(header, 100, name);
    Number(header + 100, 8, mode, forms >> 6);
    Number(header + 108, 8, 01750, 0);
    Number(header + 116, 8, 01750, 0);
    const std::int64_t size = std::max<std::int64_t>(0, static_cast<std::int64_t>(body.size()) + sizeOff);
    Number(header + 124, 12, static_cast<std::uint64_t>(size), forms & 7);
    Number(header + 136, 12, mtime, (forms >> 3) & 7);
    header[156] = type;
    Text(header + 157, 100, link);
    std::memcpy(header + 257, magic, 8);
    Text(header + 265, 32, "user");
    Text(header + 297, 32, "group");
    if ((flags & 3) != 1) {
      Number(header + 329, 8, 0, 0);
      Number(header + 337, 8, 0, 0);
    }
    Text(header + 345, 155, prefix);
    if (flags & 0x80) {
      for (unsigned patches = input_.Byte() % 4 + 1; patches > 0; --patches) {
        const unsigned at = (input_.Byte() << 8 | input_.Byte()) % kBlock;
        header[at] = static_cast<char>(input_.Byte());
      }
    }
    const unsigned sum = HeaderSum(header);
    char field[12];
    switch ((flags >> 4) & 3) {
      case 0:
        PutChecksum(header, sum);
        break;
      case 1:  // seven digits and a NUL
        std::snprintf(field, sizeof field, "%07o", sum & 07777777);
        std::memcpy(header + 148, field, 8);
        break;
      case 2:  // blanks in front, a blank after
        std::snprintf(field, sizeof field, "%7o ", sum & 07777777);
        std::memcpy(header + 148, field, 8);
        break;
      default:
        PutChecksum(header, sum + 1);
        break;
    }
    volume_.append(header, kBlock);
    volume_.append(body);
    volume_.append(Padded(body.size()) - body.size(), '\0');
  }

  fuzz::Input& input_;
  std::string volume_;
};

struct Header {
  std::string name;
  tape::MemberHeader::Type type;
  std::uint32_t perm;
  std::int64_t size;
  bool mtimeSet;
  std::int64_t mtime, mtimeNsec;
};

Header Copied(const tape::MemberHeader& header) {
  Header copy;
  copy.name = header.name;
  copy.type = header.type;
  copy.perm = header.perm;
  copy.size = header.size;
  copy.mtimeSet = header.mtimeSet;
  copy.mtime = header.mtime;
  copy.mtimeNsec = header.mtimeNsec;
  return copy;
}

// When TarHeaders reads the file at `path` to its end, libarchive reads the
// same members and then ends.
void CheckWholeHeaders(const std::string& path) {
  std::vector<Header> fast;
  {
    tape::TarHeaders headers;
    if (!headers.Open(path)) return;
    tape::MemberHeader header;
    for (;;) {
      const tape::HeaderResult result = headers.Next(header);
      if (result == tape::HeaderResult::Unsure) return;
      FUZZ_CHECK(result != tape::HeaderResult::Damaged);
      if (result == tape::HeaderResult::End) break;
      fast.push_back(Copied(header));
      FUZZ_CHECK(static_cast<std::int64_t>(fast.size()) <= headers.MostMembers());
    }
  }

  tape::LibarchiveHeaders headers;
  std::string error;
  FUZZ_CHECK(headers.Open(path, "", error));
  tape::MemberHeader header;
  for (const Header& expected : fast) {
    const tape::HeaderResult result = headers.Next(header, error);
    FUZZ_CHECK(result == tape::HeaderResult::Member);
    const Header got = Copied(header);
    FUZZ_CHECK(got.name == expected.name);
    FUZZ_CHECK(got.type == expected.type);
    FUZZ_CHECK(got.perm == expected.perm);
    FUZZ_CHECK(got.size == expected.size);
    FUZZ_CHECK(got.mtimeSet == expected.mtimeSet);
    FUZZ_CHECK(got.mtime == expected.mtime && got.mtimeNsec == expected.mtimeNsec);
  }
  FUZZ_CHECK(headers.Next(header, error) == tape::HeaderResult::End);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::uint8_t dialect = input.Byte();
  std::string volume;
  if (dialect % 3 == 2) {
    volume = Builder(input).Build();
  } else {
    volume = std::string(input.Rest());
    if (dialect % 3 == 1) FixChecksums(volume);
  }
  static fuzz::MemoryFile file;
  const std::string& path = file.Write(volume);
  CheckWholeHeaders(path);

  tape::Volume fast, slow;
  std::string fastError, slowError;
  const bool fastRead = tape::ReadVolume(path, "", fast, fastError);
  const bool slowRead = tape::ReadVolume(path, "", slow, slowError, tape::HeaderReading::LibarchiveOnly);
  FUZZ_CHECK(fastRead == slowRead);
  FUZZ_CHECK(fastError == slowError);
  FUZZ_CHECK(fast == slow);
  return 0;
}
