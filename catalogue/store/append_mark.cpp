/*
 * Records the size and inode of the data file and the names file in a small mark file, so that
 * whatever is appended afterwards can be taken back. MakeAppendMark has to run before the first
 * byte is appended, because the sizes it finds are the ones UndoAppend cuts back to.
 * RemoveAppendMark drops the mark, after which ReadAppendMark has nothing to return.
 */
#include "catalogue/store/append_mark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "catalogue/store/commit.h"
#include "catalogue/io/file_layer.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/line_proof.h"
#include "catalogue/format/list_form.h"
#include "catalogue/format/records.h"

namespace catalogue {

namespace {

constexpr std::string_view MarkEndText = "end";

// Size and inode of the regular file at `path`; size -1 when there is none.
std::pair<std::int64_t, std::uint64_t> SizeAndInode(const char* path) {
  struct stat st {};
  if (file_layer::LStat(path, st) != 0) {
    if (errno == ENOENT) return {-1, 0};
    throw FileError("examine", path);
  }
  // LStat does not follow a symbolic link, so a link is refused here too. No call has failed at
  // this point, so errno is set by hand.
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    throw FileError("append to", path);
  }
  return {st.st_size, st.st_ino};
}

// Cuts the file at `path` back to `size` when it is the file of `inode` and
// is longer; the cut is durable before this returns.
void CutBack(const char* path, std::int64_t size, std::uint64_t inode) {
  const int fd = file_layer::Open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return;
    throw FileError("open", path);
  }
  struct stat st {};
  bool cut = file_layer::FStat(fd, st, path) == 0;
  // A file with another inode has replaced the marked one, and the marked size says nothing about
  // it. With a marked size of 1000, a file of 1300 bytes is cut to 1000; a second run finds 1000
  // and changes nothing.
  if (cut && st.st_ino == inode && st.st_size > size)
    cut = file_layer::Truncate(fd, size, path) == 0 && file_layer::Sync(fd, path) == 0;
  file_layer::Close(fd, path);
  if (!cut) throw FileError("cut back", path);
}

}  // namespace

// `keyId` must be four bytes long, or ReadAppendMark will not accept the mark.
AppendMark MakeAppendMark(const std::string& keyId) {
  AppendMark mark;
  mark.keyId = keyId;
  const auto [dataSize, dataInode] = SizeAndInode(DataFileName);
  if (dataSize < 0) {
    errno = ENOENT;
    throw FileError("open for appending", DataFileName);
  }
  mark.dataSize = dataSize;
  mark.dataInode = dataInode;
  std::tie(mark.namesSize, mark.namesInode) = SizeAndInode(RealNamesFileName);
  NamesMoving moving;
  ListWriter out(AppendMarkFileName, ListWriter::Mode::New);
  out.Text(mark.keyId)
      .Number(mark.dataSize)
      .Number(static_cast<std::int64_t>(mark.dataInode))
      .Number(mark.namesSize)
      .Number(static_cast<std::int64_t>(mark.namesInode))
      .Text(MarkEndText)
      .EndLine();
  out.Close();
  SyncCurrentDirectory();
  return mark;
}

// Gives nullopt for an unfinished mark as well as for none: the line feed and the end text are
// written last, so a line cut short lacks at least one of them.
std::optional<AppendMark> ReadAppendMark() {
  std::int64_t size = 0;
  const int fd = OpenRegularFile(AppendMarkFileName, size);
  if (fd < 0) return std::nullopt;
  LineReader lines(fd, static_cast<std::uint64_t>(size), AppendMarkFileName, 4096);
  file_layer::Close(fd, AppendMarkFileName);
  std::string_view text;
  if (!lines.Next(text) || lines.raw().empty() || lines.raw().back() != '\n') return std::nullopt;
  try {
    ListLine line(text);
    AppendMark mark;
    mark.keyId = line.ReadText();
    mark.dataSize = line.ReadNumber();
    mark.dataInode = static_cast<std::uint64_t>(line.ReadNumber());
    mark.namesSize = line.ReadNumber();
    mark.namesInode = static_cast<std::uint64_t>(line.ReadNumber());
    if (line.ReadText() != MarkEndText || !line.AtEnd() || mark.keyId.size() != 4 || mark.dataSize < 0)
      return std::nullopt;
    return mark;
  } catch (const MissingField&) {
    return std::nullopt;
  } catch (const BadNumber&) {
    return std::nullopt;
  }
}

void UndoAppend(const AppendMark& mark) {
  CutBack(DataFileName, mark.dataSize, mark.dataInode);
  // A negative size means there was no names file when the mark was made.
  if (mark.namesSize >= 0) {
    CutBack(RealNamesFileName, mark.namesSize, mark.namesInode);
  } else if (FileExists(RealNamesFileName)) {
    // Made by the append: it was not there before.
    RemoveProof(RealNamesFileName);
    RemoveIfPresent(RealNamesFileName);
  }
  // The mark goes last, so an undo that throws earlier leaves it in place and can be repeated.
  RemoveAppendMark();
}

void RemoveAppendMark() {
  NamesMoving moving;
  RemoveIfPresent(AppendMarkFileName);
  SyncCurrentDirectory();
}

}  // namespace catalogue
