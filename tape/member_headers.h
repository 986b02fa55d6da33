// The member headers of a volume, one after the other, as the volume's tree
// is built from them.
//
// LibarchiveHeaders reads every format and compression libarchive knows.
// TarHeaders reads an uncompressed tar volume straight from the file, for
// the dialects most tar writers produce: POSIX ustar, pax extended headers
// and GNU long names and links. It is much faster (bench_tape), since
// libarchive turns every member's name into wide characters one character
// at a time.
// It gives exactly what libarchive gives, or nothing: whatever it does not
// know for certain to read as libarchive reads it (another member type, a
// sparse file, a number in base 256, a pax attribute it does not know, a
// non-ASCII pax value, a bad checksum, a volume cut short, ...) ends it with
// Unsure, and the volume is read again through libarchive from the start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tape/archive_io.h"

namespace tape {

struct MemberHeader {
  enum class Type : std::uint8_t { File, Folder, Symlink, HardLink, Special };
  std::string_view name;  // as MemberName gives it; valid until the next header
  Type type = Type::File;
  // Why the member cannot be taken, or empty: a special file's kind ("a
  // FIFO"), a name that cannot be read. Valid until the next header.
  std::string_view problem;
  std::uint32_t perm = 0;
  std::int64_t size = 0;        // a file's size (a hard link's when its data come with it); a symbolic link's target length
  std::string_view link;        // a hard link's target; valid until the next header
  bool mtimeSet = false;
  std::int64_t mtime = 0;
  std::int64_t mtimeNsec = 0;
};

enum class HeaderResult { Member, End, Damaged, Unsure };

class LibarchiveHeaders {
 public:
  // False with `error` set when the file cannot be opened as an archive.
  bool Open(const std::string& path, const std::string& passphrase, std::string& error);
  // Member, End, or Damaged with `error` set.
  HeaderResult Next(MemberHeader& header, std::string& error);

 private:
  ReadArchive handle_;
  std::string problem_;
};

class TarHeaders {
 public:
  ~TarHeaders();
  // False (Unsure from the start) unless libarchive itself takes the file
  // for an uncompressed tar archive.
  bool Open(const std::string& path);
  // Member, End or Unsure.
  HeaderResult Next(MemberHeader& header);
  // The most members the file can hold: one header block each.
  std::int64_t MostMembers() const { return fileSize_ / 512; }

 private:
  // The bytes [offset, offset + length) of the file, or null when the file
  // ends before them.
  const unsigned char* Bytes(std::int64_t offset, std::size_t length);
  bool ReadExtension(std::int64_t size, std::string& text);

  int fd_ = -1;
  std::int64_t fileSize_ = 0;
  std::int64_t offset_ = 0;  // of the next header
  std::vector<unsigned char> window_;
  std::int64_t windowStart_ = 0;
  std::size_t windowLength_ = 0;
  std::string name_, link_, longName_, longLink_, pax_, paxPath_, paxLink_;
};

}  // namespace tape
