#include "tape/backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "tape/archive_io.h"
#include "tape/drive.h"

namespace tape {
namespace {

std::string ArchiveError(archive* handle) {
  const char* message = archive_error_string(handle);
  return message ? message : "cannot be written";
}

// An empty result means an empty folder or a failure; only `error` tells them apart. The sort
// makes the member order independent of the order in which the file system lists names.
std::vector<std::string> SortedNames(const std::string& folder, std::string& error) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    error = folder + ": " + std::strerror(errno);
    return names;
  }
  while (dirent* item = ::readdir(dir)) {
    std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

struct EntryCloser {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
struct ResolverCloser {
  void operator()(archive_entry_linkresolver* links) const { archive_entry_linkresolver_free(links); }
};

// The parts of a file that hold data, as [offset, end) pairs, found with
// SEEK_DATA and SEEK_HOLE. The whole file when the file system cannot tell.
std::vector<std::pair<off_t, off_t>> DataRegions(int fd, off_t size) {
  std::vector<std::pair<off_t, off_t>> regions;
  off_t at = 0;
  while (at < size) {
    off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole from here on
      return {{0, size}};
    }
    if (data >= size) break;
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0 || hole > size) hole = size;
    if (hole <= data) return {{0, size}};
    regions.emplace_back(data, hole);
    at = hole;
  }
  ::lseek(fd, 0, SEEK_SET);
  return regions;
}

}  // namespace

std::string WriteVolumeFromFolder(const std::string& folder, const std::string& path, BackupCounts& counts,
                                  std::ostream& err) {
  WriteArchive handle(archive_write_new());
  if (!handle) return "out of memory";
  archive_write_set_format_pax(handle.get());
  archive_write_add_filter_none(handle.get());
  // The volume is made new: a link at its name is not written through.
  const int volumeFd = CreateNewFile(path, 0644);
  if (volumeFd < 0) return path + ": " + std::strerror(errno) + " (a file or link there is in the way)";
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closeVolume{volumeFd};
  if (archive_write_open_fd(handle.get(), volumeFd) != ARCHIVE_OK) return path + ": " + ArchiveError(handle.get());
  struct stat output {};
  ::fstat(volumeFd, &output);
  // Hard links are stored as links to the first of their group, which holds the data.
  std::unique_ptr<archive_entry_linkresolver, ResolverCloser> links(archive_entry_linkresolver_new());
  if (!links) return "out of memory";
  archive_entry_linkresolver_set_strategy(links.get(), archive_format(handle.get()));
  static const std::vector<char> zeros(1 << 16, '\0');

  auto problem = [&](const std::string& message) {
    Say(err, message);
    ++counts.problems;
  };
  auto last = std::chrono::steady_clock::now();
  std::vector<char> buffer(1 << 16);
  std::unique_ptr<archive_entry, EntryCloser> entry(archive_entry_new());

  // Depth first, in name order: each folder before what it holds.
  std::vector<std::string> pending;
  {
    std::string error;
    std::vector<std::string> top = SortedNames(folder, error);
    if (!error.empty()) return error;
    for (auto it = top.rbegin(); it != top.rend(); ++it) pending.push_back(*it);
  }
  while (!pending.empty()) {
    std::string relative = std::move(pending.back());
    pending.pop_back();
    std::string full = folder + "/" + relative;
    struct stat info;
    if (::lstat(full.c_str(), &info) != 0) {
      problem(full + ": " + std::strerror(errno));
      continue;
    }
    if (info.st_dev == output.st_dev && info.st_ino == output.st_ino) continue;  // the volume itself

    archive_entry_clear(entry.get());
    archive_entry_copy_pathname(entry.get(), relative.c_str());
    archive_entry_set_perm(entry.get(), info.st_mode & 07777);
    archive_entry_set_mtime(entry.get(), info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    archive_entry_set_uid(entry.get(), info.st_uid);
    archive_entry_set_gid(entry.get(), info.st_gid);
    int fd = -1;
    std::vector<std::pair<off_t, off_t>> regions;  // of a file: the parts with data
    if (S_ISDIR(info.st_mode)) {
      archive_entry_set_filetype(entry.get(), AE_IFDIR);
      std::string error;
      std::vector<std::string> names = SortedNames(full, error);
      if (!error.empty()) problem(error);
      for (auto it = names.rbegin(); it != names.rend(); ++it) pending.push_back(relative + "/" + *it);
      ++counts.folders;
    } else if (S_ISLNK(info.st_mode)) {
      std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
      ssize_t length = ::readlink(full.c_str(), target.data(), target.size());
      if (length < 0) {
        problem(full + ": " + std::strerror(errno));
        continue;
      }
      target.resize(static_cast<std::size_t>(length));
      archive_entry_set_filetype(entry.get(), AE_IFLNK);
      archive_entry_copy_symlink(entry.get(), target.c_str());
      ++counts.links;
    } else if (S_ISREG(info.st_mode)) {
      fd = ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        problem(full + ": " + std::strerror(errno));
        continue;
      }
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_size(entry.get(), info.st_size);
      if (info.st_nlink > 1) {
        archive_entry_set_nlink(entry.get(), static_cast<unsigned>(info.st_nlink));
        archive_entry_set_dev(entry.get(), info.st_dev);
        archive_entry_set_ino64(entry.get(), static_cast<la_int64_t>(info.st_ino));
        archive_entry* linked = entry.get();
        archive_entry* spare = nullptr;
        archive_entry_linkify(links.get(), &linked, &spare);
        if (archive_entry_hardlink(entry.get())) {  // a later link of its group: no data of its own
          ::close(fd);
          fd = -1;
          ++counts.links;
        }
      }
      // A file with holes is stored sparse: only the parts with data.
      regions = fd >= 0 && info.st_size > 0 ? DataRegions(fd, info.st_size)
                                            : std::vector<std::pair<off_t, off_t>>{{0, info.st_size}};
      if (regions.size() != 1 || regions[0] != std::pair<off_t, off_t>{0, info.st_size}) {
        // A part of no data at the end, as tar writes it, so that the map
        // reaches the end of a file that ends in a hole.
        if (regions.empty() || regions.back().second < info.st_size) regions.emplace_back(info.st_size, info.st_size);
        for (const auto& [from, to] : regions) archive_entry_sparse_add_entry(entry.get(), from, to - from);
      }
    } else {
      Say(err, full + ": passed over (not a file, folder or link)");
      continue;
    }
    if (archive_write_header(handle.get(), entry.get()) < ARCHIVE_WARN) {
      if (fd >= 0) ::close(fd);
      return path + ": " + ArchiveError(handle.get());
    }
    if (fd >= 0) {
      // Exactly the parts in the header: a file that shrinks while it is
      // read is padded with zeros, one that grows is cut, and both are
      // reported. The holes between the parts are handed over as zeros,
      // which the writer passes over.
      bool written = true;
      auto feed = [&](const char* data, long long size) {
        written = written && archive_write_data(handle.get(), data, static_cast<std::size_t>(size)) >= 0;
        return written;
      };
      bool shrank = false;
      long long at = 0;
      for (const auto& [from, to] : regions) {
        for (; at < from && written; at += std::min<long long>(from - at, zeros.size()))
          feed(zeros.data(), std::min<long long>(from - at, zeros.size()));
        while (at < to && written) {
          long long want = std::min<long long>(to - at, static_cast<long long>(buffer.size()));
          ssize_t got = shrank ? 0 : ::pread(fd, buffer.data(), static_cast<std::size_t>(want), at);
          if (got < 0 && errno == EINTR) continue;
          if (got <= 0 && !shrank) {
            problem(full +
                    (got < 0 ? ": " + std::string(std::strerror(errno)) : ": file shrank while it was read"));
            shrank = true;
          }
          if (shrank) {
            feed(zeros.data(), std::min<long long>(want, zeros.size()));
            at += std::min<long long>(want, zeros.size());
            continue;
          }
          feed(buffer.data(), got);
          at += got;
        }
      }
      if (!written) {
        ::close(fd);
        return path + ": " + ArchiveError(handle.get());
      }
      ::close(fd);
      ++counts.files;
      counts.bytes += info.st_size;
      auto now = std::chrono::steady_clock::now();
      if (now - last >= std::chrono::seconds(2)) {
        last = now;
        err << "tape: " << counts.files << " file(s) stored, " << counts.bytes / (1024 * 1024) << " MB\n";
      }
    }
  }
  if (archive_write_close(handle.get()) != ARCHIVE_OK) return path + ": " + ArchiveError(handle.get());
  if (::fsync(volumeFd) != 0) return path + ": " + std::strerror(errno);
  return "";
}

// The number has at least four digits, not at most. After "VOL9999.TAR", "VOL10000.TAR" would sort
// too early, so the result is "VOL9999~VOL10000.TAR".
std::string NewVolumeName(const std::string& lastVolume, std::size_t number) {
  char ours[32];
  std::snprintf(ours, sizeof ours, "VOL%04zu.TAR", number);
  if (lastVolume.empty() || lastVolume < ours) return ours;
  // Archives copied onto the tape under their own names ("monday-2.tar.gz")
  // can sort after VOL0003.TAR. The new volume then takes the last one's name
  // up to its first "." or "~", followed by "~VOL0003.TAR": "~" sorts after
  // ".", and the next backup's "~VOL0004.TAR" after this one.
  const std::string stem = lastVolume.substr(0, lastVolume.find_first_of(".~"));
  // Cutting at "~" too keeps names from growing: after "monday-2~VOL0003.TAR" the stem is again
  // "monday-2".
  return stem + "~" + ours;
}

int Backup(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
  if (words.size() != 1) {
    err << "tape: backup needs one folder: tape backup FOLDER\n";
    return 2;
  }
  const std::string& folder = words[0];
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    Say(err, folder + ": not a folder");
    return 1;
  }
  std::string error;
  std::optional<Tape> tape = LoadTapeInDrive(error);
  if (!tape) {
    Say(err, error);
    return 1;
  }
  const std::size_t number = tape->volumes.size() + 1;
  const std::string last =
      tape->volumes.empty() ? std::string() : tape->volumes.back().substr(tape->folder.size() + 1);
  const std::string name = NewVolumeName(last, number);
  const std::string path = tape->folder + "/" + name;
  // Volumes are counted in name order: the new one must come last.
  if (!last.empty() && !(last < name)) {
    Say(err, name + " would not be the last volume: " + tape->volumes.back() +
                 " sorts after it; rename that archive first");
    return 1;
  }
  if (::access(path.c_str(), F_OK) == 0) {
    Say(err, path + " is there already and is not a volume; move it away first");
    return 1;
  }
  const std::string partial = tape->folder + "/." + name + ".partial";
  BackupCounts counts;
  error = WriteVolumeFromFolder(folder, partial, counts, err);
  if (error.empty() && ::rename(partial.c_str(), path.c_str()) != 0)
    error = path + ": " + std::strerror(errno);
  if (!error.empty()) {
    ::unlink(partial.c_str());
    Say(err, error);
    return 1;
  }
  out << "Volume " << number << " written to " << PrintableAscii(path) << ": " << counts.files << " file(s), "
      << counts.folders << " folder(s), " << counts.links << " link(s), " << counts.bytes << " bytes.\n";
  if (counts.problems) {
    err << "tape: " << counts.problems << " member(s) could not be read and are missing or incomplete\n";
    return 1;
  }
  return 0;
}

}  // namespace tape
