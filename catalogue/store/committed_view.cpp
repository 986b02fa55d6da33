#include "catalogue/store/committed_view.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "catalogue/store/append_mark.h"
#include "catalogue/store/commit.h"
#include "catalogue/io/file_layer.h"
#include "catalogue/format/list_form.h"
#include "catalogue/format/records.h"
#include "catalogue/store/file_names.h"

namespace catalogue {

CommittedFile::~CommittedFile() {
  if (fd_ >= 0) file_layer::Close(fd_, name_);
}

std::unique_ptr<CommittedFile> CommittedFile::OpenWhole(const std::string& path) {
  auto file = std::make_unique<CommittedFile>();
  file->name_ = path;
  file->fd_ = file_layer::Open(path, O_RDONLY | O_CLOEXEC);
  if (file->fd_ < 0) throw FileError("open", path);
  if (file_layer::FStat(file->fd_, file->status_, path) != 0) throw FileError("read", path);
  file->length_ = static_cast<std::uint64_t>(file->status_.st_size);
  return file;
}

namespace {

// The KeyId of the counter in the key header of the file open on `fd`;
// empty when the header cannot be read (the reader then reports it).
std::string CounterKeyId(int fd, std::uint64_t length) {
  try {
    LineReader lines(fd, length, KeyFileName, 4096);
    ListLine line(lines.Line());
    line.ReadText();
    KeyCounter counter{};
    for (std::int64_t& digit : counter) digit = line.ReadNumber();
    return KeyIdOf(counter);
  } catch (const platform::RuntimeError&) {
    return {};
  }
}

}  // namespace

std::shared_ptr<const CommittedView> CommittedView::Open() {
  for (int attempt = 0;; ++attempt) {
    auto view = std::make_shared<CommittedView>();
    const int lock = file_layer::Open(LockFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const bool noLockFile = lock < 0 && errno == ENOENT;
    if (lock >= 0) LockFirstByte(lock, F_RDLCK);
    try {
      // A committed change whose renames are not all made: the files still
      // to be renamed are read under their work names.
      std::map<std::string, std::string> pending;
      // (A derived file's rename, the name index's, is no part of what a
      // reader opens: the index is checked against the data file opened.)
      if (FileExists(IntentFileName)) {
        std::vector<WorkRename> renames = ReadIntent(IntentFileName);
        std::erase_if(renames, IsDerivedRename);
        for (const WorkRename& r : RenamesToMake(renames)) pending[r.to] = r.from;
      }
      auto open = [&](CommittedFile& file, const char* name, bool optional) {
        file.name_ = name;
        const auto it = pending.find(name);
        const std::string& path = it == pending.end() ? file.name_ : it->second;
        // Never waiting on a FIFO put in a file's place.
        file.fd_ = file_layer::Open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (file.fd_ < 0) {
          if (optional && errno == ENOENT) return;
          throw FileError("open", name);
        }
        if (file_layer::FStat(file.fd_, file.status_, name) != 0) throw FileError("read", name);
        if (!S_ISREG(file.status_.st_mode)) {
          errno = EINVAL;
          throw FileError("read", name);
        }
        file.length_ = static_cast<std::uint64_t>(file.status_.st_size);
      };
      open(view->key_, KeyFileName, false);
      open(view->data_, DataFileName, false);
      open(view->names_, RealNamesFileName, true);
      // An append under way: its records are not yet part of the catalogue.
      if (const std::optional<AppendMark> mark = ReadAppendMark();
          mark && !AppendCommitted(*mark, CounterKeyId(view->key_.fd_, view->key_.length_))) {
        auto limit = [](CommittedFile& file, std::int64_t size, std::uint64_t inode) {
          if (!file.present() || file.status_.st_ino != inode) return;
          const std::uint64_t committed = static_cast<std::uint64_t>(size);
          if (file.length_ > committed) {
            file.length_ = committed;
            file.whole_ = false;
          }
        };
        limit(view->data_, mark->dataSize, mark->dataInode);
        if (mark->namesSize < 0 && view->names_.present()) {
          file_layer::Close(view->names_.fd_, view->names_.name_);
          view->names_.fd_ = -1;
        } else {
          limit(view->names_, mark->namesSize, mark->namesInode);
        }
      }
    } catch (...) {
      if (lock >= 0) file_layer::Close(lock, LockFileName);
      throw;
    }
    if (lock >= 0) {
      file_layer::Close(lock, LockFileName);  // which lets the shared lock go
      return view;
    }
    // No lock file to be had (or one that is not a file of its own, which
    // no writer uses either): nobody changed names while the files were
    // opened, unless a writer made the lock file meanwhile.
    if (!noLockFile || attempt > 0 || ::access(LockFileName, F_OK) != 0) return view;
  }
}

const CommittedFile* CommittedView::Find(const std::string& name) const {
  for (const CommittedFile* file : {&key_, &data_, &names_})
    if (file->name_ == name) return file->present() ? file : nullptr;
  return nullptr;
}

}  // namespace catalogue
