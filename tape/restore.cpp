/*
 * Restores chosen members of one tape volume into a folder below a DOS drive. Restore first
 * settles the switches, tape, volume, source and target, and makes a plan with the path of each
 * chosen member. It then goes through the archive once, finds the plan of each header by its
 * position, and has Extractor put files and links in place. The status kept in each plan decides
 * whether a later hard link may use a file, and which members are named at the end as not
 * restored. Modes and times of folders are set last.
 */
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

struct Plan {
  std::uint32_t member = kNoMember;
  std::vector<std::string> parts;  // below the drive's folder
  Status status = Status::Pending;
};

// The first `count` parts with "/" between them: A, B, C with a count of 2 gives "A/B", and a
// count of 0 gives an empty string. `count` must not exceed the number of parts.
std::string JoinParts(const std::vector<std::string>& parts, std::size_t count) {
  std::string joined;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) joined += '/';
    joined += parts[i];
  }
  return joined;
}

// Writes below the drive's folder without ever leaving it: every folder is
// opened through DriveFolder::openFolder, every file is made under a
// temporary name and renamed into place.
class Extractor {
 public:
  // The drive is held by reference and has to outlive the extractor.
  Extractor(const DriveFolder& drive, bool overwrite) : drive_(drive), overwrite_(overwrite) {}

  std::string shown(const std::vector<std::string>& parts) const { return drive_.shown(parts, parts.size()); }

  // The folder made of the first `count` parts, made where missing. Returns
  // a descriptor to close, or -1 with `error` set.
  int openFolder(const std::vector<std::string>& parts, std::size_t count, std::string& error) {
    std::vector<std::size_t> made;
    int fd = drive_.openFolder(parts, count, true, error, &made);
    // Each depth is the number of leading parts of a folder that was just made: for A, B, C with
    // only A there, 2 and 3 record "A/B" and "A/B/C". This runs before the result is looked at, so
    // folders made on the way to a failure are recorded too.
    for (std::size_t depth : made)
      made_.emplace(
          JoinParts(parts, depth),
          std::vector<std::string>(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(depth)));
    return fd;
  }

  bool made(const std::vector<std::string>& parts) const {
    return made_.count(JoinParts(parts, parts.size())) > 0;
  }
  const std::map<std::string, std::vector<std::string>>& madeFolders() const { return made_; }

  enum class Outcome { Written, Kept, Failed };

  // Puts an entry at `parts` by making it under a temporary name in its
  // folder (`make` gets the folder and that name) and renaming it into place.
  template <typename Make>
  Outcome place(const std::vector<std::string>& parts, bool hardLink, std::string& error, Make make) {
    // `parts` must hold at least the entry's own name, since the folder is everything before the
    // last part.
    int folder = openFolder(parts, parts.size() - 1, error);
    if (folder < 0) return Outcome::Failed;
    const std::string& name = parts.back();
    struct stat info;
    // The entry itself is looked at, not what it points to: a symbolic link counts as being there
    // even when its target is missing, and overwriting replaces the link, not the target.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      // Comes before the overwrite test, because a folder is never replaced by a file or a link,
      // whatever the switches say.
      if (S_ISDIR(info.st_mode)) {
        error = shown(parts) + ": a folder of that name is in the way";
        ::close(folder);
        return Outcome::Failed;
      }
      if (!overwrite_) {
        ::close(folder);
        return Outcome::Kept;
      }
    }
    // The process number keeps two restores apart and the counter keeps the entries of one run
    // apart, as in ".tape-restore-1234-7".
    std::string temporary = ".tape-restore-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_);
    bool ok = make(folder, temporary, error);
    // The rename replaces an existing file in one step, so the final name holds either the old
    // file or the finished new one, never a half-written one.
    if (ok && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
      error = shown(parts) + ": " + std::strerror(errno);
      ok = false;
    }
    // Left over when the rename failed, or when it was onto another link
    // to the same file (which leaves both names).
    if (!ok || hardLink) ::unlinkat(folder, temporary.c_str(), 0);
    ::close(folder);
    return ok ? Outcome::Written : Outcome::Failed;
  }

 private:
  const DriveFolder& drive_;
  bool overwrite_;
  // The folders made in this run, by joined path, with the parts needed to open them again.
  std::map<std::string, std::vector<std::string>> made_;
  unsigned long counter_ = 0;
};

// The two times in the order futimens and utimensat take them, access then modification; both get
// the member's modification time.
struct Times {
  struct timespec pair[2];
  explicit Times(const Member& member) {
    pair[0].tv_sec = pair[1].tv_sec = static_cast<time_t>(member.mtime);
    pair[0].tv_nsec = pair[1].tv_nsec = static_cast<long>(member.mtimeNsec);
  }
};

// The member of a stored path (for hard links), found by real names.
std::uint32_t FindByRealPath(const Volume& volume, const std::string& name) {
  // Goes down from member 0, the root, one part at a time. The children of a folder are a run in
  // volume.children: firstChild 5 and childCount 3 mean entries 5 to 7. Names are compared
  // exactly, case included, and of two children with the same name the last one is taken.
  std::vector<std::string_view> parts;
  std::string reason;
  if (!SplitMemberPath(name, parts, reason)) return kNoMember;
  std::uint32_t at = 0;
  for (std::string_view part : parts) {
    const Member& folder = volume.members[at];
    std::uint32_t next = kNoMember;
    for (std::uint32_t i = 0; i < folder.childCount; ++i) {
      std::uint32_t child = volume.children[folder.firstChild + i];
      if (volume.members[child].name == part) next = child;
    }
    if (next == kNoMember) return kNoMember;
    at = next;
  }
  return at;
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
      // A trial parse of this word alone; its values are thrown away, and the accepted words are
      // parsed together further down.
      Switches probe;
      std::string probeError;
      isSwitches = ParseSwitches({word}, probe, probeError);
      if (!isSwitches && switchError.empty()) switchError = probeError;
    }
    (isSwitches ? switchWords : places).push_back(word.substr(first));
  }
  // With too many places, one of them is likely a mistyped switch that was taken for a path, so
  // the first switch error says more than the general message.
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
  // Without /K the setuid, setgid and sticky bits are dropped: a stored mode of 04755 is restored
  // as 0755.
  const std::uint32_t modeBits = switches.keepSpecialBits ? 07777 : 0777;
  const std::string volumeText = std::to_string(switches.volume);
  // For failures before the pass through the archive, where the command simply ends with 1. From
  // there on `report` is used, which counts the failure and lets the rest go on.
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
  // Needs a volume number of at least 1: volume 2 is entry 1 of the list.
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
  // For a single name the target may end in a new file name, which is cut off to leave the folder:
  // "\DOS\NEW.TXT" becomes "\DOS\". Without a backslash nothing is left.
  if (singleName && !targetPath.empty() && targetPath.back() != '\\')
    targetPath.erase(targetPath.rfind('\\') == std::string::npos ? 0 : targetPath.rfind('\\') + 1);
  std::vector<std::string> preferred;
  std::string slashTarget = targetPath;
  std::replace(slashTarget.begin(), slashTarget.end(), '\\', '/');
  if (UpperAscii(targetPath) == volume.dosPath(selection.folder) ||
      UpperAscii(slashTarget) == UpperAscii(volume.realPath(selection.folder))) {
    // Climbs from the folder to the root, putting each name in front of the ones before: for A/B/C
    // it adds C, then B, then A. The root itself, member 0, has no part.
    for (std::uint32_t at = selection.folder; at != 0; at = volume.members[at].parent)
      preferred.insert(preferred.begin(), volume.members[at].name);
  }
  const char* driveSetting = std::getenv("RK_DRIVES");
  DosTarget target;
  if (!ResolveDosTarget(targetText, platform::ParseDriveMap(driveSetting ? driveSetting : ""), preferred,
                        singleName, target, error))
    return fail(error);

  // What goes: the plan of every member chosen, by its path below the drive's folder.
  std::vector<Plan> plans;
  // From a member's index to the index of its plan; kNoMember marks a member that was not chosen.
  std::vector<std::uint32_t> planOf(volume.members.size(), kNoMember);
  auto plan = [&](std::uint32_t member, std::vector<std::string> parts) {
    planOf[member] = static_cast<std::uint32_t>(plans.size());
    plans.push_back({member, std::move(parts), Status::Pending});
  };
  // The source folder itself is planned at the target, so that its own mode and times can be given
  // to it. The root of a volume gets no plan.
  if (selection.wholeFolder && selection.folder != 0) plan(selection.folder, target.parts);
  // Folders still to be gone through, each with the path its members go to. Using a list in place
  // of recursion keeps a deep tree off the call stack.
  std::vector<std::pair<std::uint32_t, std::vector<std::string>>> pending{{selection.folder, target.parts}};
  while (!pending.empty()) {
    auto [folder, prefix] = std::move(pending.back());
    pending.pop_back();
    const Member& dir = volume.members[folder];
    for (std::uint32_t i = 0; i < dir.childCount; ++i) {
      std::uint32_t index = volume.children[dir.firstChild + i];
      const Member& member = volume.members[index];
      std::vector<std::string> parts = prefix;
      if (member.kind == MemberKind::Folder) {
        if (!subfolders) continue;
        parts.push_back(member.name);
        // With a pattern, folders are searched but not planned, so one without a matching file is
        // not made; `place` makes those that are needed. The plan gets a copy of `parts`, which is
        // why it can be moved on the next line.
        if (selection.wholeFolder) plan(index, parts);
        pending.emplace_back(index, std::move(parts));
        continue;
      }
      if (!MatchesDosPattern(selection.pattern, member.dosName)) continue;
      // Naming the file by its own DOS name is no renaming: for "Quarterly Report 1994.xls", the
      // target QUARTE~1.XLS keeps the real name, while REPORT.XLS becomes the new one.
      bool renamed = !target.fileName.empty() && UpperAscii(target.fileName) != member.dosName;
      parts.push_back(renamed ? target.fileName : member.name);
      plan(index, std::move(parts));
    }
  }
  // Members refused when the volume was read count as failures from the start, whether or not the
  // source covers them, so the command then ends with 1.
  std::int64_t failed = static_cast<std::int64_t>(volume.refused.size());
  for (const RefusedMember& refused : volume.refused)
    Say(err, "refused " + refused.name + ": " + refused.reason);
  // A whole folder with nothing to restore is no error: its target is still made below.
  if (plans.empty() && !selection.wholeFolder)
    return fail("nothing on volume " + volumeText + " matches " + places[0]);

  std::optional<DriveFolder> drive = DriveFolder::Open(target.drive, error);
  if (!drive) return fail(error);
  Extractor extractor(*drive, overwrite);
  {
    // Makes and opens the target before the archive is opened, so that a target that cannot be
    // used ends the command with no member written.
    int fd = extractor.openFolder(target.parts, target.parts.size(), error);
    if (fd < 0) return fail(error + ": nothing restored");
    ::close(fd);
  }
  const bool targetMade = !target.parts.empty() && extractor.made(target.parts);

  out << "Restoring " << PrintableAscii(places[0]) << " from volume " << volumeText << " of tape "
      << PrintableAscii(tape->label.empty() ? "(no label)" : tape->label) << " to "
      << PrintableAscii(drive->shown(target.parts, target.parts.size())) << "\r\n";
  ReadArchive handle = OpenArchive(path, switches.password, error);
  std::int64_t files = 0, folders = 0, kept = 0, bytes = 0;
  struct FolderTimes {
    std::vector<std::string> parts;
    std::uint32_t member;
  };
  std::vector<FolderTimes> folderTimes;
  Progress progress(err);
  auto report = [&](const std::string& message) {
    Say(err, message);
    ++failed;
  };
  // Why the members still pending at the end were not reached.
  std::string stopped = "not found in the volume";
  if (!handle) {
    report(path + ": " + error);
    stopped = "the volume cannot be read";
  } else {
    std::vector<std::string_view> split;
    std::string reason;
    // `position` counts every header, also those passed over, because byPosition is indexed by the
    // order of headers in the archive. Each `continue` has to keep that count going.
    for (std::size_t position = 0;; ++position) {
      archive_entry* entry = nullptr;
      int status = archive_read_next_header(handle.get(), &entry);
      if (status == ARCHIVE_EOF) break;
      // A mere warning does not stop the restore. Anything worse ends the pass: what is in place
      // stays, and the members not yet reached are named at the end with this reason.
      if (status < ARCHIVE_WARN) {
        const char* message = archive_error_string(handle.get());
        report("volume " + volumeText + " cannot be read whole: " + (message ? message : "damaged"));
        stopped = "the volume cannot be read up to it";
        break;
      }
      if (position >= volume.byPosition.size()) break;
      std::uint32_t index = volume.byPosition[position];
      // Nothing has to be done about the data of a member that was not chosen; libarchive skips it
      // when the next header is read.
      if (index == kNoMember || planOf[index] == kNoMember) continue;
      const Member& member = volume.members[index];
      // The archive was opened again after its tree was read. If the last part of the name no
      // longer fits the member at this position, the positions cannot be relied on, and the pass
      // stops before writing this entry.
      if (!SplitMemberPath(MemberName(entry), split, reason) || split.empty() ||
          split.back() != member.name) {
        report("volume " + volumeText + " changed while it was restored");
        stopped = "the volume changed while it was restored";
        break;
      }
      // The reference stays valid because no plan is added once the pass has begun.
      Plan& job = plans[planOf[index]];
      Times times(member);
      std::string problem;
      if (member.kind == MemberKind::Folder) {
        int fd = extractor.openFolder(job.parts, job.parts.size(), problem);
        if (fd < 0) {
          report(problem);
          job.status = Status::Failed;
          continue;
        }
        ::close(fd);
        // A folder that was there before the restore keeps its mode and times unless /O is given.
        // The rest are only noted here, as writing into a folder would change its time again.
        if (extractor.made(job.parts) || overwrite || (job.parts == target.parts && targetMade))
          folderTimes.push_back({job.parts, index});
        job.status = Status::Done;
        ++folders;
        continue;
      }
      Extractor::Outcome outcome = Extractor::Outcome::Failed;
      if (member.kind == MemberKind::File) {
        outcome = extractor.place(
            job.parts, false, problem, [&](int folder, const std::string& name, std::string& why) {
              // O_EXCL insists on a new file, and mode 0600 keeps the contents to the owner until
              // the member's own mode is set.
              int fd =
                  ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
              if (fd < 0) {
                why = extractor.shown(job.parts) + ": " + std::strerror(errno);
                return false;
              }
              // Only ARCHIVE_OK will do: if the data ends in a warning or an error, `place`
              // removes the temporary file and an existing file stays as it was.
              bool ok = archive_read_data_into_fd(handle.get(), fd) == ARCHIVE_OK;
              if (!ok) {
                const char* message = archive_error_string(handle.get());
                why = extractor.shown(job.parts) + ": " + (message ? message : "cannot be read");
              }
              // After the data, since writing would move the modification time. fchmod is not
              // subject to the umask, so the member's mode is set as stored, within modeBits.
              if (ok && (::fchmod(fd, member.mode & modeBits) != 0 || ::futimens(fd, times.pair) != 0)) {
                why = extractor.shown(job.parts) + ": " + std::strerror(errno);
                ok = false;
              }
              // Closing can bring up a write error that was held back. The file is closed in
              // either case, but an earlier error keeps its message.
              if (::close(fd) != 0 && ok) {
                why = extractor.shown(job.parts) + ": " + std::strerror(errno);
                ok = false;
              }
              return ok;
            });
        if (outcome == Extractor::Outcome::Written) bytes += member.size;
      } else if (member.kind == MemberKind::Symlink) {
        // The text belongs to the entry and is used before the next header is read. The times
        // below are set on the link itself, not on its target.
        const char* link = archive_entry_symlink(entry);
        outcome = extractor.place(
            job.parts, false, problem, [&](int folder, const std::string& name, std::string& why) {
              if (::symlinkat(link ? link : "", folder, name.c_str()) != 0 ||
                  ::utimensat(folder, name.c_str(), times.pair, AT_SYMLINK_NOFOLLOW) != 0) {
                why = extractor.shown(job.parts) + ": " + std::strerror(errno);
                return false;
              }
              return true;
            });
      } else {  // a hard link: to the file restored for its target in this run
        std::uint32_t linked = FindByRealPath(volume, archive_entry_hardlink(entry));
        // The target must be a file finished earlier in this pass. One that is Kept is turned
        // down, as the file on the drive may have other contents, and so is one that is still
        // Pending. The test for kNoMember comes first because `linked` is then used as an index.
        if (linked == kNoMember || planOf[linked] == kNoMember ||
            plans[planOf[linked]].status != Status::Done || volume.members[linked].kind != MemberKind::File) {
          report(extractor.shown(job.parts) +
                 ": not restored: it is a hard link to a file that was not restored");
          job.status = Status::Failed;
          continue;
        }
        const std::vector<std::string>& source = plans[planOf[linked]].parts;
        outcome = extractor.place(
            job.parts, true, problem, [&](int folder, const std::string& name, std::string& why) {
              // The source is opened by its planned path, which may differ from its path in the
              // volume, for example when the target is another folder.
              int from = extractor.openFolder(source, source.size() - 1, why);
              if (from < 0) return false;
              bool ok = ::linkat(from, source.back().c_str(), folder, name.c_str(), 0) == 0;
              if (!ok) why = extractor.shown(job.parts) + ": " + std::strerror(errno);
              ::close(from);
              return ok;
            });
      }
      if (outcome == Extractor::Outcome::Failed) {
        report(problem);
        job.status = Status::Failed;
      } else if (outcome == Extractor::Outcome::Kept) {
        // Not counted as a failure: a run that only keeps files still ends with 0.
        Say(err, "kept " + extractor.shown(job.parts) + ": it is there already (/O overwrites)");
        job.status = Status::Kept;
        ++kept;
      } else {
        job.status = Status::Done;
        ++files;
        progress.tick(files, bytes);
      }
    }
  }
  // Every member chosen is accounted for: folders that only the paths of
  // their members name are made here when nothing made them yet; anything
  // else still pending is named with the reason.
  for (Plan& job : plans) {
    if (job.status != Status::Pending) continue;
    const Member& member = volume.members[job.member];
    // A folder without a header of its own cannot turn up in the pass, so being pending is normal
    // for it. It is made here but left out of the folder count.
    if (member.kind == MemberKind::Folder && !member.stored) {
      std::string problem;
      int fd = extractor.openFolder(job.parts, job.parts.size(), problem);
      if (fd >= 0) {
        ::close(fd);
        job.status = Status::Done;
        continue;
      }
      report(problem);
      continue;
    }
    report(extractor.shown(job.parts) + ": not restored: " + stopped);
  }
  // Counts as one more failure even when every chosen member came before the damage, so the
  // command ends with 1.
  if (check.state == VolumeState::Damaged)
    report("volume " + volumeText + " " + check.reason + ": members after that point are not restored");

  // Folders last, deepest first, so that writing into them changed nothing
  // and a read-only folder did not stand in the way.
  std::stable_sort(folderTimes.begin(), folderTimes.end(), [](const FolderTimes& a, const FolderTimes& b) {
    // More parts means deeper: A/B/C is finished before A/B, so A/B still has its working mode
    // while the folder below it is opened.
    return a.parts.size() > b.parts.size();
  });
  for (const FolderTimes& folder : folderTimes) {
    const Member& member = volume.members[folder.member];
    if (!member.stored) continue;
    std::string problem;
    int fd = extractor.openFolder(folder.parts, folder.parts.size(), problem);
    Times times(member);
    // The tests stop at the first failure. `problem` holds text when the folder could not be
    // opened; otherwise errno tells why the mode or the times were not set.
    if (fd < 0 || ::fchmod(fd, member.mode & modeBits) != 0 || ::futimens(fd, times.pair) != 0)
      report(problem.empty() ? extractor.shown(folder.parts) + ": " + std::strerror(errno) : problem);
    if (fd >= 0) ::close(fd);
  }
  // Folders made only to hold members get the ordinary mode.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // Folders that were given their stored mode above; the loop below must not replace it with the
  // ordinary one.
  std::set<std::string> withTimes;
  for (const FolderTimes& folder : folderTimes)
    if (volume.members[folder.member].stored) withTimes.insert(JoinParts(folder.parts, folder.parts.size()));
  for (const auto& [made, parts] : extractor.madeFolders()) {
    if (withTimes.count(made)) continue;
    std::string problem;
    // Opened with `false`, so a folder that has gone since is not made again. The mode is what a
    // plain mkdir would give: with a umask of 022 it is 0755.
    int fd = drive->openFolder(parts, parts.size(), false, problem);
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
