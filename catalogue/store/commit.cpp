#include "catalogue/store/commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "catalogue/io/file_layer.h"
#include "catalogue/format/list_form.h"
#include "catalogue/format/records.h"
#include "catalogue/store/file_names.h"

namespace catalogue {

namespace {

// The last line of a complete intent record: this text and the number of
// renames above it.
constexpr std::string_view IntentEndText = "end";

void Step(const CommitHook& hook, std::string_view name) {
  if (hook) hook(name);
}

// Closes the file open on `fd` (at `path`) when it goes out of scope.
struct CloseAtEnd {
  const int fd;
  const std::string& path;
  ~CloseAtEnd() { file_layer::Close(fd, path); }
};

// A second name for `from` at `to`: a hard link where the file system has
// them, else a durable copy. Either way `to` then holds `from` byte for byte.
void SecondName(const std::string& from, const std::string& to) {
  RemoveIfPresent(to);
  if (file_layer::Link(from, to) == 0) return;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EXDEV && errno != EMLINK)
    throw FileError("link", from);
  int in = file_layer::Open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) throw FileError("open", from);
  const CloseAtEnd closeIn{in, from};
  ListWriter out(to, ListWriter::Mode::New);
  std::unique_ptr<char[]> buffer(new char[1 << 20]);
  for (;;) {
    ssize_t got = file_layer::Read(in, buffer.get(), 1 << 20, from);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileError("read", from);
    }
    if (got == 0) break;
    out.Raw(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
  }
  out.Close();
}

void WriteIntent(const std::vector<WorkRename>& renames) {
  ListWriter out(IntentFileName, ListWriter::Mode::New);
  for (const WorkRename& r : renames)
    out.Text(r.from).Text(r.to).Number(static_cast<std::int64_t>(r.inode)).Number(r.size).EndLine();
  out.Text(IntentEndText).Number(static_cast<std::int64_t>(renames.size())).EndLine();
  out.Close();
}

// After the commit point: every rename, then the intent goes. A failure
// stops here and leaves the intent for the next recovery; the change is made
// either way, so nothing is reported.
void FinishCommitted(const std::vector<WorkRename>& renames, const CommitHook& hook,
                     const std::vector<std::string_view>& stepNames) {
  try {
    NamesMoving moving;
    for (std::size_t i = 0; i < renames.size(); ++i) {
      if (IsDerivedRename(renames[i])) {
        // A derived file not put in place is rebuilt later; the change's
        // own renames are not held up by it.
        if (file_layer::Rename(renames[i].from, renames[i].to) != 0) continue;
      } else {
        Rename(renames[i].from, renames[i].to);
      }
      Step(hook, i < stepNames.size() ? stepNames[i] : std::string_view(renames[i].to));
    }
    SyncCurrentDirectory();
    if (renames.size() > 1) {
      RemoveIfPresent(IntentFileName);
      SyncCurrentDirectory();
    }
  } catch (const std::exception&) {
    // Recover finishes the change.
  }
}

void Commit(std::vector<WorkRename> renames, const CommitHook& hook,
            const std::vector<std::string_view>& stepNames) {
  for (std::size_t i = 0; i < renames.size();) {
    WorkRename& r = renames[i];
    struct stat st {};
    const bool found = file_layer::LStat(r.from, st) == 0;
    if (!found || !S_ISREG(st.st_mode)) {
      if (IsDerivedRename(r)) {
        // Left out: the change goes on without it.
        renames.erase(renames.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      if (found) errno = ENOENT;
      throw FileError("find", r.from);
    }
    r.inode = st.st_ino;
    r.size = st.st_size;
    ++i;
  }
  if (renames.size() > 1) {
    try {
      // Every work file and its folder entry are durable before the intent
      // that names them: after a power cut a committed change finds all of
      // them, or the renames already made.
      SyncCurrentDirectory();
      WriteIntent(renames);
      SyncCurrentDirectory();
    } catch (const std::exception&) {
      // Not committed unless the intent cannot be taken back; then it is,
      // and the change goes on.
      if (file_layer::Unlink(IntentFileName) == 0 || errno == ENOENT) throw;
    }
    FinishCommitted(renames, hook, stepNames);
    return;
  }
  // One rename is its own commit point.
  NamesMoving moving;
  Rename(renames[0].from, renames[0].to);
  Step(hook, stepNames.empty() ? std::string_view(renames[0].to) : stepNames[0]);
  try {
    SyncCurrentDirectory();
  } catch (const std::exception&) {
    // The rename is done; a later sync of the folder makes it durable.
  }
}

int& WriterLockFile() {
  static int fd = -1;
  return fd;
}

struct NamesLockState {
  int depth = 0;
  int fd = -1;
  bool own = false;  // opened here, not the writer lock's
};

NamesLockState& NamesLock() {
  static NamesLockState state;
  return state;
}

}  // namespace

bool LockFirstByte(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  while (::fcntl(fd, F_OFD_SETLKW, &lock) != 0)
    if (errno != EINTR) return false;
  return true;
}

void UseWriterLockFile(int fd) { WriterLockFile() = fd; }

int OpenRegularFile(const std::string& path, std::int64_t& size) {
  const int fd = file_layer::Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP) return -1;
    throw FileError("open", path);
  }
  struct stat st {};
  if (file_layer::FStat(fd, st, path) != 0) {
    // A file that is there but cannot be examined is not taken for none:
    // an intent record read as missing would leave its change half made.
    const int error = errno;
    file_layer::Close(fd, path);
    errno = error;
    throw FileError("examine", path);
  }
  if (!S_ISREG(st.st_mode)) {
    file_layer::Close(fd, path);
    return -1;
  }
  size = st.st_size;
  return fd;
}

NamesMoving::NamesMoving() {
  NamesLockState& state = NamesLock();
  if (state.depth++ > 0) return;
  state.own = WriterLockFile() < 0;
  state.fd = state.own ? file_layer::Open(LockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644)
                       : WriterLockFile();
  if (state.fd >= 0 && !LockFirstByte(state.fd, F_WRLCK) && state.own) {
    file_layer::Close(state.fd, LockFileName);
    state.fd = -1;
  }
}

NamesMoving::~NamesMoving() {
  NamesLockState& state = NamesLock();
  if (--state.depth > 0 || state.fd < 0) return;
  if (state.own)
    file_layer::Close(state.fd, LockFileName);  // which lets the lock go
  else
    LockFirstByte(state.fd, F_UNLCK);
  state.fd = -1;
}

std::vector<WorkRename> RenamesToMake(const std::vector<WorkRename>& renames) {
  std::vector<WorkRename> left;
  for (const WorkRename& r : renames) {
    struct stat from {}, to {};
    const bool haveFrom = file_layer::LStat(r.from, from) == 0;
    if (!haveFrom && errno != ENOENT) throw FileError("examine", r.from);
    if (r.size < 0) {
      // An intent record without the files' identities: a work file that
      // is gone was renamed.
      if (haveFrom) left.push_back(r);
      continue;
    }
    if (haveFrom && S_ISREG(from.st_mode) && from.st_ino == r.inode && from.st_size == r.size) {
      left.push_back(r);
      continue;
    }
    const bool haveTo = file_layer::LStat(r.to, to) == 0;
    if (!haveFrom && haveTo && to.st_ino == r.inode) continue;
    errno = ESTALE;
    throw FileError("finish the change named in", IntentFileName);
  }
  return left;
}

void SyncCurrentDirectory() {
  int fd = file_layer::Open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw FileError("open", "the current directory");
  int result = file_layer::Sync(fd, ".");
  int error = errno;
  file_layer::Close(fd, ".");
  errno = error;
  if (result != 0) throw FileError("sync", "the current directory");
}

void Rename(const std::string& from, const std::string& to) {
  if (file_layer::Rename(from, to) != 0) throw FileError("rename " + from + " to", to);
}

bool FileExists(const std::string& path) {
  if (file_layer::Stat(path) == 0) return true;
  if (errno == ENOENT) return false;
  throw FileError("examine", path);
}

void RemoveIfPresent(const std::string& path) {
  if (file_layer::Unlink(path) != 0 && errno != ENOENT) throw FileError("remove", path);
}

void CommitRenames(const std::vector<WorkRename>& renames, const CommitHook& hook) {
  if (renames.empty()) return;
  Commit(renames, hook, {});
}

void CommitKeyFile(const CommitHook& hook) {
  Commit({{KeyWorkFileName, KeyFileName}}, hook, {"key file replaced"});
}

// The renames, in order, and what a reader that opens the files between them
// sees (K0/D0 the live pair before, K1/D1 the rebuilt pair):
//   1. dat.tmp over spooldb.dat: K0/D1. The data file goes first: a deleted
//      volume then shows as a volume without files, where the opposite order
//      would show data records whose key record is gone.
//   2. key.tmp over spooldb.key: K1/D1, the new catalogue.
//   (2a. lfn.tmp over spooldb.lfn, when the change has real names: until
//       then the old real names of the removed volumes are there, and are
//       passed over since their KeyIds have no key record.)
//   3. kbk.tmp over spooldb.kbk, 4. dbk.tmp over spooldb.dbk: the backups
//      become K0/D0, which kbk.tmp and dbk.tmp name since before the commit.
// No live file is missing at any point, no live file shares its bytes with a
// backup (appending to the live data file cannot change a backup), and after
// recovery the backups are always a pair from one moment.
namespace {

// The former backups, held open across the renames that replace them: the
// file system then frees their space (a former data backup is as large as
// the catalogue) when they are closed, which a thread of its own does after
// the commit, instead of inside the rename that the change waits for. Their
// closes bypass the file layer: the files have no names by then, and the
// thread may outlive whoever set the fault hook.
class FormerBackups {
 public:
  FormerBackups() {
    for (const char* name : {KeyBackupFileName, DataBackupFileName}) {
      int fd = file_layer::Open(name, O_RDONLY | O_CLOEXEC);
      if (fd >= 0) fds_.push_back(fd);  // else it is freed in the rename
    }
  }
  ~FormerBackups() {
    for (int fd : fds_) ::close(fd);
  }
  FormerBackups(const FormerBackups&) = delete;
  FormerBackups& operator=(const FormerBackups&) = delete;

  void ReleaseLater() {
    try {
      std::thread([fds = fds_] {
        for (int fd : fds) ::close(fd);
      }).detach();
      fds_.clear();
    } catch (const std::system_error&) {
      // No thread to be had: they are closed here.
    }
  }

 private:
  std::vector<int> fds_;
};

// The catalogue as a writer's run found it before its first change.
struct RunStart {
  bool running = false;
  // The live files when the writer lock was let go within the run.
  ino_t leftKey = 0, leftData = 0;
  off_t leftDataSize = -1;
  bool taken = false;        // the first change has been noted
  bool backupsMade = false;  // a commit of this run has made the backups
  std::string key;           // the key file's bytes
  ino_t keyInode = 0;
  ino_t dataInode = 0;
  off_t dataSize = 0;
};

RunStart& Run() {
  static RunStart run;
  return run;
}

// A work file at `to` holding the first `size` bytes of the file at `from`,
// made durable.
void CopyOfStart(const std::string& from, off_t size, const std::string& to) {
  const int in = file_layer::Open(from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) throw FileError("open", from);
  const CloseAtEnd closeIn{in, from};
  ListWriter out(to, ListWriter::Mode::New);
  out.Flush();
  file_layer::CopyPipe pipe;
  for (off_t done = 0; done < size;) {
    const ssize_t got =
        file_layer::CopyRange(in, done, out.fd(), static_cast<std::size_t>(size - done), from, &pipe);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;
      throw FileError("copy", from);
    }
    done += got;
  }
  out.Close();
}

// The backups' work files: the live files as they are, or, in a run that
// changed the catalogue before, the catalogue as the run found it.
void MakeBackupWorkFiles() {
  const RunStart& run = Run();
  struct stat key {}, data {};
  const bool started = run.running && run.taken;
  if (!started || (file_layer::LStat(KeyFileName, key) == 0 && key.st_ino == run.keyInode)) {
    SecondName(KeyFileName, KeyBackupWorkFileName);
  } else {
    ListWriter out(KeyBackupWorkFileName, ListWriter::Mode::New);
    out.Raw(run.key);
    out.Close();
  }
  const bool sameData = file_layer::LStat(DataFileName, data) == 0 && data.st_ino == run.dataInode;
  if (!started || !sameData || data.st_size == run.dataSize)
    SecondName(DataFileName, DataBackupWorkFileName);
  else
    // Appended to since: its bytes from before the run.
    CopyOfStart(DataFileName, run.dataSize, DataBackupWorkFileName);
}

}  // namespace

void BeginRun() {
  Run() = RunStart{};
  Run().running = true;
}

void EndRun() { Run() = RunStart{}; }

void PauseRun() {
  RunStart& run = Run();
  struct stat key {}, data {};
  if (!run.running || file_layer::LStat(KeyFileName, key) != 0 || file_layer::LStat(DataFileName, data) != 0) {
    run.leftDataSize = -1;
    return;
  }
  run.leftKey = key.st_ino;
  run.leftData = data.st_ino;
  run.leftDataSize = data.st_size;
}

void ResumeRun() {
  RunStart& run = Run();
  if (!run.running || run.leftDataSize < 0) return;
  struct stat key {}, data {};
  const bool same = file_layer::LStat(KeyFileName, key) == 0 && file_layer::LStat(DataFileName, data) == 0 &&
                    key.st_ino == run.leftKey && data.st_ino == run.leftData &&
                    data.st_size == run.leftDataSize;
  // Another writer changed the catalogue meanwhile: the run starts anew
  // from what that one left.
  if (!same) BeginRun();
  run.leftDataSize = -1;
}

void NoteChange() {
  RunStart& run = Run();
  if (!run.running || run.taken) return;
  struct stat key {}, data {};
  if (file_layer::LStat(KeyFileName, key) != 0) throw FileError("examine", KeyFileName);
  if (file_layer::LStat(DataFileName, data) != 0) throw FileError("examine", DataFileName);
  std::string bytes;
  {
    LineReader lines(KeyFileName);
    std::string_view line;
    while (lines.Next(line)) bytes += lines.raw();
  }
  run.key = std::move(bytes);
  run.keyInode = key.st_ino;
  run.dataInode = data.st_ino;
  run.dataSize = data.st_size;
  run.taken = true;
}

bool IsDerivedRename(const WorkRename& r) { return r.to == NameIndexManifestFileName; }

void CommitWithBackup(const CommitHook& hook, bool realNames, bool nameIndex) {
  NoteChange();
  const bool keepBackups = Run().running && Run().backupsMade;
  std::optional<FormerBackups> former;
  if (!keepBackups) {
    former.emplace();
    MakeBackupWorkFiles();
    Step(hook, "backup names made");
  }
  std::vector<WorkRename> renames{{DataWorkFileName, DataFileName}, {KeyWorkFileName, KeyFileName}};
  std::vector<std::string_view> steps{"data file replaced", "key file replaced"};
  if (realNames) {
    renames.push_back({RealNamesWorkFileName, RealNamesFileName});
    steps.push_back("real names replaced");
  }
  if (!keepBackups) {
    renames.push_back({KeyBackupWorkFileName, KeyBackupFileName});
    renames.push_back({DataBackupWorkFileName, DataBackupFileName});
    steps.push_back("key backup replaced");
    steps.push_back("data backup replaced");
  }
  if (nameIndex) {
    renames.push_back({NameIndexManifestWorkFileName, NameIndexManifestFileName});
    steps.push_back("name index replaced");
  }
  Commit(renames, hook, steps);
  if (Run().running) Run().backupsMade = true;
  if (former) former->ReleaseLater();
}

std::vector<WorkRename> ReadIntent(const std::string& path) {
  std::vector<WorkRename> renames;
  // Anything but a file of its own at that name (a link, a FIFO another
  // user put there) is no intent record, and is never waited on.
  std::int64_t size = 0;
  const int fd = OpenRegularFile(path, size);
  if (fd < 0) return renames;
  LineReader lines(fd, static_cast<std::uint64_t>(size), path, 4096);
  file_layer::Close(fd, path);
  std::string_view text;
  // A line cut short by a stop while the record was written makes it
  // incomplete; a file that cannot be read is an error (FileError).
  while (lines.Next(text)) {
    const bool ended = !lines.raw().empty() && lines.raw().back() == '\n';
    ListLine line(text);
    std::string first, second;
    std::int64_t inode = 0, size = -1;
    try {
      first = line.ReadText();
      if (first == IntentEndText) {
        const bool complete =
            ended && line.ReadNumber() == static_cast<std::int64_t>(renames.size()) && line.AtEnd();
        if (complete && lines.AtEnd()) return renames;
        return {};
      }
      second = line.ReadText();
      if (!line.AtEnd()) {
        inode = line.ReadNumber();
        size = line.ReadNumber();
        if (inode < 0 || size < 0) return {};
      }
    } catch (const MissingField&) {
      return {};
    } catch (const BadNumber&) {
      return {};
    }
    if (first.empty() || second.empty() || !line.AtEnd()) return {};
    renames.push_back({std::move(first), std::move(second), static_cast<std::uint64_t>(inode), size});
  }
  return {};
}

}  // namespace catalogue
