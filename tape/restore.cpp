#include "tape/restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>

#include "platform/drive_map.h"
#include "platform/settings.h"
#include "tape/archive_io.h"
#include "tape/dos_names.h"
#include "tape/drive.h"
#include "tape/switches.h"
#include "tape/target.h"
#include "tape/volume.h"

namespace tape {
namespace {

enum class Status { Pending, Done, Kept, Failed };

constexpr std::uint32_t kNoPlan = 0xFFFFFFFFu;

// One entry of the restore: a member to write, or a folder that holds
// one. Plans form a tree below plans[0], the target folder, each one known
// by its parent and its name, so that what they take grows with the members
// and not with the length of their paths.
struct Plan {
  std::uint32_t member = kNoMember;
  std::uint32_t parent = kNoPlan;
  std::string name;     // in the parent's folder
  bool chosen = false;  // restored itself; false for a folder that only holds what is
  Status status = Status::Pending;
  bool made = false;    // a folder this run made
  bool known = false;   // `device` and `inode` are set: a folder as opened, a file as written
  dev_t device = 0;
  ino_t inode = 0;
};

bool SameFile(const struct stat& info, const Plan& plan) {
  return plan.known && info.st_dev == plan.device && info.st_ino == plan.inode;
}

// Writes `length` bytes at `offset` of a file that holds nothing there
// yet, passing over the zeros of every page (or part of one) that holds
// only zeros, so that the file keeps a hole there where the file system can.
bool WriteLeavingHoles(int fd, const char* data, std::size_t length, std::int64_t offset) {
  constexpr std::size_t kPage = 4096;
  static const char zeros[kPage] = {};
  auto put = [fd](const char* from, std::size_t count, std::int64_t at) {
    while (count > 0) {
      ssize_t done = ::pwrite(fd, from, count, static_cast<off_t>(at));
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return false;
      from += done;
      at += done;
      count -= static_cast<std::size_t>(done);
    }
    return true;
  };
  std::size_t run = 0;  // start of the bytes still to write
  std::size_t at = 0;
  while (at < length) {
    const std::int64_t position = offset + static_cast<std::int64_t>(at);
    const std::size_t toPage = kPage - static_cast<std::size_t>(position % kPage);
    const std::size_t piece = std::min(toPage, length - at);
    if (std::memcmp(data + at, zeros, piece) == 0) {
      if (at > run && !put(data + run, at - run, offset + static_cast<std::int64_t>(run))) return false;
      run = at + piece;
    }
    at += piece;
  }
  return length <= run || put(data + run, length - run, offset + static_cast<std::int64_t>(run));
}

// The current member's data into the new file `fd`, each block at its
// offset: the holes of a sparse member stay holes, and the file gets the
// member's full size, holes at the end included.
bool WriteMemberData(archive* handle, archive_entry* entry, int fd, std::string& why) {
  std::int64_t end = 0;
  for (;;) {
    const void* block = nullptr;
    std::size_t length = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(handle, &block, &length, &offset);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) {
      const char* message = archive_error_string(handle);
      why = message ? message : "cannot be read";
      return false;
    }
    if (length == 0) continue;
    if (!WriteLeavingHoles(fd, static_cast<const char*>(block), length, offset)) {
      why = std::strerror(errno);
      return false;
    }
    end = std::max<std::int64_t>(end, offset + static_cast<std::int64_t>(length));
  }
  const std::int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
  if (::ftruncate(fd, static_cast<off_t>(std::max(size, end))) != 0) {
    why = std::strerror(errno);
    return false;
  }
  return true;
}

struct Times {
  struct timespec pair[2];
  explicit Times(const Member& member) {
    pair[0].tv_sec = pair[1].tv_sec = static_cast<time_t>(member.mtime);
    pair[0].tv_nsec = pair[1].tv_nsec = static_cast<long>(member.mtimeNsec);
  }
};

// Writes below the drive's folder without ever leaving it: the target
// folder is opened through DriveFolder::openFolder, every folder below it
// from the folder that holds it without following a link; every entry is
// made under a temporary name and renamed into place. The folders used last
// are kept open, since the members of a folder, and the folders of a deep
// path, come one after the other.
class Extractor {
 public:
  Extractor(const DriveFolder& drive, const std::vector<std::string>& target, std::vector<Plan>& plans,
            bool overwrite)
      : drive_(drive), target_(target), plans_(plans), overwrite_(overwrite) {}
  ~Extractor() { forget(); }

  // The path of a plan below the drive's folder.
  std::vector<std::string> parts(std::uint32_t plan) const {
    std::vector<std::string> chain;
    for (std::uint32_t at = plan; at != 0 && at != kNoPlan; at = plans_[at].parent) chain.push_back(plans_[at].name);
    std::vector<std::string> all = target_;
    all.insert(all.end(), chain.rbegin(), chain.rend());
    return all;
  }
  std::string shown(std::uint32_t plan) const {
    std::vector<std::string> all = parts(plan);
    return drive_.shown(all, all.size());
  }

  // The folder of a plan, made where missing. Returns a descriptor to
  // close, or -1 with `error` set. The target folder is opened through the
  // drive; every folder below it from the nearest folder on its way up that
  // is open already, one name at a time without following a link.
  int openFolder(std::uint32_t plan, std::string& error) {
    std::vector<std::uint32_t> down;  // the folders still to open, deepest first
    std::uint32_t at = plan;
    int fd = -1;
    for (;;) {
      if (Open* open = cached(at)) {
        fd = ::fcntl(open->fd, F_DUPFD_CLOEXEC, 0);
        break;
      }
      if (at == 0) break;
      down.push_back(at);
      at = plans_[at].parent;
    }
    if (fd < 0) {
      std::vector<std::size_t> made;
      fd = drive_.openFolder(target_, target_.size(), true, error, &made);
      for (std::size_t depth : made) {
        if (depth < target_.size())
          targetMade_.push_back(depth);
        else
          plans_[0].made = true;
      }
      if (fd < 0) return -1;
      remember(0, fd);
    }
    for (auto it = down.rbegin(); it != down.rend(); ++it) {
      Plan& folder = plans_[*it];
      int next = ::openat(fd, folder.name.c_str(), kFolderFlags);
      if (next < 0 && errno == ENOENT && ::mkdirat(fd, folder.name.c_str(), 0700) == 0) {
        folder.made = true;
        next = ::openat(fd, folder.name.c_str(), kFolderFlags);
      }
      if (next < 0) {
        int saved = errno;
        struct stat info;
        bool link = ::fstatat(fd, folder.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
        error = shown(*it) + (link ? ": the path goes through a symbolic link" : ": " + std::string(std::strerror(saved)));
        ::close(fd);
        return -1;
      }
      ::close(fd);
      fd = next;
      remember(*it, fd);
    }
    return fd;
  }

  // The folders of the target path that this run made (their number of parts).
  const std::vector<std::size_t>& targetMade() const { return targetMade_; }

  enum class Outcome { Written, Kept, Failed };

  // Puts the entry of `plan` into its folder by making it under a temporary
  // name (`make` gets the folder and that name) and renaming it into place.
  // An entry this run wrote is never replaced: two members that come to the
  // same name (by a target file name, or on a file system that does not
  // tell case apart) fail the second one.
  template <typename Make>
  Outcome place(std::uint32_t plan, bool hardLink, std::string& error, Make make) {
    int folder = openFolder(plans_[plan].parent, error);
    if (folder < 0) return Outcome::Failed;
    const std::string& name = plans_[plan].name;
    struct stat info;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      const char* why = nullptr;
      if (S_ISDIR(info.st_mode))
        why = ": a folder of that name is in the way";
      else if (written_.count({info.st_dev, info.st_ino}) && !hardLink)
        why = ": another member restored in this run has that name";
      if (why) {
        error = shown(plan) + why;
        ::close(folder);
        return Outcome::Failed;
      }
      if (!overwrite_) {
        ::close(folder);
        return Outcome::Kept;
      }
    }
    std::string temporary = ".tape-restore-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_);
    bool ok = make(folder, temporary, error);
    if (ok && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
      error = shown(plan) + ": " + std::strerror(errno);
      ok = false;
    }
    // Left over when the rename failed, or when it was onto another link
    // to the same file (which leaves both names).
    if (!ok || hardLink) ::unlinkat(folder, temporary.c_str(), 0);
    if (ok && ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      written_.insert({info.st_dev, info.st_ino});
      plans_[plan].known = true;
      plans_[plan].device = info.st_dev;
      plans_[plan].inode = info.st_ino;
    }
    ::close(folder);
    return ok ? Outcome::Written : Outcome::Failed;
  }

 private:
  static constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  // A few folders held open, the one used longest ago given up first.
  struct Open {
    std::uint32_t plan = kNoPlan;
    int fd = -1;
    unsigned long used = 0;
  };
  static constexpr std::size_t kMostOpen = 16;
  Open* cached(std::uint32_t plan) {
    for (Open& open : open_) {
      if (open.plan != plan) continue;
      open.used = ++uses_;
      return &open;
    }
    return nullptr;
  }
  void remember(std::uint32_t plan, int fd) {
    Plan& folder = plans_[plan];
    struct stat info;
    if (!folder.known && ::fstat(fd, &info) == 0) {
      folder.known = true;
      folder.device = info.st_dev;
      folder.inode = info.st_ino;
    }
    if (open_.size() < kMostOpen) open_.emplace_back();
    Open& slot = *std::min_element(open_.begin(), open_.end(),
                                   [](const Open& a, const Open& b) { return a.used < b.used; });
    if (slot.fd >= 0) ::close(slot.fd);
    slot = {plan, ::fcntl(fd, F_DUPFD_CLOEXEC, 0), ++uses_};
  }
  void forget() {
    for (Open& open : open_)
      if (open.fd >= 0) ::close(open.fd);
    open_.clear();
  }

  const DriveFolder& drive_;
  const std::vector<std::string>& target_;
  std::vector<Plan>& plans_;
  bool overwrite_;
  std::vector<Open> open_;
  unsigned long uses_ = 0;
  std::vector<std::size_t> targetMade_;
  std::set<std::pair<dev_t, ino_t>> written_;
  unsigned long counter_ = 0;
};

// True when a member refused from the tree lies in what the restore asked
// for: below the source folder (directly, or at any depth with /S) and, for
// a name pattern, matching it. A name that cannot be placed in the tree at
// all ("..") counts only for a restore of the whole volume.
bool InSelection(const Volume& volume, const Selection& selection, bool subfolders, const std::string& name) {
  std::vector<std::string_view> parts;
  std::string reason;
  if (!SplitMemberPath(name, parts, reason) || parts.empty())
    return selection.folder == 0 && selection.wholeFolder && subfolders;
  std::uint32_t at = 0;
  bool below = selection.folder == 0;
  std::size_t depth = 0;  // parts below the source folder
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (below) {
      ++depth;
      continue;
    }
    std::uint32_t next = kNoMember;
    const Member& folder = volume.members[at];
    for (std::uint32_t c = 0; c < folder.childCount && next == kNoMember; ++c) {
      std::uint32_t child = volume.children[folder.firstChild + c];
      if (volume.members[child].kind == MemberKind::Folder && volume.members[child].name == parts[i]) next = child;
    }
    if (next == kNoMember) return false;
    at = next;
    below = at == selection.folder;
  }
  if (!below || (depth > 0 && !subfolders)) return false;
  if (selection.wholeFolder) return true;
  return MatchesDosPattern(selection.pattern, UpperAscii(parts.back()));
}

class Progress {
 public:
  explicit Progress(std::ostream& err) : err_(err), last_(std::chrono::steady_clock::now()) {}
  void tick(std::int64_t files, std::int64_t bytes) {
    if ((files & 63) != 0) return;
    auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::seconds(2)) return;
    last_ = now;
    err_ << "tape: " << files << " file(s) restored, " << bytes / (1024 * 1024) << " MB\n";
  }

 private:
  std::ostream& err_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace

int Restore(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
  std::vector<std::string> places;
  std::vector<std::string> switchWords;
  std::string switchError;
  for (const std::string& word : words) {
    std::size_t first = word.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    // A word that begins with "/" is switches, unless it reads as none: then
    // it is a real path ("/Documents/Annual Reports/").
    bool isSwitches = false;
    if (word[first] == '/') {
      Switches probe;
      std::string probeError;
      isSwitches = ParseSwitches({word}, probe, probeError);
      if (!isSwitches && switchError.empty()) switchError = probeError;
    }
    (isSwitches ? switchWords : places).push_back(word.substr(first));
  }
  if (places.size() > 2 && !switchError.empty()) {
    Say(err, switchError);
    return 2;
  }
  if (places.size() != 2) {
    Say(err, "RESTORE needs a source and a target: tape RESTORE \\PATH\\[NAME] D:\\PATH\\[NAME] /switches");
    return 2;
  }
  Switches switches;
  std::string error;
  if (!ParseSwitches(switchWords, switches, error)) {
    Say(err, error);
    return 2;
  }
  for (const std::string& note : switches.notes) Say(err, note);
  const bool subfolders = switches.subfolders.value_or(false);
  const bool overwrite = switches.overwrite.value_or(false);
  // Modes as tar restores them: /K keeps every bit; otherwise the setuid,
  // setgid and sticky bits go, and for anyone but root the umask applies.
  const mode_t umaskBits = ::umask(0);
  ::umask(umaskBits);
  const bool asRoot = ::geteuid() == 0;
  auto restoredMode = [&switches, umaskBits, asRoot](std::uint32_t mode) -> mode_t {
    if (switches.keepSpecialBits) return mode & 07777;
    return asRoot ? (mode & 0777) : (mode & 0777 & ~umaskBits);
  };
  const std::string volumeText = std::to_string(switches.volume);
  auto fail = [&err](const std::string& message) {
    Say(err, message);
    return 1;
  };

  std::optional<Tape> tape = LoadTapeInDrive(error);
  if (!tape) return fail(error);
  // The wrong tape is told before anything is read or written.
  if (std::optional<std::string> wrong = WrongTape(*tape)) return fail(*wrong + ": nothing restored");
  if (switches.volume > static_cast<int>(tape->volumes.size()))
    return fail("volume " + volumeText + " not found: the tape holds " +
                std::to_string(tape->volumes.size()) + " volume(s)");
  const std::string& path = tape->volumes[static_cast<std::size_t>(switches.volume - 1)];
  Volume volume;
  const VolumeCheck check = ReadTapeVolume(*tape, switches.volume, switches.password, volume);
  if (check.state == VolumeState::Continuation)
    return fail("volume " + volumeText + " continues volume " + std::to_string(switches.volume - 1) +
                " and has no directory of its own");
  // A volume damaged part way still gives back the members before the
  // damage; the rest is told below.
  if (check.state == VolumeState::Damaged && volume.byPosition.empty())
    return fail("volume " + volumeText + " " + check.reason);
  Selection selection;
  if (!LocateSource(volume, places[0], selection, error)) return fail(error);

  // Where it goes. Restoring to the source's own path makes missing folders
  // under their real names.
  const bool singleName =
      !selection.wholeFolder && selection.pattern.find_first_of("*?") == std::string::npos;
  std::string targetText = places[1];
  std::string targetPath = targetText.size() >= 2 && targetText[1] == ':' ? targetText.substr(2) : targetText;
  if (singleName && !targetPath.empty() && targetPath.back() != '\\')
    targetPath.erase(targetPath.rfind('\\') == std::string::npos ? 0 : targetPath.rfind('\\') + 1);
  std::vector<PreferredPart> preferred;
  std::string slashTarget = targetPath;
  std::replace(slashTarget.begin(), slashTarget.end(), '\\', '/');
  if (UpperAscii(targetPath) == volume.dosPath(selection.folder) ||
      UpperAscii(slashTarget) == UpperAscii(volume.realPath(selection.folder))) {
    for (std::uint32_t at = selection.folder; at != 0; at = volume.members[at].parent) {
      PreferredPart part{volume.members[at].name, {}};
      const Member& folder = volume.members[volume.members[at].parent];
      for (std::uint32_t i = 0; i < folder.childCount; ++i) {
        const std::string& other = volume.members[volume.children[folder.firstChild + i]].name;
        if (other != part.name && UpperAscii(other) == UpperAscii(part.name)) part.others.push_back(other);
      }
      preferred.insert(preferred.begin(), std::move(part));
    }
  }
  DosTarget target;
  if (!ResolveDosTarget(targetText, platform::DriveLetters(platform::EnvironmentSettings()), preferred,
                        singleName, target, error))
    return fail(error);

  // What goes: a plan for every member chosen, and for the folders that hold them.
  std::vector<Plan> plans;
  std::vector<std::uint32_t> planOf(volume.members.size(), kNoPlan);
  auto plan = [&](std::uint32_t member, std::uint32_t parent, std::string name, bool chosen) {
    const std::uint32_t index = static_cast<std::uint32_t>(plans.size());
    planOf[member] = index;
    Plan& added = plans.emplace_back();
    added.member = member;
    added.parent = parent;
    added.name = std::move(name);
    added.chosen = chosen;
    return index;
  };
  plan(selection.folder, kNoPlan, "", selection.wholeFolder && selection.folder != 0);
  std::size_t chosenCount = 0;
  std::vector<std::uint32_t> pending{0};
  while (!pending.empty()) {
    const std::uint32_t folderPlan = pending.back();
    pending.pop_back();
    const Member& dir = volume.members[plans[folderPlan].member];
    for (std::uint32_t i = 0; i < dir.childCount; ++i) {
      std::uint32_t index = volume.children[dir.firstChild + i];
      const Member& member = volume.members[index];
      if (member.kind == MemberKind::Folder) {
        if (!subfolders) continue;
        pending.push_back(plan(index, folderPlan, member.name, selection.wholeFolder));
        continue;
      }
      if (!MatchesDosPattern(selection.pattern, member.dosName)) continue;
      bool renamed = !target.fileName.empty() && UpperAscii(target.fileName) != member.dosName;
      plan(index, folderPlan, renamed ? target.fileName : member.name, true);
      ++chosenCount;
    }
  }
  // Members refused from the tree count only where they are in what was asked for.
  std::int64_t failed = 0;
  for (const RefusedMember& refused : volume.refused) {
    if (!InSelection(volume, selection, subfolders, refused.name)) continue;
    // A name longer than a line is cut, with its length.
    constexpr std::size_t kMostShown = 255;
    Say(err, "refused " +
                 (refused.name.size() <= kMostShown
                      ? refused.name
                      : refused.name.substr(0, kMostShown) + "... (" + std::to_string(refused.name.size()) + " bytes)") +
                 ": " + refused.reason);
    ++failed;
  }
  if (chosenCount == 0 && !selection.wholeFolder && failed == 0)
    return fail("nothing on volume " + volumeText + " matches " + places[0]);

  std::optional<DriveFolder> drive = DriveFolder::Open(target.drive, error);
  if (!drive) return fail(error);
  Extractor extractor(*drive, target.parts, plans, overwrite);
  {
    int fd = extractor.openFolder(0, error);
    if (fd < 0) return fail(error + ": nothing restored");
    ::close(fd);
  }

  out << "Restoring " << PrintableAscii(places[0]) << " from volume " << volumeText << " of tape "
      << PrintableAscii(tape->label.empty() ? "(no label)" : tape->label) << " to "
      << PrintableAscii(drive->shown(target.parts, target.parts.size())) << "\r\n";
  ReadArchive handle = OpenArchive(path, switches.password, error);
  std::int64_t files = 0, folders = 0, kept = 0, bytes = 0;
  Progress progress(err);
  RealPathIndex realNames(volume);
  auto report = [&](const std::string& message) {
    Say(err, message);
    ++failed;
  };
  // A new file `name` in `folder` with the current member's data, mode and time.
  auto writeFile = [&](int folder, const std::string& name, std::uint32_t job, const Member& member,
                       archive_entry* entry, std::string& why) {
    int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    std::string problem = ok ? "" : std::strerror(errno);
    Times times(member);
    if (ok && !WriteMemberData(handle.get(), entry, fd, problem)) ok = false;
    if (ok && (::fchmod(fd, restoredMode(member.mode)) != 0 || ::futimens(fd, times.pair) != 0)) {
      problem = std::strerror(errno);
      ok = false;
    }
    if (fd >= 0 && ::close(fd) != 0 && ok) {
      problem = std::strerror(errno);
      ok = false;
    }
    if (!ok) why = extractor.shown(job) + ": " + problem;
    return ok;
  };
  // Why the members still pending at the end were not reached.
  std::string stopped = "not found in the volume";
  if (!handle) {
    report(path + ": " + error);
    stopped = "the volume cannot be read";
  } else {
    std::vector<std::string_view> split;
    std::string reason;
    for (std::size_t position = 0;; ++position) {
      archive_entry* entry = nullptr;
      int status = archive_read_next_header(handle.get(), &entry);
      if (status == ARCHIVE_EOF) break;
      if (status < ARCHIVE_WARN) {
        const char* message = archive_error_string(handle.get());
        report("volume " + volumeText + " cannot be read whole: " + (message ? message : "damaged"));
        stopped = "the volume cannot be read up to it";
        break;
      }
      if (position >= volume.byPosition.size()) break;
      std::uint32_t index = volume.byPosition[position];
      if (index == kNoMember || planOf[index] == kNoPlan) continue;
      const std::uint32_t job = planOf[index];
      if (!plans[job].chosen) continue;
      const Member& member = volume.members[index];
      if (!SplitMemberPath(MemberName(entry), split, reason) || split.empty() ||
          split.back() != member.name) {
        report("volume " + volumeText + " changed while it was restored");
        stopped = "the volume changed while it was restored";
        break;
      }
      std::string problem;
      if (member.kind == MemberKind::Folder) {
        int fd = extractor.openFolder(job, problem);
        if (fd < 0) {
          report(problem);
          plans[job].status = Status::Failed;
          continue;
        }
        ::close(fd);
        plans[job].status = Status::Done;
        ++folders;
        continue;
      }
      Extractor::Outcome outcome = Extractor::Outcome::Failed;
      if (member.kind == MemberKind::File) {
        outcome = extractor.place(job, false, problem, [&](int folder, const std::string& name, std::string& why) {
          return writeFile(folder, name, job, member, entry, why);
        });
        if (outcome == Extractor::Outcome::Written) bytes += archive_entry_size(entry);
      } else if (member.kind == MemberKind::Symlink) {
        const char* link = archive_entry_symlink(entry);
        Times times(member);
        outcome = extractor.place(job, false, problem, [&](int folder, const std::string& name, std::string& why) {
          if (::symlinkat(link ? link : "", folder, name.c_str()) != 0 ||
              ::utimensat(folder, name.c_str(), times.pair, AT_SYMLINK_NOFOLLOW) != 0) {
            why = extractor.shown(job) + ": " + std::strerror(errno);
            return false;
          }
          return true;
        });
      } else {
        // A hard link: linked to the file restored for its target in this
        // run. In some formats (newc cpio) the group's data travels with its
        // last link: it is written into that file, which all the links share.
        const char* target = archive_entry_hardlink(entry);
        std::uint32_t linked = target ? realNames.find(target) : kNoMember;
        const std::uint32_t source = linked == kNoMember ? kNoPlan : planOf[linked];
        const bool haveSource = source != kNoPlan && plans[source].status == Status::Done &&
                                volume.members[linked].kind == MemberKind::File;
        const bool carriesData = archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0;
        outcome = extractor.place(job, haveSource, problem, [&](int folder, const std::string& name, std::string& why) {
          if (!haveSource) {
            if (carriesData) return writeFile(folder, name, job, member, entry, why);
            why = extractor.shown(job) + ": not restored: it is a hard link to a file that was not restored";
            return false;
          }
          int from = extractor.openFolder(plans[source].parent, why);
          if (from < 0) return false;
          const std::string& sourceName = plans[source].name;
          bool ok = true;
          if (carriesData) {
            // The file the links share, as this run wrote it, gets the data.
            int fd = ::openat(from, sourceName.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
            struct stat info;
            std::string problemText;
            Times times(member);
            ok = fd >= 0 && ::fstat(fd, &info) == 0;
            if (ok && !SameFile(info, plans[source])) {
              problemText = "changed while it was restored";
              ok = false;
            }
            ok = ok && ::ftruncate(fd, 0) == 0 && WriteMemberData(handle.get(), entry, fd, problemText) &&
                 ::fchmod(fd, restoredMode(member.mode)) == 0 && ::futimens(fd, times.pair) == 0;
            if (!ok)
              why = extractor.shown(source) + ": " + (problemText.empty() ? std::strerror(errno) : problemText);
            if (fd >= 0) ::close(fd);
          }
          if (ok && ::linkat(from, sourceName.c_str(), folder, name.c_str(), 0) != 0) {
            why = extractor.shown(job) + ": " + std::strerror(errno);
            ok = false;
          }
          ::close(from);
          return ok;
        });
      }
      if (outcome == Extractor::Outcome::Failed) {
        report(problem);
        plans[job].status = Status::Failed;
      } else if (outcome == Extractor::Outcome::Kept) {
        Say(err, "kept " + extractor.shown(job) + ": it is there already (/O overwrites)");
        plans[job].status = Status::Kept;
        ++kept;
      } else {
        plans[job].status = Status::Done;
        ++files;
        progress.tick(files, bytes);
      }
    }
  }
  // Every member chosen is accounted for: folders that only the paths of
  // their members name are made here when nothing made them yet; anything
  // else still pending is named with the reason.
  for (std::uint32_t job = 0; job < plans.size(); ++job) {
    if (!plans[job].chosen || plans[job].status != Status::Pending) continue;
    const Member& member = volume.members[plans[job].member];
    if (member.kind == MemberKind::Folder && !member.stored) {
      std::string problem;
      int fd = extractor.openFolder(job, problem);
      if (fd >= 0) {
        ::close(fd);
        plans[job].status = Status::Done;
        continue;
      }
      report(problem);
      continue;
    }
    report(extractor.shown(job) + ": not restored: " + stopped);
  }
  if (check.state == VolumeState::Damaged)
    report("volume " + volumeText + " " + check.reason + ": members after that point are not restored");

  // Folders last, each after what it holds, so that writing into them
  // changed nothing and a read-only folder did not stand in the way: a
  // folder restored gets its mode and time (when this run made it, or with
  // /O), one made only to hold members the ordinary mode. The walk goes
  // down from each folder and back up through "..", each folder checked to
  // be the one this run opened, so that it takes one descriptor at a time
  // however deep the folders go.
  const mode_t mask = umaskBits;
  auto finish = [&](std::uint32_t job, int fd) {
    const Plan& folder = plans[job];
    const Member& member = volume.members[folder.member];
    if (folder.chosen && member.stored && (folder.made || overwrite)) {
      Times times(member);
      if (::fchmod(fd, restoredMode(member.mode)) != 0 || ::futimens(fd, times.pair) != 0)
        report(extractor.shown(job) + ": " + std::strerror(errno));
    } else if (folder.made) {
      ::fchmod(fd, 0777 & ~mask);
    }
  };
  {
    std::vector<std::uint32_t> firstChild(plans.size(), kNoPlan), nextSibling(plans.size(), kNoPlan);
    for (std::uint32_t job = static_cast<std::uint32_t>(plans.size()); job-- > 1;) {
      const Plan& folder = plans[job];
      if (!folder.known || volume.members[folder.member].kind != MemberKind::Folder) continue;
      nextSibling[job] = firstChild[folder.parent];
      firstChild[folder.parent] = job;
    }
    auto check = [&](int fd, std::uint32_t job) {
      struct stat info;
      if (fd >= 0 && ::fstat(fd, &info) == 0 && SameFile(info, plans[job])) return fd;
      if (fd >= 0) ::close(fd);
      return -1;
    };
    auto reopen = [&](std::uint32_t job) {
      std::vector<std::string> all = extractor.parts(job);
      std::string problem;
      int fd = check(drive->openFolder(all, all.size(), false, problem), job);
      if (fd < 0) report(extractor.shown(job) + ": changed while it was restored");
      return fd;
    };
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    struct Frame {
      std::uint32_t job;
      std::uint32_t next;
    };
    std::vector<Frame> stack{{0, firstChild[0]}};
    int fd = reopen(0);
    while (fd >= 0 && !stack.empty()) {
      Frame& top = stack.back();
      if (top.next != kNoPlan) {
        const std::uint32_t child = top.next;
        top.next = nextSibling[child];
        int below = check(::openat(fd, plans[child].name.c_str(), kFlags), child);
        if (below < 0) {
          report(extractor.shown(child) + ": changed while it was restored");
          continue;
        }
        ::close(fd);
        fd = below;
        stack.push_back({child, firstChild[child]});
        continue;
      }
      finish(top.job, fd);
      stack.pop_back();
      if (stack.empty()) break;
      int up = check(::openat(fd, "..", kFlags), stack.back().job);
      ::close(fd);
      fd = up >= 0 ? up : reopen(stack.back().job);
    }
    if (fd >= 0) ::close(fd);
  }
  for (std::size_t depth : extractor.targetMade()) {
    std::string problem;
    int fd = drive->openFolder(target.parts, depth, false, problem);
    if (fd >= 0) {
      ::fchmod(fd, 0777 & ~mask);
      ::close(fd);
    }
  }

  out << "Restored " << files << " file(s) and " << folders << " folder(s)";
  if (kept) out << "; kept " << kept << " existing file(s) (use /O to overwrite)";
  if (failed) out << "; " << failed << " member(s) not restored";
  out << ".\r\n";
  return failed ? 1 : 0;
}

}  // namespace tape
