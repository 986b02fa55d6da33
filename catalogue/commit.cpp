#include "catalogue/commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "catalogue/list_form.h"
#include "catalogue/records.h"

namespace catalogue {

namespace {

void Step(const CommitHook& hook, std::string_view name) {
  if (hook) hook(name);
}

// A second name for `from` at `to`: a hard link where the file system has
// them, else a durable copy. Either way `to` then holds `from` byte for byte.
void SecondName(const std::string& from, const std::string& to) {
  RemoveIfPresent(to);
  if (::link(from.c_str(), to.c_str()) == 0) return;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EXDEV && errno != EMLINK)
    throw FileError("link", from);
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw FileError("open", from);
  std::unique_ptr<int, void (*)(int*)> closeIn(&in, [](int* fd) { ::close(*fd); });
  ListWriter out(to, ListWriter::Mode::Create);
  std::unique_ptr<char[]> buffer(new char[1 << 20]);
  for (;;) {
    ssize_t got = ::read(in, buffer.get(), 1 << 20);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileError("read", from);
    }
    if (got == 0) break;
    out.Raw(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
  }
  out.Close();
}

}  // namespace

void SyncCurrentDirectory() {
  int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw FileError("open", "the current directory");
  int result = ::fsync(fd);
  ::close(fd);
  if (result != 0) throw FileError("sync", "the current directory");
}

void Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw FileError("rename " + from + " to", to);
}

void RemoveIfPresent(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw FileError("remove", path);
}

void CommitKeyFile(const CommitHook& hook) {
  Rename(KeyWorkFileName, KeyFileName);
  Step(hook, "key file replaced");
  SyncCurrentDirectory();
}

// The order of the steps, and what a run that stops after each of them
// leaves (K0/D0 the live pair before, K1/D1 the rebuilt pair in key.tmp and
// dat.tmp, both already synced by their writers):
//
//   1. kbk.tmp and dbk.tmp become second names of K0 and D0.
//      live K0/D0, unchanged.
//   2. dat.tmp is renamed over spooldb.dat.
//      live K0/D1: every data record still has its key record; the deleted
//      volumes show as volumes without files, and deleting them again
//      finishes the job. K0/D0 stand in spooldb.key/dbk.tmp, K1/D1 in
//      key.tmp/spooldb.dat. The data file goes first because the opposite
//      order would leave data records whose key record is gone.
//   3. key.tmp is renamed over spooldb.key.
//      live K1/D1, the new catalogue. K0/D0 stand in kbk.tmp/dbk.tmp.
//   4. kbk.tmp is renamed over spooldb.kbk, 5. dbk.tmp over spooldb.dbk.
//      live K1/D1; the backups become K0/D0 (until step 5 the old data
//      backup is still there and D0 stands in dbk.tmp).
//   6. The directory is synced.
//
// No live file is missing at any point, no live file ever shares its bytes
// with a backup (appending to the live data file cannot change a backup), and
// both the old and the new pair exist complete on disk until the end.
void CommitWithBackup(const CommitHook& hook) {
  SecondName(KeyFileName, KeyBackupWorkFileName);
  SecondName(DataFileName, DataBackupWorkFileName);
  SyncCurrentDirectory();
  Step(hook, "backup names made");
  Rename(DataWorkFileName, DataFileName);
  Step(hook, "data file replaced");
  Rename(KeyWorkFileName, KeyFileName);
  Step(hook, "key file replaced");
  Rename(KeyBackupWorkFileName, KeyBackupFileName);
  Step(hook, "key backup replaced");
  Rename(DataBackupWorkFileName, DataBackupFileName);
  Step(hook, "data backup replaced");
  SyncCurrentDirectory();
}

}  // namespace catalogue
