// One volume read into a tree of folders and files, with the DOS name of
// every member.
//
// Member names are taken apart at "/"; empty and "." parts are dropped, and
// so is the "/" that begins an absolute name, which then stands for the same
// path below the folder it is restored to (as tar extracts it). A member with
// a ".." part, a path longer than the system takes (kMostPathBytes), a name
// that cannot be read, or of a type that is not restored (a FIFO, a device)
// is refused: it has no place in the tree and is never restored, and the
// listing names it with the reason. Folders named only by the
// paths of their members are there too. When a name occurs more than once,
// the last member of that name counts, as when the archive is unpacked; the
// members below a folder that a later member replaces are refused with that
// reason, so that none of them is dropped without a word.
#pragma once

#include <climits>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tape {

enum class MemberKind : std::uint8_t { Folder, File, Symlink, HardLink };

inline constexpr std::uint32_t kNoMember = 0xFFFFFFFFu;

struct Member {
  std::string name;     // the real name, one part of the path
  std::string dosName;  // the name shown in listings and used in restore commands
  std::uint32_t parent = kNoMember;
  MemberKind kind = MemberKind::Folder;
  bool stored = false;  // false for a folder that only its members' paths name
  std::uint32_t mode = 0;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::int64_t mtimeNsec = 0;
  std::uint32_t sequence = 0;  // position in the archive (1 = first member)
  // Folders: their members, sorted by DOS name, are
  // Volume::children[firstChild .. firstChild + childCount).
  std::uint32_t firstChild = 0;
  std::uint32_t childCount = 0;

  bool operator==(const Member&) const = default;
};

struct RefusedMember {
  // The name, or only its first kMostPathBytes bytes when it is longer, so
  // that names of any length held in a small compressed archive take no
  // more room than a path.
  std::string name;
  std::string reason;
  std::size_t length = 0;  // of the whole name, when `name` is only its beginning

  // The length of the whole name, whether or not `name` holds all of it.
  std::size_t fullLength() const { return length ? length : name.size(); }
  // The most bytes of a name a message or a line of the listing shows;
  // a longer one is cut there and followed by its full length.
  static constexpr std::size_t kMostShown = 255;

  bool operator==(const RefusedMember&) const = default;
};

struct Volume {
  std::vector<Member> members;  // members[0] is the root folder
  std::vector<std::uint32_t> children;
  // For each archive member in archive order, the index of the member that
  // holds it in `members`, or kNoMember when it was refused or a later
  // member of the same name replaced it.
  std::vector<std::uint32_t> byPosition;
  std::vector<RefusedMember> refused;
  // How many members had an absolute name, taken without its leading "/".
  std::int64_t absoluteNames = 0;
  std::time_t created = 0;
  // Set when the archive ended early or was damaged after some members had
  // been read (the first part of a split backup ends inside a member): the
  // members before that point are there, and this says what went wrong.
  std::string damage;

  // The member of that DOS name in a folder, or kNoMember.
  std::uint32_t find(std::uint32_t folder, std::string_view dosName) const;
  // "\" + the DOS names of the folders down to this one + "\" (the root is "\").
  std::string dosPath(std::uint32_t folder) const;
  // "/" + the real names of the folders down to this one + "/" (the root is "/").
  std::string realPath(std::uint32_t folder) const;

  bool operator==(const Volume&) const = default;
};

// What a DOS path names in a volume: a folder ("\DOS\", "\"), or a folder
// and a name pattern ("\WORK\BUDGET.WK1", "\DOS\*.COM", "*.*"). Letters
// are compared without regard to case. A last part without wildcards that
// names a folder means that folder ("\DOS" is "\DOS\").
//
// A source may also be the real path of a folder or a file, as a catalogue
// search shows it: "/Documents/Annual Reports/" or "/Documents/Quarterly
// Report 1.xlsx", or the same with "\" where no DOS path names anything
// ("\Documents\Annual Reports\"). A source with a "/" is always a real
// path, a "\" in it then being part of a name; each part is the exact real
// name, else the one real name of the folder equal to it without regard to
// the case of ASCII letters. Real paths take no wildcards.
struct Selection {
  std::uint32_t folder = 0;
  std::string pattern = "*.*";
  bool wholeFolder = true;  // no name pattern was given: the folder itself
};
bool LocateSource(const Volume& volume, std::string_view source, Selection& selection, std::string& error);

// Reads the volume from an archive file. The volume's time is the archive
// file's modification time (the moment the volume was written). Returns false
// and sets `error` when the archive cannot be read to its end. An
// uncompressed tar volume is read straight from the file when it can be
// (member_headers.h), any other through libarchive; LibarchiveOnly always
// takes libarchive, so that the two can be compared.
enum class HeaderReading { Fastest, LibarchiveOnly };
bool ReadVolume(const std::string& path, const std::string& passphrase, Volume& volume, std::string& error,
                HeaderReading reading = HeaderReading::Fastest);

// The members of a volume by their folder and real name, to find the member
// a stored path names (the target of a hard link): the last member of a
// name counts, as in the tree. Made at the first search.
class RealPathIndex {
 public:
  explicit RealPathIndex(const Volume& volume) : volume_(volume) {}
  // The member of that path as the archive writes it, or kNoMember.
  std::uint32_t find(std::string_view path);

 private:
  const Volume& volume_;
  std::unordered_map<std::string, std::uint32_t> byName_;  // the parent's index bytes, then the name
};

// The longest path of a member, its parts joined by "/": one byte less than
// PATH_MAX, the most that a system call takes as a path. Every deeper path
// could not be opened by its name where it is restored, and a path of that
// length holds at most 2,048 folders, so that a tiny archive cannot name an
// unbounded number of them.
inline constexpr std::size_t kMostPathBytes = PATH_MAX - 1;

// The path of an archive member taken apart as ReadVolume does, the one rule
// that the listing and the restore share. Returns false with a reason for a
// member that is refused; `absolute`, when given, tells whether a leading
// "/" was dropped.
bool SplitMemberPath(std::string_view name, std::vector<std::string_view>& parts, std::string& reason,
                     bool* absolute = nullptr);

}  // namespace tape
