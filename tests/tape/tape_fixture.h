// What the tape tests share: archives written member by member, a drive
// folder set up through the environment, the program run in-process, and a
// reader of the listing's markers and columns.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tape/program.h"
#include "tests/support/scratch.h"

namespace tape_testing {

namespace fs = std::filesystem;

struct ArchiveMember {
  enum class Kind { File, Folder, Symlink, HardLink, Fifo };
  std::string name;
  Kind kind = Kind::File;
  std::string contents;  // a file's bytes; the target of a link
  unsigned mode = 0644;
  long long mtime = 800000000;
  long mtimeNsec = 0;
};

inline ArchiveMember File(std::string name, std::string contents = "x") {
  return {std::move(name), ArchiveMember::Kind::File, std::move(contents)};
}
inline ArchiveMember Folder(std::string name) {
  return {std::move(name), ArchiveMember::Kind::Folder, "", 0755};
}
inline ArchiveMember Symlink(std::string name, std::string target) {
  return {std::move(name), ArchiveMember::Kind::Symlink, std::move(target), 0777};
}
inline ArchiveMember HardLink(std::string name, std::string target) {
  return {std::move(name), ArchiveMember::Kind::HardLink, std::move(target)};
}
inline ArchiveMember Fifo(std::string name) { return {std::move(name), ArchiveMember::Kind::Fifo, "", 0644}; }

// Writes an archive of exactly these members, in this order, in the
// libarchive format of that name (pax unless another is given), compressed
// with the libarchive filter of that name ("gzip") when one is given.
inline void WriteArchive(const fs::path& path, const std::vector<ArchiveMember>& members,
                         const char* filter = nullptr, const char* format = "pax") {
  archive* handle = archive_write_new();
  ASSERT_EQ(archive_write_set_format_by_name(handle, format), ARCHIVE_OK) << format;
  if (filter) {
    ASSERT_EQ(archive_write_add_filter_by_name(handle, filter), ARCHIVE_OK) << filter;
  }
  ASSERT_EQ(archive_write_open_filename(handle, path.c_str()), ARCHIVE_OK);
  archive_entry* entry = archive_entry_new();
  for (const ArchiveMember& member : members) {
    archive_entry_clear(entry);
    archive_entry_copy_pathname(entry, member.name.c_str());
    archive_entry_set_perm(entry, member.mode);
    archive_entry_set_mtime(entry, member.mtime, member.mtimeNsec);
    switch (member.kind) {
      case ArchiveMember::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(member.contents.size()));
        break;
      case ArchiveMember::Kind::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_size(entry, 0);  // cpio writers ask for one
        break;
      case ArchiveMember::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_copy_symlink(entry, member.contents.c_str());
        break;
      case ArchiveMember::Kind::HardLink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_copy_hardlink(entry, member.contents.c_str());
        break;
      case ArchiveMember::Kind::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    ASSERT_GE(archive_write_header(handle, entry), ARCHIVE_WARN) << archive_error_string(handle);
    if (member.kind == ArchiveMember::Kind::File && !member.contents.empty())
      archive_write_data(handle, member.contents.data(), member.contents.size());
  }
  archive_entry_free(entry);
  ASSERT_EQ(archive_write_close(handle), ARCHIVE_OK);
  archive_write_free(handle);
}

// Bytes that no compression and no archive format reads, the same every run.
inline std::string Garbage(std::size_t size) {
  std::string bytes(size, '\0');
  unsigned state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

inline void SetFileTime(const fs::path& path, long long when) {
  struct utimbuf times {
    static_cast<time_t>(when), static_cast<time_t>(when)
  };
  ::utime(path.c_str(), &times);
}

struct RunResult {
  int status = 0;
  std::string out;
  std::string err;
};

inline RunResult RunTape(const std::vector<std::string>& args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  RunResult result;
  result.status = tape::run(args, in, out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

// The tape program run in-process as the suite's programs start it: argv
// with the program first, its standard output replacing the file
// `stdoutPath`. For a fake machine's shell.
inline int RunTapeInto(const std::vector<std::string>& argv, const std::string& stdoutPath) {
  RunResult result = RunTape(std::vector<std::string>(argv.begin() + 1, argv.end()));
  std::ofstream(stdoutPath, std::ios::binary | std::ios::trunc) << result.out;
  return result.status;
}

// The listing's lines, split at CR LF; a line ended by a bare LF fails the test.
inline std::vector<std::string> ListingLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "listing ends without CR LF";
    if (end == std::string::npos) break;
    std::string line = text.substr(at, end - at);
    EXPECT_EQ(line.find('\n'), std::string::npos) << "bare line feed in: " << line;
    lines.push_back(line);
    at = end + 2;
  }
  return lines;
}

// Columns counted from 1, as the catalogue reader counts them.
inline std::string Columns(const std::string& line, std::size_t first, std::size_t last) {
  if (line.size() < first) return "";
  return line.substr(first - 1, last - first + 1);
}

// What a reader that knows only the markers and columns finds in a listing.
struct ReadListing {
  std::string errorLine;   // line W+1 when it begins with "Error"
  std::string status;      // line W+2
  std::string volumeText;  // from column 17 of line W+4
  std::string date, time;
  std::vector<std::pair<std::string, std::string>> files;  // name, path
  // The real-name section after the end line: DOS path and name, real path
  // and name as written (escaped).
  std::vector<std::pair<std::string, std::string>> realNames;
  int folders = 0;
  bool ended = false;
};

inline ReadListing ReadByColumns(const std::vector<std::string>& lines) {
  ReadListing read;
  std::size_t w = 0;
  while (w < lines.size() && w < 12 && lines[w].rfind("Waiting", 0) != 0) {
    EXPECT_FALSE(lines[w].empty()) << "empty preamble line " << w + 1;
    ++w;
  }
  EXPECT_LT(w, lines.size());
  EXPECT_EQ(lines[w].rfind("Waiting", 0), 0u) << "no Waiting line in the preamble";
  if (w + 1 < lines.size() && lines[w + 1].rfind("Error", 0) == 0) {
    read.errorLine = lines[w + 1];
    return read;
  }
  if (w + 2 >= lines.size()) return read;
  read.status = lines[w + 2];
  if (!read.status.empty()) return read;
  EXPECT_LT(w + 4, lines.size());
  read.volumeText = lines[w + 4].size() >= 17 ? lines[w + 4].substr(16) : "";
  std::size_t at = w + 4;
  while (at < lines.size() && lines[at].rfind("Created", 0) != 0) ++at;
  EXPECT_LT(at, lines.size()) << "no Created line";
  if (at >= lines.size()) return read;
  read.date = Columns(lines[at], 12, 21);
  read.time = Columns(lines[at], 26, 33);
  for (at += 3; at < lines.size(); ++at) {
    const std::string& line = lines[at];
    if (Columns(line, 35, 40) == "Search") {
      read.ended = true;
      // Only the real-name section may follow: "Real names:", then one line
      // per file, "\PATH\NAME" and a blank and "/real/path" in printable ASCII.
      if (at + 1 < lines.size()) {
        EXPECT_EQ(lines[at + 1], "Real names:") << "lines after the end line";
        EXPECT_LT(at + 2, lines.size()) << "an empty real-name section";
        for (std::size_t n = at + 2; n < lines.size(); ++n) {
          const std::string& entry = lines[n];
          std::size_t blank = entry.find(' ');
          EXPECT_TRUE(blank != std::string::npos && entry[0] == '\\' && entry[blank + 1] == '/') << entry;
          for (char c : entry) EXPECT_TRUE(c >= 0x20 && c <= 0x7E && c != '"') << entry;
          if (blank != std::string::npos)
            read.realNames.emplace_back(entry.substr(0, blank), entry.substr(blank + 1));
        }
      }
      break;
    }
    if (Columns(line, 20, 24) == "<DIR>") {
      ++read.folders;
      continue;
    }
    std::string head = line.substr(0, 13);
    std::size_t blank = head.find(' ');
    EXPECT_NE(blank, std::string::npos) << "file line without a blank in columns 1-13: " << line;
    std::size_t slash = line.find('\\');
    EXPECT_NE(slash, std::string::npos) << "file line without a path: " << line;
    if (blank == std::string::npos || slash == std::string::npos) continue;
    std::string path = line.substr(slash);
    EXPECT_EQ(path.back(), '\\') << line;
    read.files.emplace_back(head.substr(0, blank), path);
  }
  EXPECT_TRUE(read.ended) << "no end line";
  return read;
}

// A scratch folder with a drive folder in it, named by RK_TAPE_DRIVE, a
// configuration folder of its own, the time zone fixed to UTC and drive D:
// at restore/.
class TapeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive = scratch.path() / "drive";
    restore = scratch.path() / "restore";
    fs::create_directories(drive);
    fs::create_directories(restore);
    setenv("RK_TAPE_DRIVE", drive.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch.path() / "config").c_str(), 1);
    setenv("RK_DRIVES", ("C=/;D=" + restore.string()).c_str(), 1);
    setenv("TZ", "UTC", 1);
    tzset();
  }

  std::vector<std::string> Listing(const std::vector<std::string>& args, int expectedStatus = 0) {
    RunResult result = RunTape(args);
    EXPECT_EQ(result.status, expectedStatus) << result.err;
    return ListingLines(result.out);
  }

  testing_support::ScratchDir scratch;
  fs::path drive;
  fs::path restore;
};

}  // namespace tape_testing
