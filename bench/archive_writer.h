// Writing the archive of a benchmark's volume: a pax archive of generated
// members, each with the same owner-free attributes, so that every
// benchmark that lists or restores a volume makes it the same way.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace bench {

class ArchiveWriter {
 public:
  // Creates the archive at `path`; a path that cannot be written ends the
  // benchmark.
  explicit ArchiveWriter(const std::string& path) : out_(archive_write_new()), entry_(archive_entry_new()) {
    archive_write_set_format_pax_restricted(out_);
    if (archive_write_open_filename(out_, path.c_str()) != ARCHIVE_OK) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      std::exit(1);
    }
  }
  ~ArchiveWriter() {
    archive_entry_free(entry_);
    archive_write_close(out_);
    archive_write_free(out_);
  }
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  void Folder(const char* name, long mtime) { Header(name, AE_IFDIR, 0755, 0, mtime); }
  // A file holding `contents` (empty unless given).
  void File(const char* name, long mtime, std::string_view contents = {}) {
    Header(name, AE_IFREG, 0644, contents.size(), mtime);
    if (!contents.empty()) archive_write_data(out_, contents.data(), contents.size());
  }

 private:
  void Header(const char* name, unsigned type, int perm, std::size_t size, long mtime) {
    archive_entry_clear(entry_);
    archive_entry_copy_pathname(entry_, name);
    archive_entry_set_filetype(entry_, type);
    archive_entry_set_perm(entry_, static_cast<mode_t>(perm));
    if (type == AE_IFREG) archive_entry_set_size(entry_, static_cast<la_int64_t>(size));
    archive_entry_set_mtime(entry_, mtime, 0);
    archive_write_header(out_, entry_);
  }

  archive* out_;
  archive_entry* entry_;
};

}  // namespace bench
