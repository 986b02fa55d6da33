#include "catalogue/change/append.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "catalogue/store/append_mark.h"
#include "catalogue/change/data_copy.h"
#include "catalogue/io/file_layer.h"
#include "catalogue/change/real_names.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/recovery.h"

namespace catalogue {

namespace {

// Readies a file opened for appending in `out` (at `path`, whose status is
// `st`) for the lines to come: a last line without a line end, as another
// program may leave one, is ended first, so that the first line appended is
// a line of its own rather than the rest of that one. Notes in `proof`
// whether the proof of the file's lines holds for it with the lines
// appended, and what it named. Returns the bytes of the line end added.
std::uint64_t EndLastLine(ListWriter& out, const std::string& path, const struct stat& st, CarryProof& proof) {
  char last = '\n';
  if (st.st_size > 0) {
    const int fd = file_layer::Open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError("open", path);
    struct stat now {};
    const bool read = file_layer::FStat(fd, now, path) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
                      file_layer::PRead(fd, &last, 1, st.st_size - 1, path) == 1;
    file_layer::Close(fd, path);
    if (!read) throw FileError("read", path);
  }
  if (last == '\n' && ProofHolds(path, FileVersion::Of(st), &proof.before)) {
    proof.proven = proof.appended = true;
    proof.sizeBefore = st.st_size;
    return 0;
  }
  if (last == '\n') return 0;
  const std::string_view end = last == '\r' ? "\n" : "\r\n";
  out.Raw(end);
  return end.size();
}

void BuildKeyWorkFile(const KeyRecord& newRecord, const KeyIdSet& replaced, KeyCounter& counter,
                      KeyIdSet& kept) {
  KeyReader in(KeyFileName);
  KeyHeader header = in.Header();
  counter = NextKeyCounter(header.counter);
  KeyRecord record = newRecord;
  record.keyId = KeyIdOf(counter);
  CheckWritableText(record.keyId);

  ListWriter out(KeyWorkFileName, ListWriter::Mode::New);
  out.Text(header.idText);
  for (std::int64_t digit : counter) out.Number(digit);
  out.EndLine();
  KeyRecord old;
  while (in.Next(old)) {
    if (replaced.contains(old.keyId)) continue;
    WriteKeyRecord(out, old);
    kept.insert(old.keyId);
  }
  WriteKeyRecord(out, record);
  out.Close();
}

}  // namespace

VolumeAppender::VolumeAppender(std::string_view tapeId, std::string_view volumeText, std::string_view date,
                               std::string_view time, KeyIdSet replaced)
    : replacing_(!replaced.empty()) {
  for (std::string_view text : {tapeId, volumeText, date, time}) CheckWritableText(text);
  KeyRecord record{"", std::string(tapeId), std::string(volumeText), std::string(date), std::string(time)};
  // A change left unfinished goes in first; work files of an abandoned one
  // and records of an interrupted append go.
  RecoverUnlocked();
  try {
    BuildKeyWorkFile(record, replaced, counter_, keptKeyIds_);
    keyId_ = KeyIdOf(counter_);
    if (replacing_) {
      data_.emplace(DataWorkFileName, ListWriter::Mode::New);
      index_.BeforeCopy();
      OffsetMap kept;
      CopyDataRecordsWithout(DataFileName, replaced, *data_, index_.Moves() ? &kept : nullptr);
      index_.Copied(kept, *data_);
      // The copy writes every line it keeps as the record writer does.
      dataProof_.proven = true;
      if (FileExists(RealNamesFileName)) OpenRealNames();
    } else {
      // Where the committed files end is durable before anything is
      // appended to them.
      NoteChange();
      mark_ = MakeAppendMark(keyId_);
      data_.emplace(DataFileName, ListWriter::Mode::Append);
      struct stat info;
      if (file_layer::FStat(data_->fd(), info, DataFileName) != 0) throw FileError("examine", DataFileName);
      if (info.st_ino != mark_->dataInode || info.st_size != mark_->dataSize) {
        errno = ESTALE;
        throw FileError("append to", DataFileName);
      }
      const std::uint64_t lineEnd = EndLastLine(*data_, DataFileName, info, dataProof_);
      const auto committed = static_cast<std::uint64_t>(mark_->dataSize);
      index_.BeginAppend(committed, committed + lineEnd);
    }
  } catch (...) {
    finished_ = true;
    data_.reset();
    try {
      if (mark_)
        UndoAppend(*mark_);
      else if (!replacing_)
        RemoveAppendMark();
      RemoveIfPresent(KeyWorkFileName);
      if (replacing_) RemoveIfPresent(DataWorkFileName);
      if (replacing_) RemoveIfPresent(RealNamesWorkFileName);
    } catch (...) {
      // Recovery removes them at the next start.
    }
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
  // Both texts are checked before anything of the record is buffered, so
  // the line is then put together without checking them again (the KeyId
  // was checked when it was handed out).
  CheckWritableText(name);
  CheckWritableText(path);
  bool same = havePrevious_ && path == previousPath_;
  const std::string_view pathField = same ? SamePathMark : path;
  data_->CheckedTextLine({keyId_, pathField, name});
  // The line's bytes: three fields in quotes, two commas, CR LF.
  index_.Line(name, keyId_.size() + pathField.size() + name.size() + 10);
  if (!same) {
    previousPath_.assign(path);
    havePrevious_ = true;
  }
  ++records_;
}

void VolumeAppender::AddRealName(std::string_view shortPath, std::string_view realPath) {
  CheckWritableText(shortPath);
  CheckWritableText(realPath);
  AddRealName(RealNameLine{shortPath, realPath});
}

// The KeyId was checked when it was handed out.
void VolumeAppender::AddRealName(const RealNameLine& line) {
  if (finished_) throw platform::RuntimeError("volume already finished");
  if (!names_) OpenRealNames();
  WriteRealNameRecord(*names_, keyId_, line.shortPath, line.realPath);
}

// The real-name file the volume's records go to. A replacement copies the
// records of the volumes it keeps into lfn.tmp (or starts it with a header);
// an append opens spooldb.lfn for appending, made first (its header put in
// place by a rename, so that it is never seen half written) when missing.
void VolumeAppender::OpenRealNames() {
  if (replacing_) {
    names_.emplace(RealNamesWorkFileName, ListWriter::Mode::New);
    names_->WriteBehindAsWritten();
    if (FileExists(RealNamesFileName)) {
      CopyRecordsWithout(
          RealNamesFileName, [this](std::string_view keyId) { return !keptKeyIds_.contains(keyId); },
          *names_);
    } else {
      WriteRealNamesHeader(*names_);
    }
    namesProof_.proven = true;
    return;
  }
  bool fresh = false;
  if (!FileExists(RealNamesFileName)) {
    ListWriter header(RealNamesWorkFileName, ListWriter::Mode::New);
    WriteRealNamesHeader(header);
    header.Close();
    Rename(RealNamesWorkFileName, RealNamesFileName);
    SyncCurrentDirectory();
    fresh = true;
  }
  names_.emplace(RealNamesFileName, ListWriter::Mode::Append);
  names_->WriteBehindAsWritten();
  struct stat info;
  if (file_layer::FStat(names_->fd(), info, RealNamesFileName) != 0) throw FileError("examine", RealNamesFileName);
  EndLastLine(*names_, RealNamesFileName, info, namesProof_);
  // A file just made holds its header alone: its proof sums the whole file.
  if (fresh) {
    namesProof_.proven = true;
    namesProof_.appended = false;
  }
}

void VolumeAppender::Commit(const CommitHook& hook) {
  if (finished_) throw platform::RuntimeError("volume already finished");
  // The data records and the real names are durable before the key record
  // that makes them part of the catalogue; so are the index's bodies of
  // the records, before any manifest names them. The index's segments are
  // built beside the syncs (and, for an append in place, the key file's
  // commit, after which its manifest is renamed in).
  data_->Flush();
  index_.Prepare(replacing_ ? DataWorkFileName : DataFileName, [&] {
    dataProof_.Close(*data_);
    if (names_) namesProof_.Close(*names_);
    if (replacing_) return;
    CommitKeyFile([&](std::string_view step) {
      // Called right after the rename: from here on the volume is part of
      // the catalogue and must not be undone, whatever follows.
      finished_ = true;
      if (hook) hook(step);
    });
    try {
      RemoveAppendMark();
    } catch (const std::exception&) {
      // The key file holds the mark's KeyId: recovery removes it.
    }
  });
  if (replacing_) CommitWithBackup(hook, names_.has_value(), index_.Ready());
  finished_ = true;
  // Every line appended was written here, so the lines stay proven.
  dataProof_.Carry(DataFileName);
  if (names_) namesProof_.Carry(RealNamesFileName);
  index_.Committed();
}

void VolumeAppender::Abort() {
  if (finished_) return;
  Undo();
}

void VolumeAppender::Undo() {
  finished_ = true;
  data_.reset();  // drops what is still buffered
  names_.reset();
  if (replacing_) {
    // The live files are untouched before the commit; recovery removes the
    // work files (or, after the commit point, finishes the change).
    RecoverUnlocked();
    return;
  }
  // Back to the sizes the mark took before anything was changed, never
  // below them, whatever went wrong on the way.
  RemoveIfPresent(KeyWorkFileName);
  index_.Abandon();
  UndoAppend(*mark_);
}

void AppendListedVolume(ListingReader& listing, const std::string& tapeId, const std::string& volumeText,
                        KeyIdSet replaced) {
  const VolumeStamp stamp = listing.ReadCreationLine();
  VolumeAppender volume(tapeId, volumeText, stamp.date, stamp.time, std::move(replaced));
  try {
    for (;;) {
      const ListingEntry entry = listing.NextEntry();
      if (entry.kind == ListingEntry::Kind::End) break;
      if (entry.kind == ListingEntry::Kind::File) volume.Add(entry.name, entry.path);
    }
    RealNameLine name;
    while (listing.NextRealName(name)) volume.AddRealName(name);
    volume.Commit();
  } catch (...) {
    volume.Abort();
    throw;
  }
}

}  // namespace catalogue
