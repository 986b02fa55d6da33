// rk_find on a catalogue it may only read: a folder and files without write
// permission (another user's), and a read-only bind mount. It reads the
// catalogue as committed, an append under way included, and writes nothing,
// not even a lock file. Run as root, the permission case drops to the user
// nobody in a child process (root's writes are not stopped by permission
// bits); the mount is made in a mount namespace of its own, and the test is
// skipped where none can be made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "rk_find/find.h"
#include "tests/support/listing_fixture.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::DataHeader;
using testing_support::DataLine;
using testing_support::KeyHeader;
using testing_support::KeyLine;
using testing_support::WriteFile;

// A catalogue in `folder` with an append under way: its mark, and records
// of the next KeyId after the committed bytes, the last one cut short.
void WriteCatalogue(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const std::string committed = DataHeader + DataLine("0001", "\\DOCS\\", "NOTES.TXT");
  WriteFile(folder / "spooldb.key", KeyHeader(48, 48, 48, 49) + KeyLine("0001", "T1", "1", "12-01-1995", "09:15:02"));
  WriteFile(folder / "spooldb.dat", committed + DataLine("0002", "\\DOCS\\", "NEW.TXT") + "\"0002\",\"\\DO");
  struct stat st {};
  ASSERT_EQ(::stat((folder / "spooldb.dat").c_str(), &st), 0);
  WriteFile(folder / "spooldb.apd", "\"0002\"," + std::to_string(committed.size()) + "," +
                                        std::to_string(st.st_ino) + ",-1,0,\"end\"\r\n");
  WriteFile(folder / "key.tmp", KeyHeader(48, 48, 48, 50));
}

std::map<std::string, std::string> Files(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files[entry.path().filename().string()] = testing_support::ReadFile(entry.path());
  return files;
}

// rk_find over `folder` in a child process that first runs `enter` (false
// when it cannot: the child ends with 77); the exit status is rk_find's,
// and what it wrote is in `out`.
int FindIn(const std::string& folder, const std::function<bool()>& enter, std::string& out) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return -1;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    if (!enter()) _exit(77);
    std::ostringstream o, e;
    const int status = rk_find::Run({"-C", folder, "*.TXT"}, o, e, std::nullopt);
    const std::string text = o.str() + e.str();
    if (::write(pipeEnds[1], text.data(), text.size()) < 0) _exit(76);
    _exit(status);
  }
  ::close(pipeEnds[1]);
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, got);
  ::close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string Notes = "T1\t1\t12-01-1995\t09:15:02\t\\DOCS\\NOTES.TXT\n";

TEST(ReadOnlyCatalogue, AFolderTheUserMayOnlyReadIsReadAsCommitted) {
  testing_support::ScratchDir scratch;
  const std::filesystem::path folder = scratch.path() / "theirs";
  WriteCatalogue(folder);
  for (const auto& entry : std::filesystem::directory_iterator(folder)) ::chmod(entry.path().c_str(), 0444);
  ::chmod(folder.c_str(), 0555);
  ::chmod(scratch.path().c_str(), 0755);
  const auto before = Files(folder);
  std::string out;
  const int status = FindIn(folder, [] {
    // Root is not held back by permission bits: the run is made as nobody.
    return ::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0);
  }, out);
  ::chmod(folder.c_str(), 0755);
  ASSERT_NE(status, 77) << "cannot become the user nobody";
  EXPECT_EQ(status, rk_find::Found) << out;
  EXPECT_EQ(out, Notes);
  EXPECT_EQ(Files(folder), before);
}

TEST(ReadOnlyCatalogue, AReadOnlyBindMountIsReadAsCommitted) {
  testing_support::ScratchDir scratch;
  const std::filesystem::path folder = scratch.path() / "catalogue", mounted = scratch.path() / "ro";
  WriteCatalogue(folder);
  std::filesystem::create_directory(mounted);
  const auto before = Files(folder);
  std::string out;
  const int status = FindIn(mounted, [&] {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    if (uid != 0) {
      // Oneself as root of the new user namespace, to be let mount.
      WriteFile("/proc/self/setgroups", "deny");
      WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
      WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(folder.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, mounted.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0 &&
           ::access((mounted / "spooldb.key").c_str(), W_OK) != 0 && errno == EROFS;
  }, out);
  if (status == 77) GTEST_SKIP() << "no read-only bind mount can be made here (no mount namespace allowed)";
  EXPECT_EQ(status, rk_find::Found) << out;
  EXPECT_EQ(out, Notes);
  EXPECT_EQ(Files(folder), before);
}

}  // namespace
