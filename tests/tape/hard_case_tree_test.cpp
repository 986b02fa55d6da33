// A tree of hard cases written by real archivers, one volume per format:
// each volume is catalogued and the catalogue compared with the archiver's
// own member list, then restored and compared with the tree. The expected
// side is the tool's list and the tree, never the tape program's output.
// A format whose tool is missing is skipped and named (scripts/packages.sh
// installs them all).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <set>

#include "catalogue/format/listing_reader.h"
#include "catalogue/format/name_escape.h"
#include "tests/tape/tape_fixture.h"

namespace {

using namespace tape_testing;

constexpr off_t kMiB = 1 << 20;

bool Have(const char* program) {
  return std::system((std::string("command -v ") + program + " > /dev/null 2>&1").c_str()) == 0;
}

// The standard output of a shell command, run in a UTF-8 locale.
std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = ::popen(("LC_ALL=C.UTF-8 " + command).c_str(), "r");
  if (!pipe) return text;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  ::pclose(pipe);
  return text;
}

using testing_support::SplitLines;

// A member name as a path below the tree: no "./" before it, no "/" after it.
std::string Normal(std::string name) {
  while (name.rfind("./", 0) == 0) name.erase(0, 2);
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name == "." ? "" : name;
}

struct ToolMember {
  char type;  // '-' file, 'd' folder, 'l' symbolic link, 'h' hard link, 'p' FIFO
  std::string name;
};

// The tool's own list: names from one listing command, types from the
// first column of its long form, line by line.
std::vector<ToolMember> ToolList(const std::string& names, const std::string& longForm) {
  std::vector<std::string> named = SplitLines(Output(names));
  std::vector<std::string> typed = SplitLines(Output(longForm));
  std::vector<ToolMember> members;
  EXPECT_EQ(named.size(), typed.size()) << names;
  for (std::size_t i = 0; i < named.size() && i < typed.size(); ++i) {
    std::string name = Normal(named[i]);
    if (!name.empty()) members.push_back({typed[i].empty() ? '?' : typed[i][0], name});
  }
  return members;
}

struct Node {
  struct stat info;
  std::string link;  // a symbolic link's target
};

// Everything below `root` as lstat sees it, by path.
std::map<std::string, Node> Walk(const fs::path& root) {
  std::map<std::string, Node> nodes;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    Node node{};
    EXPECT_EQ(::lstat(item.path().c_str(), &node.info), 0) << item.path();
    if (S_ISLNK(node.info.st_mode)) node.link = fs::read_symlink(item.path()).string();
    nodes[item.path().lexically_relative(root).string()] = node;
  }
  return nodes;
}

// What a catalogue made from the volume's listing holds: every file by its
// real path with the size the listing gives, the number of folders, and
// the members the listing names as left out.
struct Catalogued {
  std::map<std::string, long long> files;
  int folders = 0;
  std::set<std::string> leftOut;
};

Catalogued Catalogue(const std::vector<std::string>& lines) {
  Catalogued catalogued;
  // Sizes by DOS path and name, from the columns of the entry lines.
  std::map<std::string, long long> sizes;
  bool entries = false;
  for (const std::string& line : lines) {
    if (line.rfind("Left out: ", 0) == 0) {
      const std::string rest = line.substr(10);
      catalogued.leftOut.insert(Normal(catalogue::UnescapedName(rest.substr(0, rest.rfind(": ")))));
    }
    if (line.rfind("------------ ", 0) == 0) {
      entries = true;
      continue;
    }
    if (!entries) continue;
    if (Columns(line, 35, 40) == "Search") break;
    if (Columns(line, 20, 24) == "<DIR>") continue;
    const std::size_t blank = line.find(' ');
    const std::size_t slash = line.find('\\');
    if (blank == std::string::npos || slash == std::string::npos) continue;
    sizes[line.substr(slash) + line.substr(0, blank)] = std::stoll(Columns(line, 14, 24));
  }
  testing_support::WriteFile("tempfile.lib", [&] {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
  }());
  catalogue::ListingReader reader("tempfile.lib");
  EXPECT_EQ(reader.ReadListingHead().line, "");
  reader.ReadCreationLine();
  std::vector<std::string> dosPaths;
  for (catalogue::ListingEntry entry = reader.NextEntry(); entry.kind != catalogue::ListingEntry::Kind::End;
       entry = reader.NextEntry()) {
    if (entry.kind == catalogue::ListingEntry::Kind::Directory)
      ++catalogued.folders;
    else
      dosPaths.push_back(std::string(entry.path) + std::string(entry.name));
  }
  std::map<std::string, std::string> real;
  catalogue::RealNameLine line;
  while (reader.NextRealName(line))
    real[std::string(line.shortPath)] = catalogue::UnescapedName(line.realPath);
  for (const std::string& dos : dosPaths) {
    std::string path = real.count(dos) ? real[dos] : dos;
    std::replace(path.begin(), path.end(), '\\', '/');
    catalogued.files[Normal(path.substr(1))] = sizes.count(dos) ? sizes[dos] : -1;
  }
  return catalogued;
}

class HardCaseTreeTest : public TapeTest {
 protected:
  // Blanks, accented and CJK names, names that differ only in case, a name
  // of 200 characters, folders 30 deep, a hard-link group across folders,
  // symbolic links (one dangling), a FIFO, sparse files, modes and times.
  void MakeTree() {
    tree = scratch.path() / "tree";
    std::string deep = "deep";
    for (int level = 1; level <= 30; ++level) deep += "/level " + std::to_string(level);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"with blanks/a file with blanks.txt", "blanks"},
        {"accents/r\xC3\xA9sum\xC3\xA9.txt", "accents"},
        {"accents/Caf\xC3\xA9 cr\xC3\xA8me/na\xC3\xAFve.txt", "more accents"},
        {"cjk/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", "CJK"},
        {"Docs/note.txt", "upper-case folder"},
        {"docs/note.txt", "lower-case folder"},
        {"docs/NOTE.TXT", "upper-case name"},
        {"long/" + std::string(196, 'n') + ".txt", "a long name"},
        {deep + "/bottom.txt", "thirty folders down"},
        {"links/one", "the group's data"},
        {"modes/run.sh", "#!/bin/sh\n"},
        {"modes/private.key", "secret"},
        {"modes/locked/inside.txt", "inside"},
    };
    for (const auto& [name, contents] : files) {
      fs::create_directories((tree / name).parent_path());
      testing_support::WriteFile(tree / name, contents);
    }
    fs::create_directories(tree / "links/sub");
    fs::create_hard_link(tree / "links/one", tree / "links/two");
    fs::create_hard_link(tree / "links/one", tree / "links/sub/three");
    fs::create_symlink("one", tree / "links/to one");
    fs::create_symlink("nowhere", tree / "links/dangling");
    fs::create_symlink("../Docs/note.txt", tree / "links/sub/up");
    fs::create_directories(tree / "special");
    ASSERT_EQ(::mkfifo((tree / "special/fifo").c_str(), 0644), 0);
    fs::create_directories(tree / "sparse");
    fs::create_directories(tree / "empty folder");
    const std::pair<const char*, std::vector<off_t>> sparse[] = {{"sparse/holey", {32 * kMiB}},
                                                                 {"sparse/all hole", {}}};
    for (const auto& [name, data] : sparse) {
      int fd = ::open((tree / name).c_str(), O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, data.empty() ? 16 * kMiB : 64 * kMiB), 0);
      for (off_t at : data) ASSERT_EQ(::pwrite(fd, "data", 4, at), 4);
      ::close(fd);
    }
    fs::permissions(tree / "modes/run.sh", fs::perms(0755));
    fs::permissions(tree / "modes/private.key", fs::perms(0600));
    fs::permissions(tree / "modes/locked", fs::perms(0700));
    // Even seconds, which every format keeps (zip keeps two-second steps);
    // what a folder holds before the folder.
    std::vector<fs::path> all;
    for (const auto& item : fs::recursive_directory_iterator(tree)) all.push_back(item.path());
    std::sort(all.rbegin(), all.rend());
    long long when = 1000000000;
    for (const fs::path& path : all) {
      when += 3602;
      struct timespec times[2] = {{when, 0}, {when, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    }
  }

  fs::path tree;
};

// Python's zipfile, as a script writes a tree with it: folders, files and
// symbolic links (as Info-ZIP stores them), each with its mode and time; a
// FIFO it cannot store is passed over.
constexpr const char* kPythonZip =
    "import os,stat,sys,time,zipfile\n"
    "with zipfile.ZipFile(sys.argv[1],\"w\",zipfile.ZIP_DEFLATED) as z:\n"
    " for root,dirs,files in os.walk(\".\"):\n"
    "  for n in sorted(dirs)+sorted(files):\n"
    "   p=os.path.join(root,n)[2:]\n"
    "   s=os.lstat(p)\n"
    "   if stat.S_ISFIFO(s.st_mode): continue\n"
    "   if stat.S_ISLNK(s.st_mode):\n"
    "    i=zipfile.ZipInfo(p,time.localtime(s.st_mtime)[:6]);i.create_system=3;i.external_attr=s.st_mode<<16\n"
    "    z.writestr(i,os.readlink(p))\n"
    "   else: z.write(p,p)\n";
constexpr const char* kPythonList =
    "import stat,sys,zipfile\n"
    "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
    " m=i.external_attr>>16\n"
    " print((\"d\" if i.is_dir() else \"l\" if stat.S_ISLNK(m) else \"-\")+\" \"+i.filename)\n";

TEST_F(HardCaseTreeTest, EveryFormatIsCataloguedAsItsToolListsItAndRestoredAsTheTreeWas) {
  MakeTree();
  const std::string in = tree.string();
  const std::string quotedZip = "'" + std::string(kPythonZip) + "'";
  struct Format {
    const char* what;
    const char* tool;
    const char* file;
    std::string write;                   // OUT is the archive
    std::string names, longForm;         // the tool's own list; ARCHIVE is the archive
    bool hardLinks;                      // the format keeps a hard-link group as one
  };
  const std::string tarList = "tar --quoting-style=literal -t";
  const std::string cpioList = "cpio --quiet -it";
  const std::vector<Format> formats = {
      {"GNU tar, gnu -S", "tar", "v.tar", "tar --format=gnu -S -cf OUT -C " + in + " .", tarList + "f ARCHIVE",
       tarList + "vf ARCHIVE", true},
      {"GNU tar, posix -S", "tar", "v.tar", "tar --format=posix -S -cf OUT -C " + in + " .",
       tarList + "f ARCHIVE", tarList + "vf ARCHIVE", true},
      {"cpio newc", "cpio", "v.cpio", "cd " + in + " && find . | cpio --quiet -o -H newc --renumber-inodes > OUT",
       cpioList + " -F ARCHIVE", cpioList + "v -F ARCHIVE", true},
      {"cpio odc", "cpio", "v.cpio", "cd " + in + " && find . | cpio --quiet -o -H odc --renumber-inodes > OUT",
       cpioList + " -F ARCHIVE", cpioList + "v -F ARCHIVE", true},
      {"zip by bsdtar", "bsdtar", "v.zip", "bsdtar --format zip -cf OUT -C " + in + " . 2> /dev/null",
       "bsdtar -tf ARCHIVE", "bsdtar -tvf ARCHIVE", false},
      {"7z by bsdtar", "bsdtar", "v.7z", "bsdtar --format 7zip -cf OUT -C " + in + " .", "bsdtar -tf ARCHIVE",
       "bsdtar -tvf ARCHIVE", false},
      {"zip by Python", "python3", "v.zip", "cd " + in + " && python3 -c " + quotedZip + " OUT",
       "python3 -c '" + std::string(kPythonList) + "' ARCHIVE | cut -c3-",
       "python3 -c '" + std::string(kPythonList) + "' ARCHIVE", false},
  };
  const std::map<std::string, Node> original = Walk(tree);
  // Whether this file system keeps holes at all, so that they can be asked for.
  bool holes = false;
  {
    int fd = ::open((scratch.path() / "probe").c_str(), O_WRONLY | O_CREAT, 0644);
    struct stat info;
    holes = fd >= 0 && ::ftruncate(fd, kMiB) == 0 && ::fstat(fd, &info) == 0 && info.st_blocks == 0;
    ::close(fd);
    fs::remove(scratch.path() / "probe");
  }
  auto replace = [](std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at; (at = text.find(what)) != std::string::npos;) text.replace(at, what.size(), with);
    return text;
  };
  std::string skipped;
  for (const Format& format : formats) {
    if (!Have(format.tool)) {
      skipped += std::string(" ") + format.what;
      continue;
    }
    fs::remove_all(drive);
    fs::create_directories(drive);
    const fs::path archive = drive / format.file;
    ASSERT_EQ(std::system(("LC_ALL=C.UTF-8 " + replace(format.write, "OUT", archive.string())).c_str()), 0)
        << format.what;
    const std::vector<ToolMember> listed = ToolList(replace(format.names, "ARCHIVE", archive.string()),
                                                    replace(format.longForm, "ARCHIVE", archive.string()));
    std::map<std::string, std::string> wrong;  // member: what is wrong with it
    auto mismatch = [&wrong](const std::string& member, const std::string& what) {
      wrong[member] += (wrong[member].empty() ? "" : "; ") + what;
    };

    // The catalogue against the tool's list: every file and link by its
    // real path with its size in the tree, as many folders, and every FIFO
    // named as left out.
    const Catalogued catalogued = Catalogue(Listing({"search", "*.*", "/p/s/v=1"}));
    std::set<std::string> expectedFiles, expectedLeftOut;
    int expectedFolders = 0;
    for (const ToolMember& member : listed) {
      if (member.type == 'd')
        ++expectedFolders;
      else if (member.type == 'p')
        expectedLeftOut.insert(member.name);
      else
        expectedFiles.insert(member.name);
    }
    for (const std::string& name : expectedFiles) {
      auto found = catalogued.files.find(name);
      if (found == catalogued.files.end()) {
        mismatch(name, "not catalogued");
      } else if (!original.count(name)) {
        mismatch(name, "not in the tree");
      } else if (found->second != original.at(name).info.st_size) {
        mismatch(name, "listed with " + std::to_string(found->second) + " bytes, not " +
                           std::to_string(original.at(name).info.st_size));
      }
    }
    for (const auto& [name, size] : catalogued.files)
      if (!expectedFiles.count(name)) mismatch(name, "catalogued but not in the archive");
    for (const std::string& name : expectedLeftOut)
      if (!catalogued.leftOut.count(name)) mismatch(name, "not named as left out");
    if (catalogued.folders != expectedFolders)
      mismatch("(folders)", std::to_string(catalogued.folders) + " listed, " + std::to_string(expectedFolders) +
                                " in the archive");

    // The restore against the tree: everything the archive holds but the
    // FIFO, with its type, size, contents, mode, time and link target; the
    // holes of the sparse files; a hard-link group as one file where the
    // format keeps it so, as copies where it does not.
    fs::remove_all(restore);
    fs::create_directories(restore);
    RunResult restored = RunTape({"RESTORE", "\\", "D:\\", "/O/P/S/V=1"});
    if (restored.status != (expectedLeftOut.empty() ? 0 : 1))
      mismatch("(restore)", "exit status " + std::to_string(restored.status) + ": " + restored.err);
    for (const std::string& name : expectedLeftOut) {
      bool named = false;
      for (const std::string& line : SplitLines(restored.err))
        named = named || (line.find("refused") != std::string::npos && line.find(name + ": ") != std::string::npos);
      if (!named) mismatch(name, "its refusal not named");
    }
    const std::map<std::string, Node> back = Walk(restore);
    std::set<std::string> inArchive;
    for (const ToolMember& member : listed) inArchive.insert(member.name);
    for (const auto& [name, node] : original) {
      if (!inArchive.count(name) || expectedLeftOut.count(name)) continue;
      auto found = back.find(name);
      if (found == back.end()) {
        mismatch(name, "not restored");
        continue;
      }
      const struct stat& from = node.info;
      const struct stat& to = found->second.info;
      if ((from.st_mode & S_IFMT) != (to.st_mode & S_IFMT)) {
        mismatch(name, "of another type");
        continue;
      }
      if (!S_ISLNK(from.st_mode) && (from.st_mode & 07777) != (to.st_mode & 07777))
        mismatch(name, "mode " + std::to_string(to.st_mode & 07777) + " in place of " +
                           std::to_string(from.st_mode & 07777));
      if (from.st_mtim.tv_sec != to.st_mtim.tv_sec) mismatch(name, "another time");
      if (S_ISLNK(from.st_mode) && node.link != found->second.link) mismatch(name, "another link target");
      if (S_ISREG(from.st_mode)) {
        if (from.st_size != to.st_size)
          mismatch(name, std::to_string(to.st_size) + " bytes, not " + std::to_string(from.st_size));
        else if (testing_support::ReadFile(restore / name) != testing_support::ReadFile(tree / name))
          mismatch(name, "other contents");
        if (holes && from.st_blocks < from.st_size / 512 && to.st_blocks > from.st_blocks + 128)
          mismatch(name, "its holes filled: " + std::to_string(to.st_blocks) + " blocks");
      }
    }
    for (const auto& [name, node] : back)
      if (!original.count(name)) mismatch(name, "restored but not in the tree");
    const bool sameFile = back.count("links/one") && back.count("links/two") && back.count("links/sub/three") &&
                          back.at("links/one").info.st_ino == back.at("links/two").info.st_ino &&
                          back.at("links/one").info.st_ino == back.at("links/sub/three").info.st_ino;
    if (sameFile != format.hardLinks)
      mismatch("links/one", format.hardLinks ? "its hard-link group not one file" : "copies made one file");

    std::string problems;
    for (const auto& [member, what] : wrong) problems += "\n  " + member + ": " + what;
    std::cout << "[ hard cases ] " << format.what << ": " << listed.size() << " members compared, " << wrong.size()
              << " mismatches" << problems << std::endl;
    EXPECT_TRUE(wrong.empty()) << format.what << ":" << problems;
  }
  if (!skipped.empty()) std::cout << "[ hard cases ] skipped, tool missing:" << skipped << std::endl;
}

}  // namespace
