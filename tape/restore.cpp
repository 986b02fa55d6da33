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

// Pending lasts until the pass through the archive reaches the member. Kept means that something
// was there already and was left alone; it is no failure, but a hard link cannot use it.
enum class Status { Pending, Done, Kept, Failed };

constexpr std::uint32_t kNoPlan = 0xFFFFFFFFu;

// A folder below the target is opened one name at a time, never through a link.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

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

// The two times in the order futimens and utimensat take them, access then modification; both get
// the member's modification time.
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

// Tells on the error stream how far a long restore has come, at most once in two seconds. The
// clock is read only when the file count is a multiple of 64, so small files are not slowed by it.
// Megabytes are rounded down: 5000000 bytes show as 4 MB.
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


// A member being put in place: the archive at its header, the member, and
// its plan.
struct Placing {
  archive* handle;
  archive_entry* entry;
  const Member& member;
  std::uint32_t job;
};

// One restore, as a sequence of steps over what it has found and done so
// far: the command taken apart, the volume and the source in it, the target
// on its drive, the plan of what goes where, each member put in its place,
// the folders finished, and the report. A step that ends the restore early
// returns false with the exit status set.
class Restoration {
 public:
  Restoration(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  int run(const std::vector<std::string>& words) {
    if (!parseCommand(words) || !readVolume() || !resolveTarget() || !planMembers() || !openTarget())
      return status_;
    placeMembers();
    accountForTheRest();
    finishFolders();
    finishTargetPath();
    return report();
  }

 private:
  // Stops the restore with `message`: exit status 1.
  bool fail(const std::string& message) {
    Say(err_, message);
    status_ = 1;
    return false;
  }
  // A member not restored: named, and counted.
  void refuse(const std::string& message) {
    Say(err_, message);
    ++failed_;
  }

  // The words after RESTORE: the source, the target and the switches. A
  // word that begins with "/" is switches, unless it reads as none: then
  // it is a real path ("/Documents/Annual Reports/").
  bool parseCommand(const std::vector<std::string>& words) {
    std::vector<std::string> places, switchWords;
    std::string switchError;
    for (const std::string& word : words) {
      std::size_t first = word.find_first_not_of(" \t");
      if (first == std::string::npos) continue;
      bool isSwitches = false;
      if (word[first] == '/') {
        Switches probe;
        std::string probeError;
        isSwitches = ParseSwitches({word}, probe, probeError);
        if (!isSwitches && switchError.empty()) switchError = probeError;
      }
      (isSwitches ? switchWords : places).push_back(word.substr(first));
    }
    status_ = 2;
    if (places.size() > 2 && !switchError.empty()) {
      Say(err_, switchError);
      return false;
    }
    if (places.size() != 2) {
      Say(err_, "RESTORE needs a source and a target: tape RESTORE \\PATH\\[NAME] D:\\PATH\\[NAME] /switches");
      return false;
    }
    std::string error;
    if (!ParseSwitches(switchWords, switches_, error)) {
      Say(err_, error);
      return false;
    }
    status_ = 0;
    for (const std::string& note : switches_.notes) Say(err_, note);
    source_ = places[0];
    target_ = ParseDosTarget(places[1]);
    subfolders_ = switches_.subfolders.value_or(false);
    overwrite_ = switches_.overwrite.value_or(false);
    volumeText_ = std::to_string(switches_.volume);
    umask_ = ::umask(0);
    ::umask(umask_);
    asRoot_ = ::geteuid() == 0;
    return true;
  }

  // Modes as tar restores them: /K keeps every bit; otherwise the setuid,
  // setgid and sticky bits go, and for anyone but root the umask applies.
  mode_t restoredMode(std::uint32_t mode) const {
    if (switches_.keepSpecialBits) return mode & 07777;
    return asRoot_ ? (mode & 0777) : (mode & 0777 & ~umask_);
  }

  // The tape in the drive, the volume asked for, and the source in it.
  bool readVolume() {
    std::string error;
    tape_ = LoadTapeInDrive(error);
    if (!tape_) return fail(error);
    // The wrong tape is told before anything is read or written.
    if (std::optional<std::string> wrong = WrongTape(*tape_)) return fail(*wrong + ": nothing restored");
    if (switches_.volume > static_cast<int>(tape_->volumes.size()))
      return fail("volume " + volumeText_ + " not found: the tape holds " + std::to_string(tape_->volumes.size()) +
                  " volume(s)");
    volumePath_ = tape_->volumes[static_cast<std::size_t>(switches_.volume - 1)];
    check_ = ReadTapeVolume(*tape_, switches_.volume, switches_.password, volume_);
    if (check_.state == VolumeState::Continuation)
      return fail("volume " + volumeText_ + " continues volume " + std::to_string(switches_.volume - 1) +
                  " and has no directory of its own");
    // A volume damaged part way still gives back the members before the
    // damage; the rest is told at the end.
    if (check_.state == VolumeState::Damaged && volume_.byPosition.empty())
      return fail("volume " + volumeText_ + " " + check_.reason);
    if (!LocateSource(volume_, source_, selection_, error)) return fail(error);
    return true;
  }

  // Whether the target folder is written as the source folder's own path,
  // in DOS names or in real names (letters without regard to case).
  bool targetIsSourcePath() const {
    std::optional<std::vector<std::string>> names = FoldersFromRoot(target_);
    if (!names) return false;
    std::vector<std::uint32_t> chain;  // the source folder and the folders above it, deepest first
    for (std::uint32_t at = selection_.folder; at != 0; at = volume_.members[at].parent) chain.push_back(at);
    if (names->size() != chain.size()) return false;
    bool dos = true, real = true;
    for (std::size_t i = 0; i < chain.size(); ++i) {
      const Member& folder = volume_.members[chain[chain.size() - 1 - i]];
      const std::string written = UpperAscii((*names)[i]);
      dos = dos && written == folder.dosName;
      real = real && written == UpperAscii(folder.name);
    }
    return dos || real;
  }

  // Where it goes: the drive of the target, and its folders on it.
  // Restoring to the source's own path makes missing folders under their
  // real names, and never takes the folder of another member that differs
  // only in case for one of them.
  bool resolveTarget() {
    const bool singleName = !selection_.wholeFolder && selection_.pattern.find_first_of("*?") == std::string::npos;
    if (singleName) TakeFileName(target_);
    std::vector<PreferredPart> preferred;
    if (targetIsSourcePath()) {
      for (std::uint32_t at = selection_.folder; at != 0; at = volume_.members[at].parent) {
        PreferredPart part{volume_.members[at].name, {}};
        const Member& folder = volume_.members[volume_.members[at].parent];
        for (std::uint32_t i = 0; i < folder.childCount; ++i) {
          const std::string& other = volume_.members[volume_.children[folder.firstChild + i]].name;
          if (other != part.name && UpperAscii(other) == UpperAscii(part.name)) part.others.push_back(other);
        }
        preferred.insert(preferred.begin(), std::move(part));
      }
    }
    std::string error;
    std::optional<DriveFolder> drive =
        DriveFolder::ForTarget(target_, platform::DriveLetters(platform::EnvironmentSettings()), error);
    if (!drive) return fail(error);
    drive_.emplace(std::move(*drive));
    if (!drive_->resolve(target_, preferred, resolved_, error)) return fail(error);
    return true;
  }

  std::uint32_t addPlan(std::uint32_t member, std::uint32_t parent, std::string name, bool chosen) {
    const std::uint32_t index = static_cast<std::uint32_t>(plans_.size());
    planOf_[member] = index;
    Plan& added = plans_.emplace_back();
    added.member = member;
    added.parent = parent;
    added.name = std::move(name);
    added.chosen = chosen;
    return index;
  }

  // What goes: a plan for every member chosen, and for the folders that
  // hold them; the members refused from the tree that were asked for are
  // named.
  bool planMembers() {
    planOf_.assign(volume_.members.size(), kNoPlan);
    addPlan(selection_.folder, kNoPlan, "", selection_.wholeFolder && selection_.folder != 0);
    std::size_t chosenCount = 0;
    std::vector<std::uint32_t> pending{0};
    while (!pending.empty()) {
      const std::uint32_t folderPlan = pending.back();
      pending.pop_back();
      const Member& dir = volume_.members[plans_[folderPlan].member];
      for (std::uint32_t i = 0; i < dir.childCount; ++i) {
        std::uint32_t index = volume_.children[dir.firstChild + i];
        const Member& member = volume_.members[index];
        if (member.kind == MemberKind::Folder) {
          if (!subfolders_) continue;
          pending.push_back(addPlan(index, folderPlan, member.name, selection_.wholeFolder));
          continue;
        }
        if (!MatchesDosPattern(selection_.pattern, member.dosName)) continue;
        bool renamed = !resolved_.fileName.empty() && UpperAscii(resolved_.fileName) != member.dosName;
        addPlan(index, folderPlan, renamed ? resolved_.fileName : member.name, true);
        ++chosenCount;
      }
    }
    for (const RefusedMember& refused : volume_.refused) {
      if (!InSelection(volume_, selection_, subfolders_, refused.name)) continue;
      // A name longer than a line is cut, with the length of the whole.
      const std::size_t length = refused.fullLength();
      constexpr std::size_t kMostShown = RefusedMember::kMostShown;
      refuse("refused " +
             (length <= kMostShown ? refused.name
                                   : refused.name.substr(0, kMostShown) + "... (" + std::to_string(length) + " bytes)") +
             ": " + refused.reason);
    }
    if (chosenCount == 0 && !selection_.wholeFolder && failed_ == 0)
      return fail("nothing on volume " + volumeText_ + " matches " + source_);
    return true;
  }

  // The drive's folder and the target folder, made where missing.
  bool openTarget() {
    std::string error;
    if (!drive_->make(error)) return fail(error);
    extractor_.emplace(*drive_, resolved_.parts, plans_, overwrite_);
    int fd = extractor_->openFolder(0, error);
    if (fd < 0) return fail(error + ": nothing restored");
    ::close(fd);
    out_ << "Restoring " << PrintableAscii(source_) << " from volume " << volumeText_ << " of tape "
         << PrintableAscii(tape_->label.empty() ? "(no label)" : tape_->label) << " to "
         << PrintableAscii(drive_->shown(resolved_.parts, resolved_.parts.size())) << "\r\n";
    return true;
  }

  // Reads the volume from its start and puts every member chosen in its
  // place, in the archive's order.
  void placeMembers() {
    std::string error;
    ReadArchive handle = OpenArchive(volumePath_, switches_.password, error);
    if (!handle) {
      refuse(volumePath_ + ": " + error);
      stopped_ = "the volume cannot be read";
      return;
    }
    Progress progress(err_);
    RealPathIndex realNames(volume_);
    std::vector<std::string_view> split;
    std::string reason;
    for (std::size_t position = 0;; ++position) {
      archive_entry* entry = nullptr;
      int status = archive_read_next_header(handle.get(), &entry);
      if (status == ARCHIVE_EOF) break;
      if (status < ARCHIVE_WARN) {
        const char* message = archive_error_string(handle.get());
        refuse("volume " + volumeText_ + " cannot be read whole: " + (message ? message : "damaged"));
        stopped_ = "the volume cannot be read up to it";
        break;
      }
      if (position >= volume_.byPosition.size()) break;
      std::uint32_t index = volume_.byPosition[position];
      if (index == kNoMember || planOf_[index] == kNoPlan) continue;
      const std::uint32_t job = planOf_[index];
      if (!plans_[job].chosen) continue;
      const Member& member = volume_.members[index];
      if (!SplitMemberPath(MemberName(entry), split, reason) || split.empty() || split.back() != member.name) {
        refuse("volume " + volumeText_ + " changed while it was restored");
        stopped_ = "the volume changed while it was restored";
        break;
      }
      Placing placed{handle.get(), entry, member, job};
      if (member.kind == MemberKind::Folder) {
        placeFolder(placed);
        continue;
      }
      std::string problem;
      Extractor::Outcome outcome = Extractor::Outcome::Failed;
      if (member.kind == MemberKind::File) {
        outcome = placeFile(placed, problem);
        if (outcome == Extractor::Outcome::Written) bytes_ += archive_entry_size(entry);
      } else if (member.kind == MemberKind::Symlink) {
        outcome = placeSymlink(placed, problem);
      } else {
        outcome = placeHardLink(placed, realNames, problem);
      }
      account(job, outcome, problem, progress);
    }
  }


  void placeFolder(const Placing& placed) {
    std::string problem;
    int fd = extractor_->openFolder(placed.job, problem);
    if (fd < 0) {
      refuse(problem);
      plans_[placed.job].status = Status::Failed;
      return;
    }
    ::close(fd);
    plans_[placed.job].status = Status::Done;
    ++folders_;
  }

  Extractor::Outcome placeFile(const Placing& placed, std::string& problem) {
    return extractor_->place(placed.job, false, problem, [&](int folder, const std::string& name, std::string& why) {
      return writeNewFile(folder, name, placed, why);
    });
  }

  Extractor::Outcome placeSymlink(const Placing& placed, std::string& problem) {
    const char* link = archive_entry_symlink(placed.entry);
    Times times(placed.member);
    return extractor_->place(placed.job, false, problem, [&](int folder, const std::string& name, std::string& why) {
      if (::symlinkat(link ? link : "", folder, name.c_str()) != 0 ||
          ::utimensat(folder, name.c_str(), times.pair, AT_SYMLINK_NOFOLLOW) != 0) {
        why = extractor_->shown(placed.job) + ": " + std::strerror(errno);
        return false;
      }
      return true;
    });
  }

  // A hard link: linked to the file restored for its target in this run.
  // In some formats (newc cpio) the group's data travels with its last
  // link: it is written into that file, which all the links share.
  Extractor::Outcome placeHardLink(const Placing& placed, RealPathIndex& realNames, std::string& problem) {
    const char* target = archive_entry_hardlink(placed.entry);
    std::uint32_t linked = target ? realNames.find(target) : kNoMember;
    const std::uint32_t source = linked == kNoMember ? kNoPlan : planOf_[linked];
    const bool haveSource = source != kNoPlan && plans_[source].status == Status::Done &&
                            volume_.members[linked].kind == MemberKind::File;
    const bool carriesData = archive_entry_size_is_set(placed.entry) && archive_entry_size(placed.entry) > 0;
    return extractor_->place(placed.job, haveSource, problem, [&](int folder, const std::string& name, std::string& why) {
      if (!haveSource) {
        if (carriesData) return writeNewFile(folder, name, placed, why);
        why = extractor_->shown(placed.job) + ": not restored: it is a hard link to a file that was not restored";
        return false;
      }
      int from = extractor_->openFolder(plans_[source].parent, why);
      if (from < 0) return false;
      const std::string& sourceName = plans_[source].name;
      bool ok = !carriesData || writeSharedData(from, source, placed, why);
      if (ok && ::linkat(from, sourceName.c_str(), folder, name.c_str(), 0) != 0) {
        why = extractor_->shown(placed.job) + ": " + std::strerror(errno);
        ok = false;
      }
      ::close(from);
      return ok;
    });
  }

  // A new file `name` in `folder` with the member's data, mode and time.
  bool writeNewFile(int folder, const std::string& name, const Placing& placed, std::string& why) {
    int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    std::string problem = ok ? "" : std::strerror(errno);
    Times times(placed.member);
    if (ok && !WriteMemberData(placed.handle, placed.entry, fd, problem)) ok = false;
    if (ok && (::fchmod(fd, restoredMode(placed.member.mode)) != 0 || ::futimens(fd, times.pair) != 0)) {
      problem = std::strerror(errno);
      ok = false;
    }
    if (fd >= 0 && ::close(fd) != 0 && ok) {
      problem = std::strerror(errno);
      ok = false;
    }
    if (!ok) why = extractor_->shown(placed.job) + ": " + problem;
    return ok;
  }

  // The data a later link of a hard-link group carries, written into the
  // file the links share (in the folder `from`), as this run wrote it.
  bool writeSharedData(int from, std::uint32_t source, const Placing& placed, std::string& why) {
    int fd = ::openat(from, plans_[source].name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    std::string problem;
    Times times(placed.member);
    bool ok = fd >= 0 && ::fstat(fd, &info) == 0;
    if (ok && !SameFile(info, plans_[source])) {
      problem = "changed while it was restored";
      ok = false;
    }
    ok = ok && ::ftruncate(fd, 0) == 0 && WriteMemberData(placed.handle, placed.entry, fd, problem) &&
         ::fchmod(fd, restoredMode(placed.member.mode)) == 0 && ::futimens(fd, times.pair) == 0;
    if (!ok) why = extractor_->shown(source) + ": " + (problem.empty() ? std::strerror(errno) : problem);
    if (fd >= 0) ::close(fd);
    return ok;
  }

  // What came of a member that is not a folder.
  void account(std::uint32_t job, Extractor::Outcome outcome, const std::string& problem, Progress& progress) {
    if (outcome == Extractor::Outcome::Failed) {
      refuse(problem);
      plans_[job].status = Status::Failed;
    } else if (outcome == Extractor::Outcome::Kept) {
      Say(err_, "kept " + extractor_->shown(job) + ": it is there already (/O overwrites)");
      plans_[job].status = Status::Kept;
      ++kept_;
    } else {
      plans_[job].status = Status::Done;
      ++files_;
      progress.tick(files_, bytes_);
    }
  }

  // Every member chosen is accounted for: folders that only the paths of
  // their members name are made here when nothing made them yet; anything
  // else still pending is named with the reason.
  void accountForTheRest() {
    for (std::uint32_t job = 0; job < plans_.size(); ++job) {
      if (!plans_[job].chosen || plans_[job].status != Status::Pending) continue;
      const Member& member = volume_.members[plans_[job].member];
      if (member.kind == MemberKind::Folder && !member.stored) {
        std::string problem;
        int fd = extractor_->openFolder(job, problem);
        if (fd >= 0) {
          ::close(fd);
          plans_[job].status = Status::Done;
          continue;
        }
        refuse(problem);
        continue;
      }
      refuse(extractor_->shown(job) + ": not restored: " + stopped_);
    }
    if (check_.state == VolumeState::Damaged)
      refuse("volume " + volumeText_ + " " + check_.reason + ": members after that point are not restored");
  }

  // The folder of `fd` when it is the one this run opened for `job`; else
  // it is closed and -1.
  int checked(int fd, std::uint32_t job) const {
    struct stat info;
    if (fd >= 0 && ::fstat(fd, &info) == 0 && SameFile(info, plans_[job])) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  }

  // The folder of `job` opened again through the drive.
  int reopen(std::uint32_t job) {
    std::vector<std::string> all = extractor_->parts(job);
    std::string problem;
    int fd = checked(drive_->openFolder(all, all.size(), false, problem), job);
    if (fd < 0) refuse(extractor_->shown(job) + ": changed while it was restored");
    return fd;
  }

  // A folder restored gets its mode and time (when this run made it, or
  // with /O), one made only to hold members the ordinary mode.
  void finishFolder(std::uint32_t job, int fd) {
    const Plan& folder = plans_[job];
    const Member& member = volume_.members[folder.member];
    if (folder.chosen && member.stored && (folder.made || overwrite_)) {
      Times times(member);
      if (::fchmod(fd, restoredMode(member.mode)) != 0 || ::futimens(fd, times.pair) != 0)
        refuse(extractor_->shown(job) + ": " + std::strerror(errno));
    } else if (folder.made) {
      ::fchmod(fd, 0777 & ~umask_);
    }
  }

  // Folders last, each after what it holds, so that writing into them
  // changed nothing and a read-only folder did not stand in the way. The
  // walk goes down from each folder and back up through "..", each folder
  // checked to be the one this run opened, so that it takes one descriptor
  // at a time however deep the folders go.
  void finishFolders() {
    std::vector<std::uint32_t> firstChild(plans_.size(), kNoPlan), nextSibling(plans_.size(), kNoPlan);
    for (std::uint32_t job = static_cast<std::uint32_t>(plans_.size()); job-- > 1;) {
      const Plan& folder = plans_[job];
      if (!folder.known || volume_.members[folder.member].kind != MemberKind::Folder) continue;
      nextSibling[job] = firstChild[folder.parent];
      firstChild[folder.parent] = job;
    }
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
        int below = checked(::openat(fd, plans_[child].name.c_str(), kFolderFlags), child);
        if (below < 0) {
          refuse(extractor_->shown(child) + ": changed while it was restored");
          continue;
        }
        ::close(fd);
        fd = below;
        stack.push_back({child, firstChild[child]});
        continue;
      }
      finishFolder(top.job, fd);
      stack.pop_back();
      if (stack.empty()) break;
      int up = checked(::openat(fd, "..", kFolderFlags), stack.back().job);
      ::close(fd);
      fd = up >= 0 ? up : reopen(stack.back().job);
    }
    if (fd >= 0) ::close(fd);
  }

  // The folders of the target path that this run made get the ordinary mode.
  void finishTargetPath() {
    for (std::size_t depth : extractor_->targetMade()) {
      std::string problem;
      int made = drive_->openFolder(resolved_.parts, depth, false, problem);
      if (made >= 0) {
        ::fchmod(made, 0777 & ~umask_);
        ::close(made);
      }
    }
  }

  int report() {
    out_ << "Restored " << files_ << " file(s) and " << folders_ << " folder(s)";
    if (kept_) out_ << "; kept " << kept_ << " existing file(s) (use /O to overwrite)";
    if (failed_) out_ << "; " << failed_ << " member(s) not restored";
    out_ << ".\r\n";
    return failed_ ? 1 : 0;
  }

  std::ostream& out_;
  std::ostream& err_;
  int status_ = 0;

  // The command.
  std::string source_;
  DosTarget target_;
  Switches switches_;
  bool subfolders_ = false, overwrite_ = false;
  std::string volumeText_;
  mode_t umask_ = 0;
  bool asRoot_ = false;

  // The volume and the source in it.
  std::optional<Tape> tape_;
  std::string volumePath_;
  Volume volume_;
  VolumeCheck check_;
  Selection selection_;

  // The target, the plan, and what writes it.
  std::optional<DriveFolder> drive_;
  ResolvedTarget resolved_;
  std::vector<Plan> plans_;
  std::vector<std::uint32_t> planOf_;
  std::optional<Extractor> extractor_;

  // What came of it.
  std::int64_t files_ = 0, folders_ = 0, kept_ = 0, bytes_ = 0, failed_ = 0;
  // Why the members still pending at the end were not reached.
  std::string stopped_ = "not found in the volume";
};

}  // namespace

int Restore(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
  return Restoration(out, err).run(words);
}

}  // namespace tape
