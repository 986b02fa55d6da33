#include "catalogue/store/recovery.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "catalogue/store/append_mark.h"
#include "catalogue/store/commit.h"
#include "catalogue/io/file_layer.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/line_proof.h"
#include "catalogue/format/list_form.h"
#include "catalogue/format/records.h"

namespace catalogue {

namespace {

// The records an append leaves at the end of spooldb.dat when the program
// is ended without unwinding (a signal, a power loss) carry the KeyId that
// the key file never received, which is the KeyId the next volume is
// handed. They are cut off: from the end of the file, every line that
// begins with that KeyId in quotes, and a last line cut short inside such a
// beginning. Line 1 is never touched. Only the lines at the end are read.
class TailCutter {
 public:
  TailCutter(std::string path, const std::string& keyId)
      : path_(std::move(path)), mark_("\"" + keyId + "\",") {
    fd_ = file_layer::Open(path_, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) throw FileError("open", path_);
  }
  ~TailCutter() { file_layer::Close(fd_, path_); }

  // True when something was cut. `unkeyed` confirms that no key record has
  // the KeyId, which a key file whose counter was set back would break; it
  // is asked only when there is something to cut.
  bool Cut(const std::function<bool()>& unkeyed) {
    struct stat info;
    if (file_layer::FStat(fd_, info, path_) != 0) throw FileError("examine", path_);
    std::int64_t end = info.st_size;
    std::int64_t size = end;
    while (end > 0) {
      std::int64_t start = LineStart(end);
      if (start == 0 || !Orphan(start, end)) break;
      end = start;
    }
    if (end == size || !unkeyed()) return false;
    if (file_layer::Truncate(fd_, end, path_) != 0 || file_layer::Sync(fd_, path_) != 0)
      throw FileError("cut back", path_);
    return true;
  }

 private:
  static constexpr std::int64_t Window = 1 << 16;

  char Byte(std::int64_t at) {
    if (at < windowStart_ || at >= windowStart_ + static_cast<std::int64_t>(window_.size())) {
      windowStart_ = std::max<std::int64_t>(0, at + 1 - Window);
      window_.resize(static_cast<std::size_t>(at + 1 - windowStart_));
      if (file_layer::PReadFull(fd_, window_.data(), window_.size(), windowStart_, path_) !=
          static_cast<ssize_t>(window_.size()))
        throw FileError("read", path_);
    }
    return window_[static_cast<std::size_t>(at - windowStart_)];
  }

  // Where the line that ends at `end` (its line end included) begins.
  std::int64_t LineStart(std::int64_t end) {
    std::int64_t at = end;
    if (Byte(at - 1) == '\n') --at;
    while (at > 0 && Byte(at - 1) != '\n') --at;
    return at;
  }

  bool Orphan(std::int64_t start, std::int64_t end) {
    bool complete = Byte(end - 1) == '\n';
    std::int64_t length = end - start;
    std::int64_t compare = std::min<std::int64_t>(length, static_cast<std::int64_t>(mark_.size()));
    if (complete && compare < static_cast<std::int64_t>(mark_.size())) return false;
    for (std::int64_t i = 0; i < compare; ++i)
      if (Byte(start + i) != mark_[static_cast<std::size_t>(i)]) return false;
    return true;
  }

  std::string path_;
  std::string mark_;
  int fd_ = -1;
  std::string window_;
  std::int64_t windowStart_ = 0;
};

bool IsWorkFile(const std::string& name) {
  for (const char* work : WorkFileNames)
    if (name == work) return true;
  return false;
}

bool IsNameIndexFile(const std::string& name) {
  for (const char* file :
       {NameIndexFileName, NameIndexManifestFileName, NameIndexWorkFileName, NameIndexManifestWorkFileName})
    if (name == file) return true;
  return false;
}

bool IsLiveOrBackupFile(const std::string& name) {
  for (const char* file :
       {KeyFileName, DataFileName, KeyBackupFileName, DataBackupFileName, RealNamesFileName,
        NameIndexManifestFileName})
    if (name == file) return true;
  return false;
}

// The committed change of the intent record, put in place; false when the
// record is incomplete (never committed) and has only been removed. A record
// naming anything but work files over catalogue files is not acted on.
bool FinishIntent() {
  std::vector<WorkRename> renames = ReadIntent(IntentFileName);
  if (std::any_of(renames.begin(), renames.end(),
                  [](const WorkRename& r) { return !IsWorkFile(r.from) || !IsLiveOrBackupFile(r.to); }))
    renames.clear();
  // Each rename is told made or not from the files themselves; one that
  // cannot be told stops recovery here, before anything is renamed. A
  // derived file's (the name index's manifest) is passed over instead: it
  // is rebuilt.
  std::vector<WorkRename> own, derived;
  for (const WorkRename& r : renames) (IsDerivedRename(r) ? derived : own).push_back(r);
  std::vector<WorkRename> left = RenamesToMake(own);
  for (const WorkRename& r : derived) {
    try {
      for (const WorkRename& d : RenamesToMake({r})) left.push_back(d);
    } catch (const FileError&) {
    }
  }
  NamesMoving moving;
  for (const WorkRename& r : left) {
    if (!IsDerivedRename(r))
      Rename(r.from, r.to);
    else
      file_layer::Rename(r.from, r.to);
  }
  if (!left.empty()) SyncCurrentDirectory();
  RemoveIfPresent(IntentFileName);
  SyncCurrentDirectory();
  return !renames.empty();
}

// The KeyId of the key header's counter (the last one handed out), and the
// one the next appended volume will get; nothing when the key file cannot be
// read (the main program reports that).
std::optional<std::pair<std::string, std::string>> CounterKeyIds() {
  try {
    LineReader lines(KeyFileName, 4096);
    ListLine line(lines.Line());
    line.ReadText();
    KeyCounter counter{};
    for (std::int64_t& digit : counter) digit = line.ReadNumber();
    return std::make_pair(KeyIdOf(counter), KeyIdOf(NextKeyCounter(counter)));
  } catch (const platform::RuntimeError&) {
    return std::nullopt;
  }
}

// The lock file, never through a link (a link planted there would make the
// lock's creation write somewhere else).
int OpenLockFile() {
  int fd = file_layer::Open(LockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 && (errno == EACCES || errno == EROFS))
    fd = file_layer::Open(LockFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  return fd;
}

}  // namespace

RecoveryReport RecoverUnlocked() {
  RecoveryReport report;
  if (FileExists(IntentFileName)) report.finishedChange = FinishIntent();
  const std::optional<std::pair<std::string, std::string>> counter = CounterKeyIds();
  // An append in place: committed once the key file holds its KeyId, else
  // cut back to the sizes it started from, whatever its tail holds.
  if (std::optional<AppendMark> mark = ReadAppendMark()) {
    if (counter && AppendCommitted(*mark, counter->first)) {
      RemoveAppendMark();
    } else {
      struct stat st {};
      report.cutTail = file_layer::LStat(DataFileName, st) == 0 && st.st_size > mark->dataSize;
      UndoAppend(*mark);
    }
  } else if (FileExists(AppendMarkFileName)) {
    // Never made durable whole: nothing was appended after it.
    RemoveAppendMark();
  }
  // Proofs a stop left half written under their temporary names.
  RemoveProofWorkFiles({DataFileName, RealNamesFileName});
  for (const char* work : WorkFileNames) {
    if (file_layer::Unlink(work) == 0) {
      report.removedWork = true;
    } else if (errno != ENOENT && !IsNameIndexFile(work)) {
      // (One of the name index's that stays is made new by its next
      // writer, and read by nobody.)
      throw FileError("remove", work);
    }
  }
  if (counter) {
    const std::string* keyId = &counter->second;
    auto unkeyed = [&] {
      KeyReader keys(KeyFileName);
      KeyRecord record;
      while (keys.Next(record))
        if (record.keyId == *keyId) return false;
      return true;
    };
    // The real names of the volume go with its data records.
    for (const char* file : {DataFileName, RealNamesFileName})
      if (FileExists(file) && TailCutter(file, *keyId).Cut(unkeyed)) report.cutTail = true;
  }
  return report;
}

RecoveryReport Recover(const WriterLock& lock) {
  if (!lock.held()) throw platform::RuntimeError("recovery without the writer lock");
  return RecoverUnlocked();
}

RecoveryReport Recover() {
  int fd = OpenLockFile();
  if (fd < 0) {
    // A folder where no lock file can be made cannot be changed either.
    RecoveryReport report;
    report.skipped = true;
    return report;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    file_layer::Close(fd, LockFileName);
    RecoveryReport report;
    report.skipped = true;
    return report;
  }
  UseWriterLockFile(fd);
  try {
    RecoveryReport report = RecoverUnlocked();
    UseWriterLockFile(-1);
    file_layer::Close(fd, LockFileName);
    return report;
  } catch (...) {
    UseWriterLockFile(-1);
    file_layer::Close(fd, LockFileName);
    throw;
  }
}

WriterLock::~WriterLock() { Release(); }

void WriterLock::Release() {
  if (fd_ < 0) return;
  PauseRun();
  UseWriterLockFile(-1);
  file_layer::Close(fd_, LockFileName);
  fd_ = -1;
}

bool WriterLock::TryAcquire() {
  if (fd_ >= 0) return true;
  int fd = OpenLockFile();
  if (fd < 0) throw FileError("open", LockFileName);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    file_layer::Close(fd, LockFileName);
    if (error == EWOULDBLOCK || error == EINTR) return false;
    errno = error;
    throw FileError("lock", LockFileName);
  }
  fd_ = fd;
  UseWriterLockFile(fd_);
  ResumeRun();
  return true;
}

bool WriterLock::AcquireWithin(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (TryAcquire()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace catalogue
