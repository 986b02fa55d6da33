// The tar headers read straight from the file against libarchive: every
// volume, in every dialect and every kind of damage, must come out as
// libarchive reads it, whether the fast reader reads it whole or gives up.
#include "tape/member_headers.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tape/volume.h"
#include "tests/tape/tape_fixture.h"

namespace {

using namespace tape_testing;

// Flattens a volume to text, so that one string comparison covers all the fields printed here and
// a failure shows both sides in readable form. A field left out of this text is not compared. The
// brackets make empty names and blanks at the ends visible.
std::string Dump(const tape::Volume& volume) {
  std::ostringstream out;
  out << "created " << volume.created << " damage [" << volume.damage << "]\n";
  for (const tape::Member& m : volume.members)
    out << "[" << m.name << "] " << m.dosName << " parent " << m.parent << " kind "
        << static_cast<int>(m.kind) << " stored " << m.stored << " mode " << std::oct << m.mode << std::dec
        << " size " << m.size << " mtime " << m.mtime << "." << m.mtimeNsec << " seq " << m.sequence
        << " children " << m.firstChild << "+" << m.childCount << "\n";
  // These lists are printed in their stored order, so two volumes with the same entries in another
  // order differ.
  for (std::uint32_t c : volume.children) out << c << " ";
  out << "\nby position:";
  for (std::uint32_t p : volume.byPosition) out << " " << p;
  out << "\n";
  for (const tape::RefusedMember& r : volume.refused)
    out << "refused [" << r.name << "] " << r.length << " " << r.reason << "\n";
  return out.str();
}

// True when the fast reader reads the file to its end without giving up.
bool ReadWholeByTarHeaders(const fs::path& path) {
  tape::TarHeaders headers;
  if (!headers.Open(path.string())) return false;
  tape::MemberHeader header;
  for (;;) {
    // The same header object is passed in for each member until the reader reports End. Any result
    // other than Member or End counts as giving up, so a new result value would make this return
    // false.
    const tape::HeaderResult result = headers.Next(header);
    if (result == tape::HeaderResult::End) return true;
    if (result != tape::HeaderResult::Member) return false;
  }
}

// The base set of members for the dialect cases. It mixes empty files, blanks and "." parts in
// names, links and a read-only mode. At the end a second DOS/COMMAND.COM follows the hard link to
// the first, and a file takes the name of an earlier folder.
std::vector<ArchiveMember> Ordinary() {
  // This folder path is 79 bytes. The .xlsx path below comes to 128 and can still be split at a
  // slash into ustar's prefix and 100-byte name field. The name of 120 n's plus ".txt" is 124
  // bytes in one part, so it cannot, and needs a long-name record of the dialect.
  const std::string deep = "Documents/Annual Reports 1994 to 1999/Quarterly Figures/Second Half Of The Year";
  ArchiveMember stamped = File("TIMES/NANO.TXT", "n");
  // The plain tar header holds whole seconds; a fraction needs a pax attribute.
  stamped.mtimeNsec = 123456789;
  ArchiveMember readOnly = File("TIMES/READONLY.TXT", "r");
  readOnly.mode = 0444;
  return {
      Folder("DOS"),
      File("DOS/COMMAND.COM", std::string(1500, 'c')),
      File("DOS/EMPTY.TXT", ""),
      File("./DOS/./DOTS.TXT"),
      Folder("Long Folder Name"),
      File("Long Folder Name/quarterly report.xls", Garbage(700)),
      File(deep + "/Quarterly Report Number 0000001 of the year.xlsx", "q"),
      File(deep + "/" + std::string(120, 'n') + ".txt", "long"),
      Symlink("DOS/LINK", "COMMAND.COM"),
      Symlink("DOS/FARLINK", deep + "/" + std::string(110, 't')),
      HardLink("DOS/HARD.COM", "DOS/COMMAND.COM"),
      stamped,
      readOnly,
      File("DOS/COMMAND.COM", "replaced"),
      File("Long Folder Name", "a file in place of the folder"),
  };
}

struct Case {
  std::string what;
  std::string bytes;
  bool fastWhole;  // the fast reader reads it to its end
};

TEST(TarHeaders, EveryVolumeReadsAsLibarchiveReadsIt) {
  testing_support::ScratchDir scratch;
  // Returns the bytes and not the path, because each call writes over the same scratch file.
  auto written = [&](const std::vector<ArchiveMember>& members, const char* format,
                     const char* filter = nullptr) {
    SCOPED_TRACE(format);
    const fs::path path = scratch.path() / "written";
    WriteArchive(path, members, filter, format);
    return testing_support::ReadFile(path);
  };
  std::vector<ArchiveMember> odd = {
      File("Caf\xC3\xA9/R\xC3\xA9sum\xC3\xA9.txt", "utf-8"),
      File("../outside.txt"),
      File("/etc/absolute"),
      File("TRAILING/", "a file named like a folder"),
      File("PLAIN.TXT"),
  };
  // A lone 0xE9 is not valid UTF-8, unlike the two-byte letters in the set above.
  std::vector<ArchiveMember> raw = {File("RAW\xE9.TXT", "latin-1 byte"), File("PLAIN.TXT")};
  const std::string pax = written(Ordinary(), "pax");
  // Plain ustar with one header block per member, so the offsets are known. The 3000 bytes of the
  // first member are padded to 3072, which puts the second header at 512 + 3072 = 3584 and the
  // third at 3584 + 512 + 512 = 4608.
  const std::string first = written({File("FIRST.TXT", std::string(3000, 'f')), File("SECOND.TXT", "s"),
                                     File("THIRD.TXT", std::string(600, 't'))},
                                    "ustar");
  // The name is the first field of a tar header, so where it is found is where the header starts.
  // The data are runs of lower-case letters and cannot match first.
  auto at = [&](const std::string& name) {
    std::size_t found = first.find(name);
    EXPECT_NE(found, std::string::npos) << name;
    return found;
  };
  // Used on the third header it turns the "T" of the name into "t", which adds 32 to the sum of
  // the bytes while the stored checksum stays as it was.
  auto flipped = [](std::string bytes, std::size_t where) {
    bytes[where] = static_cast<char>(bytes[where] ^ 0x20);
    return bytes;
  };
  // Overwrites bytes of equal number, so the length and every later offset stay the same.
  auto replaced = [](std::string bytes, std::size_t where, std::string_view with) {
    bytes.replace(where, with.size(), with);
    return bytes;
  };
  // A header's checksum made right again after an edit of the header at `header`.
  auto resummed = [](std::string bytes, std::size_t header) {
    // The checksum is taken with its own eight bytes, 148 to 155, counted as blanks, so the sum
    // starts at 256 and the loop skips them.
    unsigned sum = 8 * ' ';
    for (std::size_t i = 0; i < 512; ++i)
      if (i < 148 || i >= 156) sum += static_cast<unsigned char>(bytes[header + i]);
    char field[8];
    // The sum stays below 512 * 255 = 130560, which is 377000 in octal, so six digits are enough.
    std::snprintf(field, sizeof field, "%06o", sum);
    // The length 2 is given because the string would otherwise end at the NUL.
    bytes.replace(header + 148, 8, std::string(field, 6) + std::string("\0 ", 2));
    return bytes;
  };
  // Members far apart: the reader jumps over the data between them.
  const std::string big = written({File("SMALL.TXT", "s"), File("BIG.BIN", std::string(3 << 20, 'b')),
                                   File("AFTER.TXT", "a"), File("HUGE.BIN", std::string(5 << 20, 'h')),
                                   File("LAST.TXT", "l")},
                                  "ustar");
  const std::size_t second = at("SECOND.TXT"), third = at("THIRD.TXT");
  const std::size_t end = third + 512 + 1024;  // after the third member's header and data
  // A pax header with attributes of extended attributes, which the fast
  // reader leaves to libarchive.
  std::string xattrs;
  {
    const fs::path path = scratch.path() / "xattrs";
    archive* handle = archive_write_new();
    archive_write_set_format_pax(handle);
    archive_write_open_filename(handle, path.c_str());
    archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname(entry, "A.TXT");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_xattr_add_entry(entry, "user.note", "x", 1);
    archive_write_header(handle, entry);
    archive_entry_free(entry);
    // Closing writes the end of the archive, so it has to come before the file is read back.
    archive_write_close(handle);
    archive_write_free(handle);
    xattrs = testing_support::ReadFile(path);
  }
  // Links to a target too long for the header, the header's own link field
  // emptied: libarchive then takes nothing from the long link or the pax
  // linkpath, and a hard link becomes a member of no type.
  const std::string far = std::string(110, 'f') + "/TARGET.TXT";
  auto linkFieldEmptied = [&](const char* format, ArchiveMember link) {
    std::string bytes = written({File(far, "t"), link}, format);
    // With the NUL the whole name must match, not just the start of a longer one. Headers begin on
    // block boundaries, so the search steps by 512.
    const std::string field = link.name + '\0';
    std::size_t header = 0;
    while (header < bytes.size() && bytes.compare(header, field.size(), field) != 0) header += 512;
    EXPECT_LT(header, bytes.size()) << link.name;
    // The check above does not stop the test, so this return keeps the edit below from going past
    // the end.
    if (header >= bytes.size()) return bytes;
    // The link field is the 100 bytes from offset 157. The checksum is set right again, so that
    // the reader meets the empty field and not a bad sum.
    return resummed(replaced(bytes, header + 157, std::string(100, '\0')), header);
  };

  // A path as long as the system takes, one a byte longer, and absolute names.
  std::string atLimit;
  while (atLimit.size() + 2 < tape::kMostPathBytes) atLimit += "a/";
  // The loop stops one or two bytes short of the limit, and this fills up with "b". With a limit
  // of 10 it would stop at 8 and add "bb". The path therefore never ends in a slash.
  atLimit.resize(tape::kMostPathBytes, 'b');
  const std::vector<ArchiveMember> limits = {File(atLimit), File(atLimit + "c"), File("/abs/one.txt"),
                                             File("//abs//two.txt"), File("PLAIN.TXT")};

  // A false here means only that the fast reader gives up; both ways of reading must still agree.
  // The two size edits at offset 124 keep the value at 600, as 0x0258 and as octal 1130, so only
  // the notation is tested. The 2 MiB cut from the end of the big volume lands in the 5 MiB of
  // HUGE.BIN.
  const Case cases[] = {
      {"pax", pax, true},
      {"pax, paths at the limit and absolute names", written(limits, "pax"), true},
      {"gnu tar, paths at the limit and absolute names", written(limits, "gnutar"), true},
      {"restricted pax", written(Ordinary(), "paxr"), true},
      {"gnu tar", written(Ordinary(), "gnutar"), true},
      {"ustar", written({Folder("DOS"), File("DOS/A.TXT", "a"), Symlink("DOS/L", "A.TXT")}, "ustar"), true},
      {"pax, names libarchive converts", written(odd, "pax"), false},
      {"gnu tar, odd names", written(odd, "gnutar"), false},
      {"ustar, a raw byte in a name", written(raw, "ustar"), true},
      {"pax, a raw byte in a name", written(raw, "pax"), false},
      {"old tar without magic", written({File("A.TXT", "a")}, "v7tar"), false},
      {"gzip", written(Ordinary(), "pax", "gzip"), false},
      {"cpio", written({File("DOS/A.TXT", "a"), File("B.TXT", "b")}, "cpio"), false},
      {"members far apart", big, true},
      {"cut inside the data of a large member", big.substr(0, big.size() - (2 << 20)), false},
      {"no end blocks", first.substr(0, end), true},
      {"cut inside the data of a member", first.substr(0, 2000), false},
      {"cut after a header", first.substr(0, third + 512), false},
      {"cut inside a header", first.substr(0, third + 300), false},
      {"a bad checksum", flipped(first, third), false},
      {"a checksum field with a letter after its NUL", replaced(resummed(first, third), third + 155, "`"), false},
      {"a null block, then more", first.substr(0, second) + std::string(512, '\0') + first.substr(second), true},
      {"bytes after the end blocks", first + Garbage(3000), true},
      {"a size in base 256",
       resummed(replaced(first, third + 124, std::string("\x80\0\0\0\0\0\0\0\0\0\x02\x58", 12)),
                third),
       false},
      {"a fifo", resummed(replaced(first, third + 156, "6"), third), false},
      {"a size ending in a letter", resummed(replaced(first, third + 124, "0000001130x"), third),
       false},
      {"a pax attribute the reader does not know", xattrs, false},
      {"empty", "", false},
      {"gnu tar, a long hard link, the link field empty", linkFieldEmptied("gnutar", HardLink("HARD", far)),
       false},
      {"gnu tar, a long symbolic link, the link field empty", linkFieldEmptied("gnutar", Symlink("LINK", far)),
       false},
      {"pax, a long hard link, the link field empty", linkFieldEmptied("pax", HardLink("HARD", far)), false},
      {"pax, a long symbolic link, the link field empty", linkFieldEmptied("pax", Symlink("LINK", far)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = scratch.path() / "VOL0001.TAR";
    testing_support::WriteFile(path, c.bytes);
    // Without this check a fast reader that gave up on everything would pass, since the comparison
    // below looks only at the results.
    EXPECT_EQ(ReadWholeByTarHeaders(path), c.fastWhole);
    tape::Volume fast, slow;
    std::string fastError, slowError;
    const bool fastRead = tape::ReadVolume(path.string(), "", fast, fastError);
    const bool slowRead =
        tape::ReadVolume(path.string(), "", slow, slowError, tape::HeaderReading::LibarchiveOnly);
    // Compared rather than required to be true, because damaged volumes are among the cases. The
    // error text and whatever is left in the volume must match after a failure too.
    EXPECT_EQ(fastRead, slowRead);
    EXPECT_EQ(fastError, slowError);
    EXPECT_EQ(Dump(fast), Dump(slow));
  }
  // Of the limits: only the path a byte too long is refused, its name kept
  // up to the limit; the absolute names are counted.
  const fs::path path = scratch.path() / "VOL0001.TAR";
  testing_support::WriteFile(path, written(limits, "pax"));
  tape::Volume volume;
  std::string error;
  ASSERT_TRUE(tape::ReadVolume(path.string(), "", volume, error));
  // An ASSERT, since the lines below index the first element.
  ASSERT_EQ(volume.refused.size(), 1u);
  EXPECT_EQ(volume.refused[0].name, atLimit);
  // The length is that of the whole path as archived, one more than the name that was kept.
  EXPECT_EQ(volume.refused[0].length, tape::kMostPathBytes + 1);
  EXPECT_EQ(volume.absoluteNames, 2);
}

}  // namespace
