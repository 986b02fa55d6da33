// Members as real archivers write them: names in every format and locale,
// absolute names, paths far too deep, and compressions that only an outside
// program reads. The tools run as programs; a test whose tool is missing
// says so and is skipped (scripts/packages.sh installs them all).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <fstream>
#include <set>

#include "tests/tape/tape_fixture.h"

namespace {

using namespace tape_testing;

// The program of that name on PATH, or empty.
std::string Which(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  std::size_t at = 0;
  while (at <= folders.size()) {
    std::size_t end = std::min(folders.find(':', at), folders.size());
    const std::string candidate = folders.substr(at, end - at) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

struct Child {
  std::string program;
  std::vector<std::string> args;
  fs::path folder = ".";
  std::string input = "/dev/null";  // standard input
  std::string output = "/dev/null";
  std::string errors = "/dev/null";  // standard error
  rlim_t addressSpace = RLIM_INFINITY;
};

// Runs a program with a UTF-8 locale in its environment; the exit status,
// or -1 when it ended by a signal.
int RunChild(const Child& child) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(child.folder.c_str()) != 0) ::_exit(126);
    const int in = ::open(child.input.c_str(), O_RDONLY);
    const int out = ::open(child.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(child.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    const rlimit limit{child.addressSpace, child.addressSpace};
    ::setrlimit(RLIMIT_AS, &limit);
    std::vector<char*> argv{const_cast<char*>(child.program.c_str())};
    for (const std::string& arg : child.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(child.program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The real names of the files of a listing's real-name section, unescaped.
std::set<std::string> RealFileNames(const std::vector<std::string>& lines) {
  std::set<std::string> names;
  for (const auto& [dosPath, escaped] : ReadByColumns(lines).realNames) {
    std::string name;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
      if (escaped[i] == '%' && i + 2 < escaped.size()) {
        name += static_cast<char>(std::stoi(escaped.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        name += escaped[i];
      }
    }
    names.insert(name);
  }
  return names;
}

class ArchiveMembersTest : public TapeTest {};

// Names come out of every format the same way in every locale the user may
// have: what is stored as UTF-8 or UTF-16 as UTF-8, what is stored as
// bytes as those bytes, an invalid one included. The tree is the oracle.
TEST_F(ArchiveMembersTest, NamesComeOutOfEveryFormatTheSameWayInEveryLocale) {
  const fs::path tree = scratch.path() / "tree";
  const std::vector<std::string> unicode = {"names/r\xC3\xA9sum\xC3\xA9.txt",
                                            "names/\xE6\x97\xA5\xE6\x9C\xAC/\xE3\x83\x95\xE3\x82\xA1.txt",
                                            "names/\xC3\x91"
                                            "and\xC3\xBA/\xC3\xBC.txt",
                                            "names/plain.txt"};
  const std::string invalid =
      "bytes/bad\xFF"
      "name.txt";  // not UTF-8
  for (const std::string& name : unicode) {
    fs::create_directories((tree / name).parent_path());
    testing_support::WriteFile(tree / name, name);
  }
  fs::create_directories(tree / "bytes");
  testing_support::WriteFile(tree / invalid, "bytes");
  const fs::path list = scratch.path() / "list";
  testing_support::WriteFile(
      list, "names\nbytes\n" + [&] {
        std::string all;
        for (const std::string& name : unicode) all += name + "\n";
        return all + invalid + "\n";
      }());

  const std::string sevenZip = !Which("7z").empty() ? Which("7z") : Which("7zz");
  struct Case {
    const char* what;
    const char* file;
    std::string program;
    std::vector<std::string> args;  // "OUT" is the archive
    bool bytes;                     // the format keeps names as bytes
    const char* input = "/dev/null";
  };
  const std::vector<Case> cases = {
      {"zip by Python",
       "v.zip",
       "/usr/bin/python3",
       {"-c",
        "import os,sys,zipfile\nwith zipfile.ZipFile(sys.argv[1],'w') as z:\n for r,d,f in "
        "os.walk('names'):\n"
        "  for n in f: z.write(os.path.join(r,n))",
        "OUT"},
       false},
      {"zip by bsdtar", "v.zip", Which("bsdtar"), {"--format", "zip", "-cf", "OUT", "names"}, false},
      {"7z by bsdtar", "v.7z", Which("bsdtar"), {"--format", "7zip", "-cf", "OUT", "names"}, false},
      {"7z by 7-Zip", "v.7z", sevenZip, {"a", "OUT", "names"}, false},
      {"iso, Joliet only",
       "v.iso",
       Which("xorriso"),
       {"-outdev", "OUT", "-rockridge", "off", "-joliet", "on", "-map", "names", "/names"},
       false},
      {"iso, Rock Ridge and Joliet",
       "v.iso",
       Which("xorriso"),
       {"-as", "mkisofs", "-J", "-R", "-o", "OUT", "."},
       true},
      {"iso by bsdtar", "v.iso", Which("bsdtar"), {"--format", "iso9660", "-cf", "OUT", "names"}, false},
      {"GNU tar, gnu", "v.tar", Which("tar"), {"--format=gnu", "-cf", "OUT", "names", "bytes"}, true},
      {"GNU tar, posix", "v.tar", Which("tar"), {"--format=posix", "-cf", "OUT", "names", "bytes"}, true},
      {"cpio newc", "v.cpio", Which("cpio"), {"-o", "-H", "newc", "-F", "OUT"}, true, list.c_str()},
  };
  std::vector<std::string> locales = {"C", "C.UTF-8"};
  if (std::setlocale(LC_ALL, "en_US.UTF-8")) locales.push_back("en_US.UTF-8");
  std::setlocale(LC_ALL, "C");
  std::string skipped;
  for (const Case& c : cases) {
    if (c.program.empty() || ::access(c.program.c_str(), X_OK) != 0) {
      skipped += std::string(" ") + c.what;
      continue;
    }
    fs::remove_all(drive);
    fs::create_directories(drive);
    Child child{c.program, c.args, tree, c.input};
    for (std::string& arg : child.args)
      if (arg == "OUT") arg = (drive / c.file).string();
    ASSERT_EQ(RunChild(child), 0) << c.what;
    std::set<std::string> expected;
    for (const std::string& name : unicode) expected.insert("/" + name);
    if (c.bytes) expected.insert("/" + invalid);

    std::vector<std::string> first;
    for (const std::string& locale : locales) {
      ASSERT_NE(std::setlocale(LC_ALL, locale.c_str()), nullptr) << locale;
      RunResult result = RunTape({"search", "*.*", "/p/s/v=1"});
      std::setlocale(LC_ALL, "C");
      EXPECT_EQ(result.status, 0) << c.what << " in " << locale << ": " << result.err;
      const std::vector<std::string> lines = ListingLines(result.out);
      EXPECT_EQ(RealFileNames(lines), expected) << c.what << " in " << locale << ":\n" << result.out;
      if (first.empty()) first = lines;
      EXPECT_EQ(lines, first) << c.what << ": the listing in " << locale << " differs from the one in C";
    }
  }
  if (!skipped.empty()) std::printf("skipped, tool not installed:%s\n", skipped.c_str());
}

// Absolute names, as "tar -P" and "find / | cpio -o" write them, are listed
// and restored without their leading "/", below the target folder; one line
// of the listing tells of them.
TEST_F(ArchiveMembersTest, AbsoluteNamesAreListedAndRestoredBelowTheTarget) {
  for (const char* format : {"pax", "newc"}) {
    SCOPED_TRACE(format);
    fs::remove_all(restore);
    fs::create_directories(restore);
    WriteArchive(
        drive / "VOL0001.TAR",
        {Folder("/"), Folder("/etc"), File("/etc/hosts.conf", "hosts"), File("//srv/data.txt", "data")},
        nullptr, format);
    std::vector<std::string> lines = Listing({"search", "*.*", "/p/s/v=1"});
    ReadListing read = ReadByColumns(lines);
    std::set<std::pair<std::string, std::string>> files(read.files.begin(), read.files.end());
    EXPECT_EQ(files, (std::set<std::pair<std::string, std::string>>{{"HOSTS~1.CON", "\\ETC\\"},
                                                                    {"DATA.TXT", "\\SRV\\"}}));
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& l) { return l.rfind("Absolute names: 4 member(s)", 0) == 0; }),
        1);
    RunResult restored = RunTape({"RESTORE", "\\", "D:\\", "/O/P/S/V=1"});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(testing_support::ReadFile(restore / "etc/hosts.conf"), "hosts");
    EXPECT_EQ(testing_support::ReadFile(restore / "srv/data.txt"), "data");
    // By its DOS path and by its real path, as a catalogue search shows it.
    fs::remove_all(restore / "etc");
    EXPECT_EQ(RunTape({"RESTORE", "\\ETC\\HOSTS~1.CON", "D:\\ETC\\", "/O/P/V=1"}).status, 0);
    EXPECT_EQ(testing_support::ReadFile(restore / "etc/hosts.conf"), "hosts");
    fs::remove_all(restore / "etc");
    EXPECT_EQ(RunTape({"RESTORE", "/etc/hosts.conf", "D:\\ETC\\", "/O/P/V=1"}).status, 0);
    EXPECT_EQ(testing_support::ReadFile(restore / "etc/hosts.conf"), "hosts");
  }
  // A hard link to an absolute name is linked to the file restored for it.
  WriteArchive(drive / "VOL0001.TAR",
               {File("/data/one.txt", "one"), HardLink("/data/two.txt", "/data/one.txt")});
  EXPECT_EQ(RunTape({"RESTORE", "\\", "D:\\", "/O/P/S/V=1"}).status, 0);
  EXPECT_TRUE(fs::equivalent(restore / "data/one.txt", restore / "data/two.txt"));
}

// A member 100,000 folders deep, a few hundred bytes of compressed archive,
// is left out by name, and the other members are listed and restored, in
// an address space of 200 MB.
TEST_F(ArchiveMembersTest, APathDeeperThanTheSystemTakesIsLeftOutInBoundedMemory) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "d/";
  deep += "f.txt";
  const std::vector<ArchiveMember> members = {File(deep, "deep"), File("ok.txt", "ok")};
  WriteArchive(drive / "VOL0001.TGZ", members, "gzip");
  WriteArchive(drive / "VOL0002.TAR", members);
  constexpr rlim_t kLimit = 200u << 20;
  for (const char* volume : {"1", "2"}) {
    SCOPED_TRACE(volume);
    const fs::path out = scratch.path() / "listing";
    Child search{TAPE_BINARY, {"search", "*.*", std::string("/p/s/v=") + volume}};
    search.output = out.string();
    search.addressSpace = kLimit;
    ASSERT_EQ(RunChild(search), 0);
    const std::vector<std::string> lines = ListingLines(testing_support::ReadFile(out));
    EXPECT_EQ(ReadByColumns(lines).files,
              (std::vector<std::pair<std::string, std::string>>{{"OK.TXT", "\\"}}));
    const std::string leftOut =
        "Left out: " + deep.substr(0, 255) + "... (200005 bytes): its path of 200005 bytes";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.rfind(leftOut, 0) == 0; }),
              1);

    fs::remove_all(restore / "ok.txt");
    Child restoring{TAPE_BINARY, {"RESTORE", "\\", "D:\\", std::string("/O/P/S/V=") + volume}};
    restoring.addressSpace = kLimit;
    restoring.errors = (scratch.path() / "errors").string();
    EXPECT_GE(RunChild(restoring), 0) << "the restore ended by a signal";
    // The refusal gives the length of the whole name, not of the part kept.
    EXPECT_NE(testing_support::ReadFile(restoring.errors)
                  .find("refused " + deep.substr(0, 255) + "... (200005 bytes)"),
              std::string::npos);
    EXPECT_EQ(testing_support::ReadFile(restore / "ok.txt"), "ok");
    EXPECT_FALSE(fs::exists(restore / "d"));
  }
}

// A compression that libarchive reads only through an outside program is a
// damaged volume that names it, and no program is started for it.
TEST_F(ArchiveMembersTest, AVolumeThatNeedsAnOutsideProgramIsDamagedAndStartsNone) {
  const std::string lzop = Which("lzop");
  if (lzop.empty()) GTEST_SKIP() << "lzop is not installed";
  WriteArchive(scratch.path() / "plain.tar", {File("INSIDE.TXT", "x")});
  Child compress{lzop, {"-c", (scratch.path() / "plain.tar").string()}};
  compress.output = (drive / "VOL0001.TAR.LZO").string();
  ASSERT_EQ(RunChild(compress), 0);
  // lzop is on PATH: had libarchive's outside filter been enabled, the
  // volume would be read through it.
  ReadListing read = ReadByColumns(Listing({"search", "*.*", "/p/s/v=1"}, 1));
  EXPECT_EQ(read.errorLine,
            "Error: Volume 1 cannot be read: compressed with lzop, which only an outside program reads");

  const std::string strace = Which("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed: only the listing was checked";
  const fs::path trace = scratch.path() / "trace";
  Child traced{
      strace,
      {"-f", "-qq", "-e", "trace=execve", "-o", trace.string(), TAPE_BINARY, "search", "*.*", "/p/s/v=1"}};
  const int status = RunChild(traced);
  const std::string calls = testing_support::ReadFile(trace);
  if (calls.find("execve(") == std::string::npos)
    GTEST_SKIP() << "strace cannot trace here (status " << status << ")";
  std::size_t count = 0;
  for (std::size_t at = calls.find("execve("); at != std::string::npos; at = calls.find("execve(", at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << "only the tape program itself:\n" << calls;
}

}  // namespace
