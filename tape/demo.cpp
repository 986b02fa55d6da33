/*
 * Builds a tape of three volumes from invented files. Each volume function lists its members in
 * order, with text drawn from a Generator of fixed seed, and WriteDemoVolume turns such a list
 * into a pax tar with times counted back from a fixed moment. No clock or random source is used,
 * which is what keeps the contents repeatable. MakeDemoTape refuses a folder that has volumes
 * already, writes the three and labels the tape last.
 */
#include "tape/demo.h"

#include <sys/stat.h>
#include <utime.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <vector>

#include "tape/archive_io.h"
#include "tape/drive.h"

namespace tape {
namespace {

// WriteDemoVolume looks at `folder` first, then at `link`; a member with neither is a regular
// file, even when its contents are empty.
struct DemoMember {
  std::string path;
  std::string contents;  // empty and folder: a folder
  bool folder = false;
  std::string link;  // a symbolic link when not empty
};

// A small deterministic generator, so that the demo is the same every time.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : state_(seed) {}
  // The state wraps at 32 bits. The low eight bits are dropped because in a generator of this kind
  // they repeat after very few steps; the result is below 2^24.
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  // Draws from the shared state, so the text depends on every draw made before it, not only on the
  // arguments.
  std::string text(const std::string& title, std::size_t lines) {
    static const char* const words[] = {"tape",   "volume", "backup", "budget", "report", "quarter", "system",
                                        "folder", "letter", "summer", "driver", "config", "index",   "draft"};
    std::string body = title + "\n";
    for (std::size_t i = 0; i < lines; ++i) {
      // Four to twelve words a line. The 14 in the next line must stay equal to the number of
      // entries in `words`.
      std::size_t count = 4 + next() % 9;
      for (std::size_t w = 0; w < count; ++w) body += std::string(w ? " " : "") + words[next() % 14];
      body += "\n";
    }
    return body;
  }

 private:
  std::uint32_t state_;
};

std::string Number(unsigned value, int width) {
  std::string digits = std::to_string(value);
  // Pads but never cuts: 7 in width 2 gives "07", 123 gives "123". The comparison keeps the
  // unsigned subtraction from wrapping when the number is already wide enough.
  return std::string(digits.size() < static_cast<std::size_t>(width) ? width - digits.size() : 0, '0') +
         digits;
}

// The order of the calls is part of the result: a file added or moved changes the contents of the
// files after it in this volume.
std::vector<DemoMember> SystemVolume() {
  Generator gen(1);
  std::vector<DemoMember> members;
  auto folder = [&](const std::string& path) { members.push_back({path, "", true, ""}); };
  auto file = [&](const std::string& path, std::size_t lines) {
    members.push_back({path, gen.text(path, lines), false, ""});
  };
  file("AUTOEXEC.BAT", 6);
  file("CONFIG.SYS", 5);
  folder("DOS");
  static const char* const tools[] = {"COMMAND", "FORMAT",   "XCOPY", "EDIT",    "MEM",  "CHKDSK",
                                      "ATTRIB",  "DISKCOPY", "FDISK", "LABEL",   "MODE", "MORE",
                                      "SORT",    "SYS",      "TREE",  "UNDELETE"};
  // The line count, 20 to 59, is drawn before `file` runs and draws the words, as arguments are
  // evaluated before the call.
  for (const char* tool : tools) file(std::string("DOS/") + tool + ".COM", 20 + gen.next() % 40);
  for (unsigned i = 1; i <= 24; ++i) file("DOS/KEYB" + Number(i, 3) + ".SYS", 3);
  folder("WINDOWS");
  folder("WINDOWS/SYSTEM");
  for (unsigned i = 1; i <= 40; ++i) file("WINDOWS/SYSTEM/DRV" + Number(i, 4) + ".DLL", 10 + gen.next() % 30);
  file("WINDOWS/WIN.INI", 30);
  file("WINDOWS/system.ini", 25);
  folder("UTILS");
  folder("UTILS/Disk Tools");
  for (unsigned i = 1; i <= 12; ++i) file("UTILS/Disk Tools/defragmenter part " + Number(i, 2) + ".exe", 15);
  folder("TEMP");  // an empty folder
  // The target is relative to the link's own folder and so names DOS/EDIT.COM from the list above.
  // Added directly, the link draws nothing from the generator.
  members.push_back({"DOS/EDITOR.COM", "", false, "EDIT.COM"});
  return members;
}

// Has a seed of its own, so a change to another volume leaves this one as it is.
std::vector<DemoMember> WorkVolume() {
  Generator gen(2);
  std::vector<DemoMember> members;
  auto folder = [&](const std::string& path) { members.push_back({path, "", true, ""}); };
  auto file = [&](const std::string& path, std::size_t lines) {
    members.push_back({path, gen.text(path, lines), false, ""});
  };
  folder("WORK");
  file("WORK/BUDGET.WK1", 40);
  file("WORK/budget.bak", 40);
  folder("My Documents");
  for (unsigned year = 1990; year <= 1996; ++year)
    for (unsigned quarter = 1; quarter <= 4; ++quarter)
      file("My Documents/Quarterly Report " + std::to_string(year) + " Q" + std::to_string(quarter) + ".xls",
           12);
  folder("My Documents/Letters");
  static const char* const people[] = {"mum",         "the bank",    "Aunt Edith",
                                       "the council", "Mr. O'Brien", "the landlord"};
  for (const char* person : people)
    for (unsigned i = 1; i <= 4; ++i)
      file(std::string("My Documents/Letters/letter to ") + person + " " + std::to_string(i) + ".txt", 8);
  folder("projects");
  for (const char* project : {"ledger", "inventory", "mailmerge"}) {
    std::string base = std::string("projects/") + project;
    // Folders are listed before what they hold, the same order in which a real backup writes them.
    folder(base);
    folder(base + "/src");
    for (unsigned i = 1; i <= 30; ++i) file(base + "/src/module" + Number(i, 2) + ".c", 20 + gen.next() % 60);
    for (unsigned i = 1; i <= 10; ++i) file(base + "/src/module" + Number(i, 2) + ".h", 8);
    file(base + "/Makefile", 12);
    file(base + "/README.TXT", 10);
    file(base + "/release notes.txt", 14);
  }
  return members;
}

std::vector<DemoMember> PhotoVolume() {
  Generator gen(3);
  std::vector<DemoMember> members;
  auto folder = [&](const std::string& path) { members.push_back({path, "", true, ""}); };
  auto file = [&](const std::string& path, std::size_t lines) {
    members.push_back({path, gen.text(path, lines), false, ""});
  };
  folder("photos");
  for (const char* album : {"Summer Holiday 1996", "Christmas 1995", "garden"}) {
    std::string base = std::string("photos/") + album;
    folder(base);
    // The contents are lines of words under the path as title, whatever the extension says.
    for (unsigned i = 1; i <= 40; ++i) file(base + "/IMG_" + Number(i, 4) + ".JPG", 30 + gen.next() % 50);
    file(base + "/captions for the album.txt", 20);
  }
  folder("music");
  folder("music/Café Tunes");
  for (unsigned i = 1; i <= 15; ++i) file("music/Café Tunes/track " + Number(i, 2) + ".mid", 10);
  folder("archive.old");
  // These names exercise the alias rules of AssignDosNames: this one becomes "NOTES_~1.TXT", and
  // ".hidden settings" loses its dot and becomes "HIDDEN~1".
  file("archive.old/notes \"draft\".txt", 6);
  file("archive.old/.hidden settings", 4);
  // This name and the next differ only in case. AssignDosNames keeps this one and, with the
  // upper-case form taken, gives the other "NOTES~1.TXT".
  file("archive.old/NOTES.TXT", 6);
  file("archive.old/notes.txt", 6);
  return members;
}

std::string WriteDemoVolume(const std::string& path, const std::vector<DemoMember>& members,
                            std::time_t when) {
  WriteArchive handle(archive_write_new());
  archive_write_set_format_pax(handle.get());
  archive_write_add_filter_none(handle.get());
  if (archive_write_open_filename(handle.get(), path.c_str()) != ARCHIVE_OK)
    return path + ": " + archive_error_string(handle.get());
  archive_entry* entry = archive_entry_new();
  // Members are a minute apart and the last is one minute before `when`. The first volume has 103
  // members and ends at 15:50, so they run from 14:07 to 15:49.
  std::time_t moment = when - static_cast<std::time_t>(members.size()) * 60;
  for (const DemoMember& member : members) {
    // One entry serves all members; without clearing, a link target or size would carry over to
    // the next.
    archive_entry_clear(entry);
    archive_entry_copy_pathname(entry, member.path.c_str());
    archive_entry_set_mtime(entry, moment, 0);
    moment += 60;
    if (member.folder) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else if (!member.link.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_perm(entry, 0777);
      archive_entry_copy_symlink(entry, member.link.c_str());
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, member.path.ends_with(".COM") ? 0755 : 0644);
      archive_entry_set_size(entry, static_cast<la_int64_t>(member.contents.size()));
    }
    // Data is written only after its header has been accepted. Folders and links have no contents
    // and stop at the header.
    if (archive_write_header(handle.get(), entry) < ARCHIVE_WARN ||
        (!member.contents.empty() &&
         archive_write_data(handle.get(), member.contents.data(), member.contents.size()) < 0)) {
      std::string error = path + ": " + archive_error_string(handle.get());
      archive_entry_free(entry);
      return error;
    }
  }
  archive_entry_free(entry);
  if (archive_write_close(handle.get()) != ARCHIVE_OK)
    return path + ": " + archive_error_string(handle.get());
  // Set after the close, since writing would move the file's time to the present again.
  struct utimbuf times {
    when, when
  };
  ::utime(path.c_str(), &times);
  return "";
}

}  // namespace

int MakeDemoTape(const std::string& folder, std::ostream& out, std::ostream& err) {
  std::error_code failure;
  // `failure` is not looked at; whether the folder can be used is left to LoadTape to tell.
  std::filesystem::create_directories(folder, failure);
  std::string error;
  std::optional<Tape> tape = LoadTape(folder, error);
  if (!tape) {
    err << "tape_demo: " << error << "\n";
    return 1;
  }
  if (!tape->volumes.empty()) {
    err << "tape_demo: " << folder << " holds a tape already\n";
    return 1;
  }
  // 14 March 1994, 4 April 1995 and 21 July 1996, in the afternoon (UTC).
  const std::vector<std::pair<std::vector<DemoMember>, std::time_t>> volumes = {
      {SystemVolume(), 763660200}, {WorkVolume(), 797005800}, {PhotoVolume(), 837960600}};
  std::size_t count = 0;
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "VOL%04zu.TAR", i + 1);
    error = WriteDemoVolume(folder + "/" + name, volumes[i].first, volumes[i].second);
    if (!error.empty()) {
      err << "tape_demo: " << error << "\n";
      return 1;
    }
    // The three lists add up to 103, 193 and 149, so the closing message reports 445 members.
    count += volumes[i].first.size();
  }
  // Reached only when all volumes are written. A failure before this leaves the earlier volumes in
  // the folder, without a label from here.
  error = WriteLabel(folder, kDemoLabel);
  if (!error.empty()) {
    err << "tape_demo: " << error << "\n";
    return 1;
  }
  out << "Demo tape " << kDemoLabel << " made in " << folder << ": " << volumes.size() << " volumes, "
      << count << " members.\n";
  return 0;
}

}  // namespace tape
