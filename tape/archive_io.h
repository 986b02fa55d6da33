// Opening archives with libarchive: which formats and compressions a volume
// may be in, and ownership of the handles.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string>
#include <string_view>

namespace tape {

// A read handle also holds the UTF-8 name locale of its thread (see
// NewReadArchive) until it is freed.
struct ArchiveReadCloser {
  void operator()(archive* handle) const;
};
struct ArchiveWriteCloser {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
using ReadArchive = std::unique_ptr<archive, ArchiveReadCloser>;
using WriteArchive = std::unique_ptr<archive, ArchiveWriteCloser>;

// A new read handle, null when there is no memory. While it lives, the
// calling thread's character type is that of a UTF-8 locale, whatever the
// user's locale is, so that libarchive gives the name of every member the
// same way: names stored as UTF-8 or UTF-16 (zip, 7-Zip, Joliet) in UTF-8,
// names stored as bytes (tar, cpio, Rock Ridge) as those bytes. Every read
// handle is made here.
ReadArchive NewReadArchive();

// Opens an archive file for reading: tar in all its dialects (ustar, pax,
// GNU), cpio, zip, 7-Zip, ISO 9660, ar, xar, cab, lha, rar, warc, each
// uncompressed or compressed with any filter libarchive decodes without an
// outside program (gzip, bzip2, xz, lzma, lzip, zstd, lz4, compress, uu):
// an lzop, lrzip or grzip volume cannot be opened, and the error says
// which compression it needs. An empty
// passphrase adds none (for encrypted zip and 7-Zip volumes). Returns null
// and sets `error` when the file cannot be opened as an archive.
ReadArchive OpenArchive(const std::string& path, const std::string& passphrase, std::string& error);

// The member's name as stored, in the bytes the archive holds (falls back to
// the UTF-8 form when the archive's own character set cannot be converted).
const char* MemberName(archive_entry* entry);

// True when a file name says the file is an archive: it ends in the
// extension of an archive format (".tar", ".zip", ".cpio", ".7z", ...),
// optionally followed by that of a compression (".tar.gz", ".cpio.xz"), or
// in a compressed tar's short form (".tgz", ".txz"). Letters in either case.
// The name alone decides, so that a file that cannot be read still holds
// its place among the volumes.
bool HasArchiveName(std::string_view fileName);

// True when the volume begins in the middle of a member: a tar volume whose
// first header (after an optional volume label) is a multi-volume
// continuation header, as split backups write them.
bool IsContinuationVolume(const std::string& path);

}  // namespace tape
