#include "tape/volume.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "tape/archive_io.h"
#include "tape/dos_names.h"
#include "tape/member_headers.h"

namespace tape {

bool SplitMemberPath(std::string_view name, std::vector<std::string_view>& parts, std::string& reason,
                     bool* absolute) {
  parts.clear();
  // An absolute name stands for the same path below the folder it is
  // restored to, as tar extracts it.
  const std::size_t first = std::min(name.find_first_not_of('/'), name.size());
  if (absolute) *absolute = first > 0;
  name.remove_prefix(first);
  std::size_t length = 0;  // of the parts joined by "/"
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      reason = "name leads out of its folder (\"..\")";
      return false;
    }
    if (!part.empty() && part != ".") {
      length += part.size() + (parts.empty() ? 0 : 1);
      parts.push_back(part);
    }
    start = end + 1;
  }
  if (length > kMostPathBytes) {
    reason = "its path of " + std::to_string(length) + " bytes is longer than the system's limit of " +
             std::to_string(kMostPathBytes);
    return false;
  }
  return true;
}

std::uint32_t Volume::find(std::uint32_t folder, std::string_view dosName) const {
  const Member& dir = members[folder];
  auto first = children.begin() + dir.firstChild;
  auto last = first + dir.childCount;
  auto at = std::lower_bound(first, last, dosName, [this](std::uint32_t index, std::string_view key) {
    return members[index].dosName < key;
  });
  return at != last && members[*at].dosName == dosName ? *at : kNoMember;
}

// The names of the folders from the root down to `folder`, each followed by
// the separator, after a first one.
static std::string FolderPath(const Volume& volume, std::uint32_t folder, std::string Member::*name,
                              char separator) {
  std::vector<std::uint32_t> chain;
  for (std::uint32_t at = folder; at != 0 && at != kNoMember; at = volume.members[at].parent)
    chain.push_back(at);
  std::string path(1, separator);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    path.append(volume.members[*it].*name).append(1, separator);
  return path;
}

std::string Volume::dosPath(std::uint32_t folder) const {
  return FolderPath(*this, folder, &Member::dosName, '\\');
}

std::string Volume::realPath(std::uint32_t folder) const {
  return FolderPath(*this, folder, &Member::name, '/');
}

namespace {

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
    char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 'a' + 'A') : b[i];
    if (x != y) return false;
  }
  return true;
}

// The member of a folder with this real name: the exact name, else the only
// one equal to it without regard to case.
std::uint32_t FindReal(const Volume& volume, std::uint32_t folder, std::string_view name) {
  const Member& dir = volume.members[folder];
  std::uint32_t caseless = kNoMember;
  std::size_t caselessCount = 0;
  for (std::uint32_t i = 0; i < dir.childCount; ++i) {
    std::uint32_t index = volume.children[dir.firstChild + i];
    if (volume.members[index].name == name) return index;
    if (SameIgnoringAsciiCase(volume.members[index].name, name)) {
      caseless = index;
      ++caselessCount;
    }
  }
  return caselessCount == 1 ? caseless : kNoMember;
}

bool LocateRealSource(const Volume& volume, std::string_view source, char separator, Selection& selection,
                      std::string& error) {
  selection = Selection();
  std::size_t at = 0;
  while (at <= source.size()) {
    std::size_t end = std::min(source.find(separator, at), source.size());
    std::string_view part = source.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    std::uint32_t next = FindReal(volume, selection.folder, part);
    if (next == kNoMember) {
      error = std::string(source.substr(0, end)) + " is not on this volume";
      return false;
    }
    if (volume.members[next].kind == MemberKind::Folder) {
      selection.folder = next;
      continue;
    }
    if (end < source.size()) {
      error = std::string(source.substr(0, end)) + " is not a folder";
      return false;
    }
    selection.pattern = volume.members[next].dosName;
    selection.wholeFolder = false;
  }
  return true;
}

bool LocateDosSource(const Volume& volume, std::string_view source, Selection& selection,
                     std::string& error) {
  std::string text = UpperAscii(source);
  std::size_t cut = text.rfind('\\');
  std::string folders = cut == std::string::npos ? std::string() : text.substr(0, cut + 1);
  std::string name = cut == std::string::npos ? text : text.substr(cut + 1);
  selection = Selection();
  std::size_t at = 0;
  while (at < folders.size()) {
    std::size_t end = folders.find('\\', at);
    std::string part = folders.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    std::uint32_t next = volume.find(selection.folder, part);
    if (next == kNoMember || volume.members[next].kind != MemberKind::Folder) {
      error = folders + " is not on this volume";
      return false;
    }
    selection.folder = next;
  }
  if (name.empty()) return true;
  if (name.find_first_of("*?") == std::string::npos) {
    std::uint32_t named = volume.find(selection.folder, name);
    if (named != kNoMember && volume.members[named].kind == MemberKind::Folder) {
      selection.folder = named;
      return true;
    }
  }
  selection.pattern = name;
  selection.wholeFolder = false;
  return true;
}

}  // namespace

bool LocateSource(const Volume& volume, std::string_view source, Selection& selection, std::string& error) {
  if (source.find('/') != std::string_view::npos)
    return LocateRealSource(volume, source, '/', selection, error);
  std::string dosError;
  bool found = LocateDosSource(volume, source, selection, dosError);
  // A DOS path that names a folder, a pattern or a member stands; otherwise
  // the same text may be a real path written with "\".
  if (found && (selection.wholeFolder || selection.pattern.find_first_of("*?") != std::string::npos ||
                volume.find(selection.folder, selection.pattern) != kNoMember))
    return true;
  Selection real;
  std::string realError;
  if (LocateRealSource(volume, source, '\\', real, realError)) {
    selection = real;
    return true;
  }
  error = dosError;
  return found;
}

namespace {

// Puts the members of one folder in the order of their DOS names. A DOS
// name has at most twelve characters, and no NUL: its first sixteen bytes,
// zeros after it, read as two big-endian numbers order the names as their
// bytes do, without a call to compare each pair.
void SortByDosName(const std::vector<Member>& members, std::vector<std::uint32_t>& folder,
                   std::vector<std::pair<std::array<std::uint64_t, 2>, std::uint32_t>>& keyed) {
  keyed.clear();
  for (std::uint32_t index : folder) {
    const std::string& name = members[index].dosName;
    if (name.size() > 16) {  // an alias of a number of eight digits or more
      std::sort(folder.begin(), folder.end(),
                [&members](std::uint32_t a, std::uint32_t b) { return members[a].dosName < members[b].dosName; });
      return;
    }
    unsigned char bytes[16] = {};
    std::memcpy(bytes, name.data(), name.size());
    std::uint64_t high = 0, low = 0;
    for (int i = 0; i < 8; ++i) {
      high = high << 8 | bytes[i];
      low = low << 8 | bytes[8 + i];
    }
    keyed.push_back({{high, low}, index});
  }
  std::sort(keyed.begin(), keyed.end());
  for (std::size_t i = 0; i < keyed.size(); ++i) folder[i] = keyed[i].second;
}

// Sorts each folder's members, keeps the last of each name, gives them DOS
// names and lays them out in Volume::children in DOS-name order.
void ArrangeFolders(Volume& volume) {
  std::vector<Member>& members = volume.members;
  const std::size_t count = members.size();
  std::vector<std::uint32_t> start(count + 1, 0);
  for (std::size_t i = 1; i < count; ++i) ++start[members[i].parent + 1];
  for (std::size_t i = 0; i < count; ++i) start[i + 1] += start[i];
  std::vector<std::uint32_t> grouped(count > 0 ? count - 1 : 0);
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::uint32_t i = 1; i < count; ++i) grouped[fill[members[i].parent]++] = i;
  }

  std::vector<bool> replaced(count, false);
  volume.children.clear();
  volume.children.reserve(grouped.size());
  std::vector<std::string_view> names;
  std::vector<std::pair<std::array<std::uint64_t, 2>, std::uint32_t>> byDosName;
  for (std::size_t folder = 0; folder < count; ++folder) {
    if (start[folder] == start[folder + 1]) continue;
    auto first = grouped.begin() + start[folder];
    auto last = grouped.begin() + start[folder + 1];
    const auto byName = [&members](std::uint32_t a, std::uint32_t b) {
      const int order = members[a].name.compare(members[b].name);
      return order != 0 ? order < 0 : members[a].sequence < members[b].sequence;
    };
    // Many archives hold a folder's members in the order of their names.
    if (!std::is_sorted(first, last, byName)) std::sort(first, last, byName);
    std::vector<std::uint32_t> kept;
    kept.reserve(static_cast<std::size_t>(last - first));
    for (auto it = first; it != last; ++it) {
      if (it + 1 != last && members[*(it + 1)].name == members[*it].name) {
        replaced[*it] = true;
        continue;
      }
      kept.push_back(*it);
    }
    names.clear();
    for (std::uint32_t index : kept) names.push_back(members[index].name);
    std::vector<std::string> shown = AssignDosNames(names);
    for (std::size_t i = 0; i < kept.size(); ++i) members[kept[i]].dosName = std::move(shown[i]);
    SortByDosName(members, kept, byDosName);
    members[folder].firstChild = static_cast<std::uint32_t>(volume.children.size());
    members[folder].childCount = static_cast<std::uint32_t>(kept.size());
    volume.children.insert(volume.children.end(), kept.begin(), kept.end());
  }
  // Members below a folder that a later member of the same name replaced
  // have no place in the tree any more: they are refused with that reason.
  // A folder comes before its members in `members`, so one pass sees every
  // parent's state before its children.
  std::vector<bool> cutOff(count, false);
  for (std::size_t i = 1; i < count; ++i) {
    const std::uint32_t parent = members[i].parent;
    if (!replaced[parent] && !cutOff[parent]) continue;
    cutOff[i] = true;
    if (!members[i].stored) continue;
    std::uint32_t gone = parent;
    for (std::uint32_t at = parent; at != 0; at = members[at].parent)
      if (replaced[at]) gone = at;
    // Real paths without their first "/", and the folder's without its last.
    const std::string path = volume.realPath(parent).substr(1) + members[i].name;
    std::string folder = volume.realPath(gone).substr(1);
    folder.pop_back();
    volume.refused.push_back({path, "its folder " + folder + " is replaced by a later member of that name"});
  }
  for (std::uint32_t& index : volume.byPosition)
    if (index != kNoMember && (replaced[index] || cutOff[index])) index = kNoMember;
}

// The key of a member among the members of its folder: the parent's
// index bytes, then the name.
void ChildKey(std::string& key, std::uint32_t parent, std::string_view name) {
  key.assign(reinterpret_cast<const char*>(&parent), sizeof parent);
  key.append(name);
}

}  // namespace

std::uint32_t RealPathIndex::find(std::string_view path) {
  std::string key;
  if (byName_.empty())
    for (std::uint32_t i = 1; i < volume_.members.size(); ++i) {
      ChildKey(key, volume_.members[i].parent, volume_.members[i].name);
      byName_[key] = i;  // the last of a name counts
    }
  std::vector<std::string_view> parts;
  std::string reason;
  if (!SplitMemberPath(path, parts, reason) || parts.empty()) return kNoMember;
  std::uint32_t at = 0;
  for (std::string_view part : parts) {
    ChildKey(key, at, part);
    auto found = byName_.find(key);
    if (found == byName_.end()) return kNoMember;
    at = found->second;
  }
  return at;
}

namespace {

// Builds the tree of a volume from its member headers in archive order.
// Folders are found by their parent and their own name, never by the whole
// path, and the folders of the member before are taken again as far as
// its path is the same: each member costs in proportion to the length of
// its name, however deep it lies.
class VolumeBuilder {
 public:
  explicit VolumeBuilder(Volume& volume) : volume_(volume) {
    volume_.members.emplace_back();  // the root folder
  }

  void Add(const MemberHeader& header) {
    const std::string_view name = header.name;
    volume_.byPosition.push_back(kNoMember);
    const std::uint32_t sequence = static_cast<std::uint32_t>(volume_.byPosition.size());
    auto refuse = [&](std::string reason) {
      if (name.empty())
        volume_.refused.push_back({"(member " + std::to_string(sequence) + ")", std::move(reason)});
      else if (name.size() <= kMostPathBytes)
        volume_.refused.push_back({std::string(name), std::move(reason)});
      else
        volume_.refused.push_back(
            {std::string(name.substr(0, kMostPathBytes)), std::move(reason), name.size()});
    };
    if (!header.problem.empty()) return refuse(std::string(header.problem));
    bool absolute = false;
    if (!SplitMemberPath(name, parts_, reason_, &absolute)) return refuse(reason_);
    MemberKind kind;
    switch (header.type) {
      case MemberHeader::Type::HardLink:
        kind = MemberKind::HardLink;
        break;
      case MemberHeader::Type::Folder:
        kind = MemberKind::Folder;
        break;
      case MemberHeader::Type::File:
        kind = MemberKind::File;
        break;
      case MemberHeader::Type::Symlink:
        kind = MemberKind::Symlink;
        break;
      case MemberHeader::Type::Special:
      default:
        return refuse("of a type that is not restored");
    }
    if (absolute) ++volume_.absoluteNames;
    if (parts_.empty()) return;  // "." or "/" itself: the root folder

    // The folders that hold the member, made when no member named them yet.
    std::size_t same = 0;
    while (same < chain_.size() && same + 1 < parts_.size() &&
           volume_.members[chain_[same]].name == parts_[same])
      ++same;
    chain_.resize(same);
    std::uint32_t parent = same ? chain_.back() : 0;
    for (std::size_t i = same; i + 1 < parts_.size(); ++i) {
      parent = FolderFor(parent, parts_[i]);
      chain_.push_back(parent);
    }

    std::uint32_t index;
    if (kind == MemberKind::Folder) {
      index = FolderFor(parent, parts_.back());
      volume_.members[index].sequence = sequence;
    } else {
      index = static_cast<std::uint32_t>(volume_.members.size());
      Member& member = volume_.members.emplace_back();
      member.name = std::string(parts_.back());
      member.parent = parent;
      member.sequence = sequence;
    }
    Member& member = volume_.members[index];
    member.kind = kind;
    member.stored = true;
    member.mode = header.perm;
    member.size = header.size;
    if (kind == MemberKind::HardLink) hardLinks_.emplace_back(index, header.link);
    member.mtime = header.mtimeSet ? header.mtime : volume_.created;
    member.mtimeNsec = header.mtimeSet ? header.mtimeNsec : 0;
    volume_.byPosition.back() = index;
  }

  // Every member of a hard-link group gets the size of the group's data,
  // wherever in the group the archive keeps them (newc cpio puts them with
  // the last link, tar with the first).
  void SizeHardLinks() {
    if (hardLinks_.empty()) return;
    RealPathIndex index(volume_);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> groups;  // link, file
    for (const auto& [link, target] : hardLinks_) {
      const std::uint32_t at = index.find(target);
      if (at == kNoMember || volume_.members[at].kind != MemberKind::File) continue;
      groups.emplace_back(link, at);
      volume_.members[at].size = std::max(volume_.members[at].size, volume_.members[link].size);
    }
    for (const auto& [link, file] : groups) volume_.members[link].size = volume_.members[file].size;
  }

 private:
  // The folder of that name in `parent`, made when there is none.
  std::uint32_t FolderFor(std::uint32_t parent, std::string_view name) {
    ChildKey(key_, parent, name);
    auto [at, added] = folders_.emplace(key_, 0);
    if (added) {
      at->second = static_cast<std::uint32_t>(volume_.members.size());
      Member& folder = volume_.members.emplace_back();
      folder.name = std::string(name);
      folder.parent = parent;
      folder.kind = MemberKind::Folder;
      folder.mode = 0755;
      folder.mtime = volume_.created;
      folder.sequence = static_cast<std::uint32_t>(volume_.byPosition.size());
    }
    return at->second;
  }

  Volume& volume_;
  // The index of the parent folder's bytes, then the folder's name.
  std::unordered_map<std::string, std::uint32_t> folders_;
  // The folders that hold the member before, from the root down.
  std::vector<std::uint32_t> chain_;
  std::vector<std::string_view> parts_;
  std::string reason_;
  std::string key_;
  std::vector<std::pair<std::uint32_t, std::string>> hardLinks_;  // member, target
};

// The volume read straight from an uncompressed tar file; false when the
// file is not one, or holds something TarHeaders leaves to libarchive.
bool ReadTarVolume(const std::string& path, Volume& volume) {
  TarHeaders headers;
  if (!headers.Open(path)) return false;
  // Room for as many members as the file can hold and a quarter more for
  // the folders that only paths name, up to a limit, so that the members
  // are not moved again and again as they come. What is not used of it is
  // never touched.
  constexpr std::int64_t kMostReserved = 1 << 22;
  const std::int64_t most = headers.MostMembers();
  volume.members.reserve(static_cast<std::size_t>(std::min(most + most / 4 + 16, kMostReserved)));
  volume.byPosition.reserve(static_cast<std::size_t>(std::min(most + 1, kMostReserved)));
  VolumeBuilder builder(volume);
  MemberHeader header;
  for (;;) {
    switch (headers.Next(header)) {
      case HeaderResult::Member:
        builder.Add(header);
        break;
      case HeaderResult::End:
        builder.SizeHardLinks();
        return true;
      case HeaderResult::Damaged:
      case HeaderResult::Unsure:
        return false;
    }
  }
}

}  // namespace

bool ReadVolume(const std::string& path, const std::string& passphrase, Volume& volume, std::string& error,
                HeaderReading reading) {
  volume = Volume();
  struct stat info;
  std::time_t created = 0;
  if (::stat(path.c_str(), &info) == 0) created = info.st_mtime;
  volume.created = created;
  if (reading == HeaderReading::Fastest) {
    if (ReadTarVolume(path, volume)) {
      ArrangeFolders(volume);
      return true;
    }
    volume = Volume();
    volume.created = created;
  }

  LibarchiveHeaders headers;
  if (!headers.Open(path, passphrase, error)) return false;
  VolumeBuilder builder(volume);
  MemberHeader header;
  for (;;) {
    const HeaderResult result = headers.Next(header, error);
    if (result == HeaderResult::End) break;
    if (result != HeaderResult::Member) {
      if (volume.byPosition.empty()) return false;
      volume.damage = error;
      break;
    }
    builder.Add(header);
  }
  builder.SizeHardLinks();
  ArrangeFolders(volume);
  return true;
}

}  // namespace tape
