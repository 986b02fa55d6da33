#include "catalogue/append.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace catalogue {

namespace {

void BuildKeyWorkFile(const KeyRecord& newRecord, KeyCounter& counter) {
  KeyReader in(KeyFileName);
  KeyHeader header = in.Header();
  counter = NextKeyCounter(header.counter);
  KeyRecord record = newRecord;
  record.keyId = KeyIdOf(counter);
  CheckWritableText(record.keyId);

  ListWriter out(KeyWorkFileName, ListWriter::Mode::Create);
  out.Text(header.idText);
  for (std::int64_t digit : counter) out.Number(digit);
  out.EndLine();
  KeyRecord kept;
  while (in.Next(kept)) WriteKeyRecord(out, kept);
  WriteKeyRecord(out, record);
  out.Close();
}

// The records a volume leaves at the end of spooldb.dat when the program is
// ended without unwinding (a signal, a power loss) carry the KeyId that the
// key file never received, which is the KeyId the next volume is handed. Left
// there they would become part of that volume. They are cut off here: from
// the end of the file, every line that begins with that KeyId in quotes, and
// a last line cut short inside such a beginning. Line 1 is never touched.
class TailCutter {
 public:
  explicit TailCutter(const std::string& keyId) : mark_("\"" + keyId + "\",") {
    fd_ = ::open(DataFileName, O_RDWR | O_CLOEXEC);
    if (fd_ < 0) throw FileError("open", DataFileName);
  }
  ~TailCutter() { ::close(fd_); }

  void Cut() {
    struct stat info;
    if (::fstat(fd_, &info) != 0) throw FileError("examine", DataFileName);
    std::int64_t end = info.st_size;
    std::int64_t size = end;
    while (end > 0) {
      std::int64_t start = LineStart(end);
      if (start == 0 || !Orphan(start, end)) break;
      end = start;
    }
    if (end == size) return;
    if (::ftruncate(fd_, end) != 0 || ::fsync(fd_) != 0) throw FileError("cut back", DataFileName);
  }

 private:
  static constexpr std::int64_t Window = 1 << 16;

  char Byte(std::int64_t at) {
    if (at < windowStart_ || at >= windowStart_ + static_cast<std::int64_t>(window_.size())) {
      windowStart_ = std::max<std::int64_t>(0, at + 1 - Window);
      window_.resize(static_cast<std::size_t>(at + 1 - windowStart_));
      std::size_t got = 0;
      while (got < window_.size()) {
        ssize_t n = ::pread(fd_, window_.data() + got, window_.size() - got, windowStart_ + got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw FileError("read", DataFileName);
        got += static_cast<std::size_t>(n);
      }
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

  std::string mark_;
  int fd_ = -1;
  std::string window_;
  std::int64_t windowStart_ = 0;
};

}  // namespace

VolumeAppender::VolumeAppender(std::string_view tapeId, std::string_view volumeText, std::string_view date,
                               std::string_view time) {
  for (std::string_view text : {tapeId, volumeText, date, time}) CheckWritableText(text);
  KeyRecord record{"", std::string(tapeId), std::string(volumeText), std::string(date), std::string(time)};
  try {
    BuildKeyWorkFile(record, counter_);
    keyId_ = KeyIdOf(counter_);
    TailCutter(keyId_).Cut();
    data_.emplace(DataFileName, ListWriter::Mode::Append);
    struct stat info;
    if (::fstat(data_->fd(), &info) != 0) throw FileError("examine", DataFileName);
    dataSizeBefore_ = info.st_size;
  } catch (...) {
    finished_ = true;
    RemoveIfPresent(KeyWorkFileName);
    throw;
  }
}

VolumeAppender::~VolumeAppender() {
  if (finished_) return;
  try {
    Undo();
  } catch (...) {
    // Nothing more can be done from a destructor; an explicit Abort reports.
  }
}

void VolumeAppender::Add(std::string_view name, std::string_view path) {
  if (finished_) throw platform::RuntimeError("volume already finished");
  CheckWritableText(name);
  CheckWritableText(path);
  bool same = havePrevious_ && path == previousPath_;
  WriteDataRecord(*data_, keyId_, same ? SamePathMark : path, name);
  if (!same) {
    previousPath_.assign(path);
    havePrevious_ = true;
  }
  ++records_;
}

void VolumeAppender::Commit(const CommitHook& hook) {
  if (finished_) throw platform::RuntimeError("volume already finished");
  // The data records are durable before the key record that makes them part
  // of the catalogue.
  data_->Close();
  CommitKeyFile([&](std::string_view step) {
    // Called right after the rename: from here on the volume is part of the
    // catalogue and must not be undone, whatever follows.
    finished_ = true;
    if (hook) hook(step);
  });
  finished_ = true;
}

void VolumeAppender::Abort() {
  if (finished_) return;
  Undo();
}

void VolumeAppender::Undo() {
  finished_ = true;
  data_.reset();  // drops what is still buffered
  int fd = ::open(DataFileName, O_WRONLY | O_CLOEXEC);
  bool cut = fd >= 0 && ::ftruncate(fd, dataSizeBefore_) == 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  RemoveIfPresent(KeyWorkFileName);
  if (!cut) throw FileError("cut back", DataFileName);
}

void AppendListedVolume(ListingReader& listing, const std::string& tapeId, const std::string& volumeText) {
  const VolumeStamp stamp = listing.ReadCreationLine();
  VolumeAppender volume(tapeId, volumeText, stamp.date, stamp.time);
  try {
    for (;;) {
      const ListingEntry entry = listing.NextEntry();
      if (entry.kind == ListingEntry::Kind::End) break;
      if (entry.kind == ListingEntry::Kind::File) volume.Add(entry.name, entry.path);
    }
    volume.Commit();
  } catch (...) {
    volume.Abort();
    throw;
  }
}

}  // namespace catalogue
