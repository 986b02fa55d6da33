/*
 * Ties a volume's KeyId and a file's DOS path to its real path by way of list-form records.
 * Records go out through a ListWriter; both sources for reading, a path and a committed file, run
 * through ReadLines, which keeps the wanted records in a hash table. ReadLines and Find build
 * their keys with the same TableKey, so what one stores the other can look up.
 */
#include "catalogue/change/real_names.h"

#include "catalogue/store/commit.h"
#include "catalogue/store/committed_view.h"
#include "catalogue/io/file_layer.h"

namespace catalogue {

const std::string RealNamesIdText = std::string("Reelkeep V1.3 Real names, ") + NoticeText;

void WriteRealNamesHeader(ListWriter& out) { out.Text(RealNamesIdText).EndLine(); }

void WriteRealNameRecord(ListWriter& out, std::string_view keyId, std::string_view shortPath,
                         std::string_view realPath) {
  // The texts go into the line unexamined: a quote or line feed in one would end its field or the
  // record early.
  out.CheckedTextLine({keyId, shortPath, realPath});
}

PathAndName SplitShortPath(std::string_view shortPath) {
  std::size_t last = shortPath.rfind('\\');
  if (last == std::string_view::npos) return {{}, shortPath};
  // "\A\B.TXT" gives "\A\" and "B.TXT", both views into the caller's text.
  return {shortPath.substr(0, last + 1), shortPath.substr(last + 1)};
}

PathAndName SplitRealPath(std::string_view realPath) {
  std::size_t last = realPath.rfind('/');
  if (last == std::string_view::npos) return {{}, realPath};
  return {realPath.substr(0, last + 1), realPath.substr(last + 1)};
}

std::string SlashPath(std::string_view dosPath) {
  std::string path(dosPath);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

namespace {

// Folder and name are joined with nothing between, so a folder must keep its last "\": "\A\" and
// "B.TXT" meet the recorded "\A\B.TXT". A field read from a line holds no line feed, so KeyId and
// path cannot run into each other.
std::string TableKey(std::string_view keyId, std::string_view shortPath, std::string_view name = {}) {
  std::string key;
  key.reserve(keyId.size() + 1 + shortPath.size() + name.size());
  key.append(keyId).append(1, '\n').append(shortPath).append(name);
  return key;
}

}  // namespace

RealNameTable RealNameTable::Read(const std::function<bool(std::string_view keyId)>& wanted,
                                  const std::string& path) {
  if (!FileExists(path)) return RealNameTable();
  return ReadLines(wanted, LineReader(path));
}

RealNameTable RealNameTable::Read(const std::function<bool(std::string_view keyId)>& wanted,
                                  const CommittedFile& file) {
  if (!file.present()) return RealNameTable();
  return ReadLines(wanted, LineReader(file.fd(), file.length(), file.name()));
}

RealNameTable RealNameTable::ReadLines(const std::function<bool(std::string_view keyId)>& wanted,
                                       LineReader&& lines) {
  RealNameTable table;
  std::string_view text;
  if (!lines.Next(text)) return table;  // the header
  while (lines.Next(text)) {
    ListLine line(text);
    try {
      std::string_view keyId = line.ReadText();
      if (!wanted(keyId)) continue;
      std::string key = TableKey(keyId, line.ReadText());
      // A missing third field throws before the table is touched. Of two records with the same key
      // the later one wins.
      table.byShortPath_.insert_or_assign(std::move(key), UnescapedName(line.ReadText()));
    } catch (const MissingField&) {
      // A line that is no record names nothing.
    }
  }
  return table;
}

RealNameTable RealNameTable::ForVolume(std::string_view keyId, const std::string& path) {
  return Read([keyId](std::string_view k) { return k == keyId; }, path);
}

const std::string* RealNameTable::Find(std::string_view keyId, std::string_view folder,
                                       std::string_view name) const {
  if (byShortPath_.empty()) return nullptr;
  auto it = byShortPath_.find(TableKey(keyId, folder, name));
  return it == byShortPath_.end() ? nullptr : &it->second;
}

}  // namespace catalogue
