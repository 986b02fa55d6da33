#include "tape/listing.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <ostream>

#include "catalogue/format/name_escape.h"
#include "platform/settings.h"
#include "platform/standard_options.h"
#include "tape/archive_io.h"
#include "tape/dos_names.h"
#include "tape/drive.h"
#include "tape/switches.h"
#include "tape/volume.h"

namespace tape {
namespace {

// The real-name section is sent unless the setting says not to, for a
// catalogue that is to hold the DOS names only.
bool RealNamesWanted() { return platform::TapeRealNames(platform::EnvironmentSettings()); }

// Collects the listing and hands it to the stream in large pieces.
class LineWriter {
 public:
  // The spare 4096 bytes let a line run past the flush mark without the buffer having to grow.
  explicit LineWriter(std::ostream& out) : out_(out) { buffer_.reserve(kFlushAt + 4096); }
  // Search has many early returns; this sends out whatever they left in the buffer.
  ~LineWriter() { flush(); }
  std::string& text() { return buffer_; }
  void endLine() {
    buffer_ += "\r\n";
    if (buffer_.size() >= kFlushAt) flush();
  }
  void line(const std::string& text) {
    buffer_ += text;
    endLine();
  }
  void flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kFlushAt = 1 << 16;
  std::ostream& out_;
  std::string buffer_;
};

void AppendPadded(std::string& line, std::string_view text, std::size_t width) {
  line.append(text);
  if (text.size() < width) line.append(width - text.size(), ' ');
}

// Right-aligns a number, its digits produced last first. 1204 in width 11 gives seven blanks and
// "1204"; zero gives "0" thanks to the do-while, and a negative number is shown as 0. A number
// wider than `width` is not cut.
void AppendNumber(std::string& line, std::int64_t number, std::size_t width) {
  char digits[24];
  int count = 0;
  std::uint64_t value = number < 0 ? 0 : static_cast<std::uint64_t>(number);
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  if (static_cast<std::size_t>(count) < width) line.append(width - static_cast<std::size_t>(count), ' ');
  while (count) line += digits[--count];
}

// Local date and time texts of a moment, "MM-DD-YYYY" and "HH:MM:SS";
// remembers the last moment, since the members of a volume often share one.
class TimeTexts {
 public:
  void set(std::time_t moment) {
    // valid_ is needed because last_ starts at 0, itself a real moment: without it set(0) would
    // leave the texts unset.
    if (valid_ && moment == last_) return;
    std::tm local{};
    // A moment that cannot be converted is shown as 01-00-1900 00:00:00, the texts of a zeroed tm.
    if (!localtime_r(&moment, &local)) local = std::tm{};
    auto two = [](char* at, int value) {
      at[0] = static_cast<char>('0' + value / 10 % 10);
      at[1] = static_cast<char>('0' + value % 10);
    };
    two(date_, local.tm_mon + 1);
    date_[2] = '-';
    two(date_ + 3, local.tm_mday);
    date_[5] = '-';
    int year = local.tm_year + 1900;
    two(date_ + 6, year / 100);
    two(date_ + 8, year % 100);
    two(time_, local.tm_hour);
    time_[2] = ':';
    two(time_ + 3, local.tm_min);
    time_[5] = ':';
    two(time_ + 6, local.tm_sec);
    last_ = moment;
    valid_ = true;
  }
  std::string_view date() const { return std::string_view(date_, 10); }
  std::string_view time() const { return std::string_view(time_, 8); }
  std::string_view hoursMinutes() const { return std::string_view(time_, 5); }

 private:
  bool valid_ = false;
  std::time_t last_ = 0;
  char date_[11] = {};  // MM-DD-YYYY
  char time_[9] = {};   // HH:MM:SS
};

void AppendEntry(std::string& line, const Member& member, const std::string& folderPath, TimeTexts& times) {
  AppendPadded(line, member.dosName, 12);
  line += ' ';
  if (member.kind == MemberKind::Folder) {
    line.append(6, ' ');
    line += "<DIR>";
  } else {
    AppendNumber(line, member.size, 11);
  }
  times.set(static_cast<std::time_t>(member.mtime));
  line += ' ';
  line += times.date();
  line += ' ';
  line += times.hoursMinutes();
  line += "  ";
  line += (member.mode & 0200) ? '.' : 'R';
  // The real name is asked, since an alias has lost its leading dots.
  line += member.name.starts_with('.') ? 'H' : '.';
  line += 'A';
  line += ' ';
  line += folderPath;
  if (member.kind == MemberKind::Folder) {
    line += member.dosName;
    line += '\\';
  }
}

// The DOS and real paths of the folder being listed ("\\DOS\\", "/dos/"),
// kept as the listing goes down and back up the tree, so that each folder
// costs the length of its own names, however deep it lies.
class FolderPaths {
 public:
  FolderPaths(const Volume& volume, std::uint32_t top)
      : volume_(volume), dos_(volume.dosPath(top)), real_(volume.realPath(top)) {
    dosEnds_.push_back(dos_.size());
    realEnds_.push_back(real_.size());
  }
  // The folder listed next, `depth` folders below the top one (0: the top).
  void enter(std::uint32_t folder, std::size_t depth) {
    dos_.resize(dosEnds_[depth > 0 ? depth - 1 : 0]);
    real_.resize(realEnds_[depth > 0 ? depth - 1 : 0]);
    if (depth == 0) return;
    const Member& member = volume_.members[folder];
    dos_.append(member.dosName) += '\\';
    real_.append(member.name) += '/';
    dosEnds_.resize(depth);
    realEnds_.resize(depth);
    dosEnds_.push_back(dos_.size());
    realEnds_.push_back(real_.size());
  }
  const std::string& dos() const { return dos_; }
  const std::string& real() const { return real_; }

 private:
  const Volume& volume_;
  std::string dos_, real_;
  std::vector<std::size_t> dosEnds_, realEnds_;  // the paths' lengths at each depth
};

// The lines that account for the members not listed, one for each with
// its name and the reason, and one that tells of absolute names. They
// stand between the volume line and the "Created" line, where the
// catalogue passes over every line, and none of them begins with
// "Created". Names are escaped as in the real-name section; one longer than
// a line should be is cut, with its length.
void WriteLeftOut(LineWriter& writer, const Volume& volume) {
  for (const RefusedMember& refused : volume.refused) {
    std::string& line = writer.text();
    line += "Left out: ";
    const std::size_t length = refused.fullLength();
    if (length <= RefusedMember::kMostShown) {
      catalogue::AppendEscapedName(line, refused.name);
    } else {
      catalogue::AppendEscapedName(line, std::string_view(refused.name).substr(0, RefusedMember::kMostShown));
      line += "... (" + std::to_string(length) + " bytes)";
    }
    line += ": ";
    // No double quote on a line of the listing, as in the rest of it.
    std::string reason = PrintableAscii(refused.reason);
    std::replace(reason.begin(), reason.end(), '"', '\'');
    line += reason;
    writer.endLine();
  }
  if (volume.absoluteNames > 0)
    writer.line("Absolute names: " + std::to_string(volume.absoluteNames) +
                " member(s) taken without the leading /, and restored below the target folder.");
}

}  // namespace

int Search(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
  std::string pattern = "*.*";
  std::vector<std::string> switchWords;
  bool havePattern = false;
  for (const std::string& word : words) {
    std::size_t first = word.find_first_not_of(" \t");
    if (first != std::string::npos && word[first] == '/') {
      switchWords.push_back(word);
    } else if (first != std::string::npos && !havePattern) {
      pattern = word.substr(first);
      havePattern = true;
    } else if (first != std::string::npos) {
      Say(err, "search takes one pattern, not \"" + word + "\"");
      return 2;
    }
  }
  Switches switches;
  std::string error;
  if (!ParseSwitches(switchWords, switches, error)) {
    Say(err, error);
    return 2;
  }
  const bool subfolders = switches.subfolders.value_or(false);
  const std::string volumeText = std::to_string(switches.volume);

  LineWriter writer(out);
  writer.line("Reelkeep TAPE " + platform::Version() + " - tape drive on archive files");
  std::optional<DriveSetting> drive = CurrentDrive();
  writer.line("Drive folder: " + (drive ? PrintableAscii(drive->folder) : std::string("(not set)")));
  writer.line("Pattern: " + PrintableAscii(pattern));
  writer.line("Waiting for tape in drive...");

  auto fail = [&](const std::string& message) {
    writer.line("Error: " + PrintableAscii(message));
    writer.flush();
    Say(err, message);
    return 1;
  };
  std::optional<Tape> tape = LoadTapeInDrive(drive, error);
  if (!tape) return fail(error);
  if (std::optional<std::string> wrong = WrongTape(*tape)) return fail(*wrong + ".");

  const std::string label = tape->label.empty() ? std::string("(no label)") : PrintableAscii(tape->label);
  const std::string inDrive =
      "Tape " + label + " in drive, " + std::to_string(tape->volumes.size()) + " volume(s).";
  auto endLine = [&](const std::string& summary) {
    std::string& line = writer.text();
    line.append(34, ' ');
    line += "Search complete" + summary;
    writer.endLine();
  };
  // A volume that is not there, or that has no directory of its own, is
  // told on the status line and ends the listing.
  auto status = [&](const std::string& text) {
    writer.line(inDrive);
    writer.line(text);
    endLine(".");
  };
  if (switches.volume > static_cast<int>(tape->volumes.size())) {
    status("Tape " + label + " holds " + std::to_string(tape->volumes.size()) +
           " volume(s). Volume not found.");
    return 1;
  }
  // The volume is read through before anything about it is written, so
  // that a damaged one is told on the error line and never listed in part.
  Volume volume;
  const VolumeCheck check = ReadTapeVolume(*tape, switches.volume, switches.password, volume);
  if (check.state == VolumeState::Continuation) {
    status("Volume " + volumeText + " continues volume " + std::to_string(switches.volume - 1) +
           " and has no directory of its own.");
    return 0;
  }
  if (check.state == VolumeState::Damaged) return fail("Volume " + volumeText + " " + check.reason);
  // A volume whose every member is left out has nothing to catalogue: it
  // is told as an error, with the members and the reasons after it.
  if (!volume.refused.empty() && std::none_of(volume.members.begin() + 1, volume.members.end(),
                                              [](const Member& m) { return m.stored; })) {
    const int status = fail("Volume " + volumeText + " has no member that can be listed: all " +
                            std::to_string(volume.refused.size()) + " are left out");
    WriteLeftOut(writer, volume);
    return status;
  }
  Selection selection;
  if (!LocateSource(volume, pattern, selection, error)) {
    status("Path not found: " + PrintableAscii(error));
    return 1;
  }
  for (const std::string& note : switches.notes) Say(err, note);

  writer.line(inDrive);
  writer.line("");
  writer.line("Searching volume " + volumeText + " for " + PrintableAscii(pattern));
  writer.line("Volume number:  " + volumeText);
  WriteLeftOut(writer, volume);
  TimeTexts times;
  times.set(volume.created);
  {
    std::string& line = writer.text();
    line += "Created    ";
    line += times.date();
    line += " at ";
    line += times.time();
    writer.endLine();
  }
  writer.line("Name           Size       Date       Time  Attr Path");
  writer.line("------------ ----------- ---------- ----- ---- ----");

  const bool everything = selection.pattern == "*.*";
  // The members listed, folder by folder in the listing's order; `visit`
  // gets each member with the paths of its folder.
  auto forEachListed = [&](auto&& visit) {
    FolderPaths paths(volume, selection.folder);
    std::vector<std::pair<std::uint32_t, std::size_t>> pending{{selection.folder, 0}};  // folder, depth
    std::vector<std::uint32_t> below;
    while (!pending.empty()) {
      const auto [folder, depth] = pending.back();
      pending.pop_back();
      paths.enter(folder, depth);
      const Member& dir = volume.members[folder];
      below.clear();
      bool first = true;
      for (std::uint32_t i = 0; i < dir.childCount; ++i) {
        std::uint32_t index = volume.children[dir.firstChild + i];
        const Member& member = volume.members[index];
        if (member.kind == MemberKind::Folder) below.push_back(index);
        if (!everything && !MatchesDosPattern(selection.pattern, member.dosName)) continue;
        visit(paths, member, first);
        first = false;
      }
      if (subfolders)
        for (auto it = below.rbegin(); it != below.rend(); ++it) pending.emplace_back(*it, depth + 1);
    }
  };
  std::int64_t files = 0;
  std::int64_t folders = 0;
  std::int64_t bytes = 0;
  forEachListed([&](const FolderPaths& paths, const Member& member, bool) {
    AppendEntry(writer.text(), member, paths.dos(), times);
    writer.endLine();
    if (member.kind == MemberKind::Folder) {
      ++folders;
    } else {
      ++files;
      bytes += member.size;
    }
  });
  if (!volume.damage.empty()) {
    Say(err, "volume " + volumeText + " ends early (" + volume.damage +
                 "); it is the first part of a split backup, continued on volume " +
                 std::to_string(switches.volume + 1) + ": the listing holds the members before that point");
  }
  endLine(": " + std::to_string(files) + " file(s) in " + std::to_string(folders) + " folder(s), " +
          std::to_string(bytes) + " bytes.");

  // The real-name section: every listed file whose real path is not its DOS
  // path, in the order of the entries above. Left out when there is none.
  if (RealNamesWanted()) {
    bool started = false;
    std::string realFolder;  // escaped
    bool folderDiffers = false;
    forEachListed([&](const FolderPaths& paths, const Member& member, bool first) {
      const std::string& folderPath = paths.dos();
      if (first) {
        const std::string& real = paths.real();
        folderDiffers = real.size() != folderPath.size() ||
                        !std::equal(real.begin(), real.end(), folderPath.begin(),
                                    [](char r, char d) { return r == (d == '\\' ? '/' : d); });
        realFolder = catalogue::EscapedName(real);
      }
      if (member.kind == MemberKind::Folder || (!folderDiffers && member.name == member.dosName)) return;
      if (!started) {
        writer.line(std::string(catalogue::RealNamesSectionLine));
        started = true;
      }
      std::string& line = writer.text();
      line += folderPath;
      line += member.dosName;
      line += ' ';
      line += realFolder;
      catalogue::AppendEscapedName(line, member.name);
      writer.endLine();
    });
  }
  return volume.damage.empty() ? 0 : 1;
}

}  // namespace tape
