#include "catalogue/append.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

VolumeAppender::VolumeAppender(std::string_view tapeId, std::string_view volumeText, std::string_view date,
                               std::string_view time) {
  for (std::string_view text : {tapeId, volumeText, date, time}) CheckWritableText(text);
  KeyRecord record{"", std::string(tapeId), std::string(volumeText), std::string(date), std::string(time)};
  try {
    BuildKeyWorkFile(record, counter_);
    keyId_ = KeyIdOf(counter_);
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

}  // namespace catalogue
