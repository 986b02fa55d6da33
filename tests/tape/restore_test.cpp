// Backup and restore through the program's own commands, and archives that
// try to write outside the target.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "tape/backup.h"
#include "tape/target.h"
#include "tests/tape/tape_fixture.h"

namespace {

using namespace tape_testing;

struct Node {
  char type;  // f file, d folder, l link
  unsigned mode;
  std::string contents;  // file bytes or link target
  long long mtimeNs;
  bool operator==(const Node&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Node& node) {
  return out << node.type << " " << std::oct << node.mode << std::dec << " " << node.mtimeNs << " \""
             << node.contents.substr(0, 40) << "\"";
}

// Everything below `root`, as lstat and the bytes see it.
std::map<std::string, Node> Snapshot(const fs::path& root) {
  std::map<std::string, Node> nodes;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    struct stat info;
    EXPECT_EQ(::lstat(item.path().c_str(), &info), 0);
    Node node{S_ISDIR(info.st_mode)   ? 'd'
              : S_ISLNK(info.st_mode) ? 'l'
                                      : 'f',
              static_cast<unsigned>(info.st_mode & 07777), "",
              info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
    if (node.type == 'f') node.contents = testing_support::ReadFile(item.path());
    if (node.type == 'l') node.contents = fs::read_symlink(item.path()).string();
    nodes[fs::relative(item.path(), root).string()] = node;
  }
  return nodes;
}

struct ResolveWayCase {
  tape::ResolveWay way;
  const char* name;
};

void SetTimeNs(const fs::path& path, long long seconds, long nanoseconds) {
  struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class RestoreTest : public TapeTest {
 protected:
  // A tree with long names, blanks, lower case, a non-ASCII name, empty
  // folders, odd modes, a link and times with nanoseconds.
  void MakeTree() {
    source = scratch.path() / "source";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"AUTOEXEC.BAT", "@echo off\r\n"},
        {"My Documents/Quarterly Report 1994.xls", std::string(70000, 'q')},
        {"My Documents/Quarterly Report 1995.xls", "1995"},
        {"My Documents/Letters/letter to mum.txt", "Dear mum"},
        {"work/budget.wk1", "lower-case name"},
        {"work/BUDGET.WK1", "upper-case twin"},
        {"music/Caf\xC3\xA9 Tunes/track 01.mid", "MThd"},
        {"deep/a/b/c/d/e/f/g/very long file name at the bottom.text", "bottom"},
        {"private/secret.key", "0600"},
        {"tools/run.sh", "#!/bin/sh\n"},
        {"empty.dat", ""},
    };
    for (const auto& [name, contents] : files) {
      fs::create_directories((source / name).parent_path());
      testing_support::WriteFile(source / name, contents);
    }
    fs::create_directories(source / "empty folder/inside empty");
    fs::create_directories(source / "TEMP");
    fs::create_symlink("../AUTOEXEC.BAT", source / "tools/autoexec link");
    fs::permissions(source / "private/secret.key", fs::perms(0600));
    fs::permissions(source / "tools/run.sh", fs::perms(0755));
    fs::permissions(source / "empty.dat", fs::perms(0444));
    fs::permissions(source / "private", fs::perms(0700));
    long long when = 800000000;
    std::vector<fs::path> all;
    for (const auto& item : fs::recursive_directory_iterator(source)) all.push_back(item.path());
    std::sort(all.rbegin(), all.rend());  // contents before their folders
    for (const fs::path& path : all) {
      when += 3607;
      SetTimeNs(path, when, static_cast<long>(when % 999999937));
    }
  }

  fs::path source;
};

TEST_F(RestoreTest, AWholeVolumeComesBackIdentical) {
  MakeTree();
  RunResult backup = RunTape({"backup", source.string()});
  ASSERT_EQ(backup.status, 0) << backup.err;
  ASSERT_TRUE(fs::exists(drive / "VOL0001.TAR"));
  // Exactly as the launcher passes the suite's line "TAPE RESTORE \ D:\ /O/P/S/V=1   ".
  RunResult restored = RunTape({"RESTORE", "\\", "D:\\", "/O/P/S/V=1   "});
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(Snapshot(restore), Snapshot(source));
}

TEST_F(RestoreTest, ASecondBackupIsTheNextVolume) {
  MakeTree();
  ASSERT_EQ(RunTape({"backup", source.string()}).status, 0);
  ASSERT_EQ(RunTape({"backup", (source / "work").string()}).status, 0);
  ASSERT_TRUE(fs::exists(drive / "VOL0002.TAR"));
  ReadListing second = ReadByColumns(Listing({"search", "*.*", "/p/s/v=2"}));
  std::set<std::string> files;
  for (const auto& [name, path] : second.files) files.insert(path + name);
  EXPECT_EQ(files, (std::set<std::string>{"\\BUDGET.WK1", "\\BUDGET~1.WK1"}));
}

TEST(NewVolumeNameTest, TheNewVolumeSortsAfterTheLastOne) {
  const struct {
    const char* last;
    std::size_t number;
    const char* name;
  } cases[] = {
      {"", 1, "VOL0001.TAR"},
      {"VOL0002.TAR", 3, "VOL0003.TAR"},
      {"BACKUP.TGZ", 2, "VOL0002.TAR"},
      {"monday-2.tar.gz", 3, "monday-2~VOL0003.TAR"},
      {"monday-2~VOL0003.TAR", 4, "monday-2~VOL0004.TAR"},
      {"weekly", 2, "weekly~VOL0002.TAR"},
  };
  for (const auto& c : cases) {
    const std::string name = tape::NewVolumeName(c.last, c.number);
    EXPECT_EQ(name, c.name) << c.last;
    EXPECT_LT(std::string(c.last), name) << c.last;
  }
}

// Archives copied onto the tape under their own names sort after VOL0003.TAR;
// backups still add volumes 3 and 4 after them, and each lists as itself.
TEST_F(RestoreTest, BackupsAfterArchivesOfTheirOwnNamesComeLast) {
  WriteArchive(drive / "monday-1.tar.gz", {File("ONE.TXT", "1")}, "gzip");
  WriteArchive(drive / "monday-2.tar.gz", {File("TWO.TXT", "2")}, "gzip");
  MakeTree();
  ASSERT_EQ(RunTape({"backup", (source / "work").string()}).status, 0);
  ASSERT_EQ(RunTape({"backup", (source / "My Documents").string()}).status, 0);
  EXPECT_TRUE(fs::exists(drive / "monday-2~VOL0003.TAR"));
  EXPECT_TRUE(fs::exists(drive / "monday-2~VOL0004.TAR"));
  const std::pair<const char*, std::set<std::string>> volumes[] = {
      {"/p/s/v=2", {"\\TWO.TXT"}},
      {"/p/s/v=3", {"\\BUDGET.WK1", "\\BUDGET~1.WK1"}},
      {"/p/s/v=4", {"\\QUARTE~1.XLS", "\\QUARTE~2.XLS", "\\LETTERS\\LETTER~1.TXT"}}};
  for (const auto& [switches, expected] : volumes) {
    std::set<std::string> files;
    for (const auto& [name, path] : ReadByColumns(Listing({"search", "*.*", switches})).files)
      files.insert(path + name);
    EXPECT_EQ(files, expected) << switches;
  }
}

TEST_F(RestoreTest, OneFileByItsAliasComesBackUnderItsRealName) {
  MakeTree();
  ASSERT_EQ(RunTape({"backup", source.string()}).status, 0);
  // The suite's form for a file name search with the target left empty:
  // the target is the source path itself, its folders written with "\\"
  // or with "/".
  for (const char* target : {"D:\\MYDOCU~1\\QUARTE~1.XLS", "D:/MYDOCU~1/QUARTE~1.XLS"}) {
    fs::remove_all(restore);
    RunResult result = RunTape({"RESTORE", "\\MYDOCU~1\\QUARTE~1.XLS", target, "/-O/P/-S/V=1   "});
    ASSERT_EQ(result.status, 0) << target << ": " << result.err;
    ASSERT_TRUE(fs::is_directory(restore / "My Documents")) << target;
    EXPECT_EQ(Snapshot(restore / "My Documents"),
              (std::map<std::string, Node>{{"Quarterly Report 1994.xls",
                                            Snapshot(source / "My Documents")["Quarterly Report 1994.xls"]}}))
        << target;
  }
}

TEST_F(RestoreTest, SourcesTargetsAndSwitches) {
  MakeTree();
  ASSERT_EQ(RunTape({"backup", source.string()}).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> written;  // files below restore/
  };
  const Case cases[] = {
      // A folder without /S: only its own files; the folder takes its real name.
      {{"\\MYDOCU~1\\", "D:\\MYDOCU~1\\", "/O/P/-S/V=1"},
       {"My Documents/Quarterly Report 1994.xls", "My Documents/Quarterly Report 1995.xls"}},
      // A folder with /S to another place and name.
      {{"\\WORK\\", "D:\\OLD\\", "/O/P/S/V=1"}, {"OLD/budget.wk1", "OLD/BUDGET.WK1"}},
      // All occurrences of one name.
      {{"\\BUDGET.WK1", "D:\\", "/O/P/S/V=1"}, {"work/BUDGET.WK1"}},
      // A file to a new name.
      {{"\\WORK\\BUDGET~1.WK1", "D:\\COPY.WK1", "/O/P/-S/V=1"}, {"COPY.WK1"}},
      // Wildcards.
      {{"\\TOOLS\\*.SH", "d:\\", "/o/p/-s/v=1"}, {"run.sh"}},
      // A file by its real path, as a catalogue search shows it.
      {{"/My Documents/Quarterly Report 1995.xls", "D:\\", "/V=1"}, {"Quarterly Report 1995.xls"}},
      // Without regard to case, and to the same path on the drive.
      {{"/music/caf\xC3\xA9 tunes/TRACK 01.mid", "D:\\music\\Caf\xC3\xA9 Tunes\\", "/V=1"},
       {"music/Caf\xC3\xA9 Tunes/track 01.mid"}},
      // A folder, with backslashes where no DOS path names it.
      {{"\\deep\\a\\b\\c\\", "D:\\", "/S/V=1"}, {"d/e/f/g/very long file name at the bottom.text"}},
      // The exact name before the one that differs only in case.
      {{"/work/budget.wk1", "D:\\", "/V=1"}, {"budget.wk1"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(restore);
    fs::create_directories(restore);
    std::vector<std::string> args = {"restore"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult result = RunTape(args);
    EXPECT_EQ(result.status, 0) << c.args[0] << ": " << result.err;
    std::set<std::string> written;
    for (const auto& [path, node] : Snapshot(restore))
      if (node.type != 'd') written.insert(path);
    EXPECT_EQ(written, c.written) << c.args[0] << " " << c.args[1];
  }
}

TEST_F(RestoreTest, ARealPathTakesTheExactNameAndIsToldWhenMissing) {
  MakeTree();
  ASSERT_EQ(RunTape({"backup", source.string()}).status, 0);
  ASSERT_EQ(RunTape({"RESTORE", "/work/budget.wk1", "D:\\", "/V=1"}).status, 0);
  EXPECT_EQ(testing_support::ReadFile(restore / "budget.wk1"), "lower-case name");
  // A real path that is not there, and a mistyped switch, are told.
  RunResult missing = RunTape({"RESTORE", "/My Documents/nothing.xls", "D:\\", "/V=1"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("/My Documents/nothing.xls is not on this volume"), std::string::npos)
      << missing.err;
  RunResult typo = RunTape({"RESTORE", "\\WORK\\", "D:\\", "/Q"});
  EXPECT_EQ(typo.status, 2);
}

TEST_F(RestoreTest, TargetFoldersMatchWithoutRegardToCase) {
  WriteArchive(drive / "VOL0001.TAR", {File("DOS/EDIT.COM", "new")});
  fs::create_directories(restore / "dos");
  RunResult result = RunTape({"RESTORE", "\\DOS\\", "D:\\DOS\\", "/O/P/S/V=1"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(testing_support::ReadFile(restore / "dos/EDIT.COM"), "new");
  EXPECT_FALSE(fs::exists(restore / "DOS"));
}

TEST_F(RestoreTest, OverwriteOnlyWithO) {
  WriteArchive(drive / "VOL0001.TAR", {File("A.TXT", "from tape")});
  testing_support::WriteFile(restore / "A.TXT", "on disk");
  EXPECT_EQ(RunTape({"RESTORE", "\\A.TXT", "D:\\A.TXT", "/-O/P/-S/V=1"}).status, 0);
  EXPECT_EQ(testing_support::ReadFile(restore / "A.TXT"), "on disk");
  EXPECT_EQ(RunTape({"RESTORE", "\\A.TXT", "D:\\A.TXT", "/O/P/-S/V=1"}).status, 0);
  EXPECT_EQ(testing_support::ReadFile(restore / "A.TXT"), "from tape");
}

TEST_F(RestoreTest, HardLinksAreLinkedToTheirFile) {
  WriteArchive(drive / "VOL0001.TAR",
               {File("DATA/ONE.TXT", "shared"), HardLink("DATA/TWO.TXT", "DATA/ONE.TXT")});
  ASSERT_EQ(RunTape({"RESTORE", "\\", "D:\\", "/O/P/S/V=1"}).status, 0);
  EXPECT_TRUE(fs::equivalent(restore / "DATA/ONE.TXT", restore / "DATA/TWO.TXT"));
}

// A volume made to write outside the target: nothing of it lands outside.
TEST_F(RestoreTest, AHostileVolumeNeverWritesOutsideTheTarget) {
  fs::path outside = scratch.path() / "outside";
  fs::create_directories(outside);
  testing_support::WriteFile(outside / "victim.txt", "untouched");
  WriteArchive(
      drive / "VOL0001.TAR",
      {File("../escaped.txt", "dotdot"), File("a/../../escaped2.txt", "dotdot"),
       File(outside.string() + "/absolute.txt", "absolute"), Symlink("link", outside.string()),
       File("link/through.txt", "through a link"), Symlink("victim", outside.string() + "/victim.txt"),
       File("victim", "replaces the link"), Folder("dir"), Symlink("dir/up", ".."),
       File("dir/up/up.txt", "up"), HardLink("hard.txt", outside.string() + "/victim.txt"),
       File("fine.txt", "fine"), File("planted/through.txt", "through a planted link")});
  // A link already in the target folder is not followed either.
  fs::create_directory_symlink(outside, restore / "planted");
  RunResult result = RunTape({"RESTORE", "\\", "D:\\", "/O/P/S/V=1"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("refused"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("symbolic link"), std::string::npos) << result.err;

  // Outside: only what was there.
  EXPECT_EQ(Snapshot(outside).size(), 1u);
  EXPECT_EQ(testing_support::ReadFile(outside / "victim.txt"), "untouched");
  EXPECT_FALSE(fs::exists(scratch.path() / "escaped.txt"));
  EXPECT_FALSE(fs::exists(scratch.path() / "escaped2.txt"));
  // Inside: the harmless members, and the link replaced rather than written through.
  EXPECT_EQ(testing_support::ReadFile(restore / "fine.txt"), "fine");
  EXPECT_FALSE(fs::is_symlink(restore / "victim"));
  EXPECT_EQ(testing_support::ReadFile(restore / "victim"), "replaces the link");
  EXPECT_FALSE(fs::exists(restore / "up.txt"));
  // A member below a link of the same archive: the later member of that
  // name counts, so "link" is a folder here and holds it.
  EXPECT_FALSE(fs::is_symlink(restore / "link"));
  EXPECT_EQ(testing_support::ReadFile(restore / "link/through.txt"), "through a link");
  EXPECT_FALSE(fs::exists(restore / "hard.txt"));
}

// Hostile archives and targets, restored into the sandbox of drive D:. For
// every case nothing appears outside the drive's folder, the run fails with
// the reason, and no control character of a name reaches the output. Each
// case runs both ways of reaching the target: openat2 (where the kernel has
// it) and the walk one part at a time.
TEST_F(RestoreTest, HostileArchivesAndTargetsStayInsideTheDrive) {
  const fs::path outside = scratch.path() / "outside";
  const fs::path inner = restore / "inner";
  struct Case {
    const char* what;
    std::vector<std::vector<ArchiveMember>> volumes;
    // The restores run in order (after "RESTORE"); the last one must fail.
    std::vector<std::vector<std::string>> commands;
    const char* says;
    bool plantLink = false;  // restore/inner/PLANTED is a link to outside/
  };
  const Case cases[] = {
      {"a target that ends in .. from the drive's root",
       {{File("README", "r")}},
       {{"\\README", "E:..", "/O/P/-S/V=1"}},
       "leads out of drive E:"},
      {"a target that climbs back out",
       {{File("README", "r")}},
       {{"\\README", "E:\\SUB\\..\\..", "/O/P/-S/V=1"}},
       "leads out of drive E:"},
      {"a climb hidden behind /",
       {{File("A.TXT", "a")}},
       {{"\\A.TXT", "E:\\SUB/../../", "/O/P/-S/V=1"}},
       "leads out of drive E:"},
      {"a climb to a folder beside the drive",
       {{File("A.TXT", "a")}},
       {{"\\A.TXT", "E:\\SUB\\..\\../../OUT\\", "/O/P/-S/V=1"}},
       "leads out of drive E:"},
      {"a link restored from one volume, then a target through it",
       {{Symlink("DOCS", outside.string()), File("KEEP.TXT", "k")},
        {Folder("DOCS"), File("DOCS/PLANS.TXT", "plans")}},
       {{"\\", "E:\\", "/O/P/S/V=1"}, {"\\DOCS\\", "E:\\DOCS\\", "/O/P/S/V=2"}},
       "symbolic link"},
      {"a link already in the drive, as a target folder",
       {{File("A.TXT", "a")}},
       {{"\\A.TXT", "E:\\PLANTED\\", "/O/P/-S/V=1"}},
       "symbolic link",
       true},
      {"a link already in the drive, below the target",
       {{File("PLANTED/THROUGH.TXT", "t")}},
       {{"\\", "E:\\", "/O/P/S/V=1"}},
       "symbolic link",
       true},
      {"a member whose folder is a link the same archive made",
       {{File("up/ok.txt", "ok"), Symlink("up", outside.string()), File("up/later.txt", "l")}},
       {{"\\", "E:\\", "/O/P/S/V=1"}},
       "replaced by a later member"},
      {"members with .. and absolute names",
       {{File("../escaped.txt", "e"), File((outside / "absolute.txt").string(), "a"), File("fine.txt")}},
       {{"\\", "E:\\", "/O/P/S/V=1"}},
       "refused"},
      {"a control sequence in a name that cannot be restored",
       {{File("ev\x1b[2Jil/x.txt", "x")}},
       {{"\\", "E:\\", "/O/P/S/V=1"}},
       "Not a directory"},
  };
  for (ResolveWayCase way : {ResolveWayCase{tape::ResolveWay::Automatic, "automatic"},
                             ResolveWayCase{tape::ResolveWay::ComponentWalk, "walk"}}) {
    tape::SetResolveWay(way.way);
    for (const Case& c : cases) {
      const std::string label = std::string(c.what) + " (" + way.name + ")";
      fs::remove_all(restore);
      fs::remove_all(outside);
      fs::remove_all(drive);
      fs::create_directories(inner);
      fs::create_directories(outside);
      fs::create_directories(drive);
      testing_support::WriteFile(outside / "victim.txt", "untouched");
      if (c.plantLink) fs::create_directory_symlink(outside, inner / "PLANTED");
      // A file in the way of the folder with the control sequence in its name.
      testing_support::WriteFile(inner / "ev\x1b[2Jil", "a file");
      setenv("RK_DRIVES", ("C=/;D=" + restore.string() + ";E=" + inner.string()).c_str(), 1);
      for (std::size_t v = 0; v < c.volumes.size(); ++v) {
        char name[32];
        std::snprintf(name, sizeof name, "VOL%04zu.TAR", v + 1);
        WriteArchive(drive / name, c.volumes[v]);
      }
      RunResult last;
      for (const auto& command : c.commands) {
        std::vector<std::string> args = {"RESTORE"};
        args.insert(args.end(), command.begin(), command.end());
        last = RunTape(args);
      }
      EXPECT_NE(last.status, 0) << label << ": " << last.out;
      EXPECT_NE(last.err.find(c.says), std::string::npos) << label << ": " << last.err;
      EXPECT_EQ(last.err.find('\x1b'), std::string::npos) << label;
      EXPECT_EQ(last.out.find('\x1b'), std::string::npos) << label;
      // Outside the drive's folder: only what was there.
      EXPECT_EQ(Snapshot(outside).size(), 1u) << label;
      EXPECT_EQ(testing_support::ReadFile(outside / "victim.txt"), "untouched") << label;
      std::set<std::string> besideTheDrive, besideInner;
      for (const auto& item : fs::directory_iterator(scratch.path()))
        besideTheDrive.insert(item.path().filename().string());
      EXPECT_EQ(besideTheDrive, (std::set<std::string>{"drive", "restore", "outside"})) << label;
      for (const auto& item : fs::directory_iterator(restore))
        besideInner.insert(item.path().filename().string());
      EXPECT_EQ(besideInner, std::set<std::string>{"inner"}) << label;
    }
  }
  tape::SetResolveWay(tape::ResolveWay::Automatic);
}

// The members that are not restored are named with their reason and the
// run fails; "Restored N file(s)" counts what was written.
TEST_F(RestoreTest, MembersNotRestoredAreNamed) {
  WriteArchive(drive / "VOL0001.TAR", {File("dir/a.txt", "a"), File("dir/b.txt", "b"),
                                       File("dir", "a file now"), File("other.txt", "o")});
  RunResult result = RunTape({"RESTORE", "\\", "D:\\", "/O/P/S/V=1"});
  EXPECT_EQ(result.status, 1);
  for (const char* name : {"dir/a.txt", "dir/b.txt"})
    EXPECT_NE(result.err.find(std::string("refused ") + name + ": its folder dir is replaced"),
              std::string::npos)
        << result.err;
  EXPECT_NE(result.out.find("Restored 2 file(s)"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("2 member(s) not restored"), std::string::npos) << result.out;
  EXPECT_EQ(testing_support::ReadFile(restore / "dir"), "a file now");
}

// setuid, setgid and sticky bits are dropped unless /K keeps them.
TEST_F(RestoreTest, SpecialModeBitsOnlyWithK) {
  ArchiveMember tool = File("BIN/TOOL", "#!/bin/sh\n");
  tool.mode = 06755;
  ArchiveMember shared = Folder("SHARED");
  shared.mode = 01777;
  WriteArchive(drive / "VOL0001.TAR", {Folder("BIN"), tool, shared});
  const std::pair<const char*, unsigned> cases[][2] = {
      {{"/O/P/S/V=1", 0755}, {"/O/P/S/V=1", 0777}},
      {{"/O/K/P/S/V=1", 06755}, {"/O/K/P/S/V=1", 01777}},
  };
  for (const auto& c : cases) {
    fs::remove_all(restore);
    fs::create_directories(restore);
    RunResult result = RunTape({"RESTORE", "\\", "D:\\", c[0].first});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Snapshot(restore)["BIN/TOOL"].mode, c[0].second) << c[0].first;
    EXPECT_EQ(Snapshot(restore)["SHARED"].mode, c[1].second) << c[1].first;
  }
}

// The wrong tape restores nothing and says which tape is in the drive; a
// tape without a label is taken.
TEST_F(RestoreTest, TheWrongTapeRestoresNothing) {
  WriteArchive(drive / "VOL0001.TAR", {File("A.TXT", "monday's")});
  testing_support::WriteFile(drive / "LABEL", "MONDAY\n");
  setenv("RK_TAPE_ID", "TUESDAY", 1);
  RunResult wrong = RunTape({"RESTORE", "\\", "D:\\", "/O/P/S/V=1"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("Tape MONDAY is in the drive, not TUESDAY: nothing restored"), std::string::npos)
      << wrong.err;
  EXPECT_TRUE(Snapshot(restore).empty());
  fs::remove(drive / "LABEL");
  RunResult unlabelled = RunTape({"RESTORE", "\\", "D:\\", "/O/P/S/V=1"});
  unsetenv("RK_TAPE_ID");
  EXPECT_EQ(unlabelled.status, 0) << unlabelled.err;
  EXPECT_EQ(testing_support::ReadFile(restore / "A.TXT"), "monday's");
}

// Without RK_DRIVES, C: is reelkeep-restore in the home, made when needed.
TEST_F(RestoreTest, WithoutADriveSettingCIsAFolderInTheHome) {
  WriteArchive(drive / "VOL0001.TAR", {File("ETC/PASSWD", "not the system's")});
  const fs::path home = scratch.path() / "home";
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  setenv("HOME", home.c_str(), 1);
  unsetenv("RK_DRIVES");
  RunResult result = RunTape({"RESTORE", "\\ETC\\", "C:\\ETC\\", "/O/P/S/V=1"});
  if (oldHome)
    setenv("HOME", savedHome.c_str(), 1);
  else
    unsetenv("HOME");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(testing_support::ReadFile(home / "reelkeep-restore/ETC/PASSWD"), "not the system's");
}

TEST_F(RestoreTest, ClearFailures) {
  WriteArchive(drive / "VOL0001.TAR", {File("A.TXT")});
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"RESTORE", "\\B.TXT", "D:\\", "/O/P/S/V=1"}, 1, "nothing on volume 1"},
      {{"RESTORE", "\\NOPE\\", "D:\\", "/O/P/S/V=1"}, 1, "not on this volume"},
      {{"RESTORE", "\\", "D:\\", "/O/P/S/V=2"}, 1, "not found"},
      {{"RESTORE", "\\", "Q:\\", "/O/P/S/V=1"}, 1, "drive Q: is not set up"},
      {{"RESTORE", "\\", "D:\\", "/O/X/V=1"}, 2, "unknown switch /X"},
      {{"RESTORE", "\\"}, 2, "needs a source and a target"},
  };
  for (const Case& c : cases) {
    RunResult result = RunTape(c.args);
    EXPECT_EQ(result.status, c.status) << c.args[1];
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
  EXPECT_FALSE(fs::exists(restore / "A.TXT"));
}

// A tree of sparse files and a hard-link group, written by `tape backup`
// and restored: the volume holds the data once and no holes, and the
// restore gives back the sizes, the holes and the group.
TEST_F(RestoreTest, SparseFilesAndHardLinksGoAndComeBackAsTheyAre) {
  source = scratch.path() / "source";
  fs::create_directories(source);
  constexpr off_t kSize = 64 << 20;
  struct Sparse {
    const char* name;
    std::vector<off_t> data;  // offsets of 4-byte writes
  };
  const Sparse sparse[] = {{"four bytes and a hole", {kSize / 2}},
                           {"all hole", {}},
                           {"data at both ends", {0, kSize - 4}}};
  for (const Sparse& file : sparse) {
    int fd = ::open((source / file.name).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kSize), 0);
    for (off_t at : file.data) ASSERT_EQ(::pwrite(fd, "data", 4, at), 4);
    ::close(fd);
  }
  testing_support::WriteFile(source / "one", "the group's data");
  fs::create_hard_link(source / "one", source / "two");
  fs::create_directories(source / "sub");
  fs::create_hard_link(source / "one", source / "sub/three");
  ASSERT_EQ(RunTape({"backup", source.string()}).status, 0);
  EXPECT_LT(fs::file_size(drive / "VOL0001.TAR"), 1u << 20);
  // The group's data once, its other names as hard links.
  std::set<std::string> linked;
  archive* volume = archive_read_new();
  archive_read_support_format_tar(volume);
  ASSERT_EQ(archive_read_open_filename(volume, (drive / "VOL0001.TAR").c_str(), 1 << 16), ARCHIVE_OK);
  archive_entry* entry = nullptr;
  while (archive_read_next_header(volume, &entry) == ARCHIVE_OK)
    if (archive_entry_hardlink(entry)) linked.insert(archive_entry_pathname(entry));
  archive_read_free(volume);
  EXPECT_EQ(linked, (std::set<std::string>{"sub/three", "two"}));

  RunResult result = RunTape({"RESTORE", "\\", "D:\\", "/O/P/S/V=1"});
  ASSERT_EQ(result.status, 0) << result.err;
  for (const Sparse& file : sparse) {
    struct stat from, to;
    ASSERT_EQ(::stat((source / file.name).c_str(), &from), 0);
    ASSERT_EQ(::stat((restore / file.name).c_str(), &to), 0) << file.name;
    EXPECT_EQ(to.st_size, kSize) << file.name;
    EXPECT_LE(to.st_blocks, from.st_blocks + 16) << file.name;
    EXPECT_EQ(testing_support::ReadFile(restore / file.name), testing_support::ReadFile(source / file.name))
        << file.name;
  }
  EXPECT_TRUE(fs::equivalent(restore / "one", restore / "two"));
  EXPECT_TRUE(fs::equivalent(restore / "one", restore / "sub/three"));
  EXPECT_EQ(testing_support::ReadFile(restore / "sub/three"), "the group's data");
}

// In newc cpio the data of a hard-link group come with its last link, the
// others being empty: every link gets the data, and the listing the size.
TEST_F(RestoreTest, ANewcHardLinkGroupGetsTheDataOfItsLastLink) {
  archive* handle = archive_write_new();
  archive_write_set_format_cpio_newc(handle);
  ASSERT_EQ(archive_write_open_filename(handle, (drive / "VOL0001.CPIO").c_str()), ARCHIVE_OK);
  archive_entry_linkresolver* links = archive_entry_linkresolver_new();
  archive_entry_linkresolver_set_strategy(links, archive_format(handle));
  std::vector<archive_entry*> written;
  for (const char* name : {"first", "second", "third"}) {
    archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname(entry, name);
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, 6);
    archive_entry_set_nlink(entry, 3);
    archive_entry_set_ino(entry, 77);
    archive_entry* spare = nullptr;
    archive_entry_linkify(links, &entry, &spare);
    for (archive_entry* ready : {entry, spare}) {
      if (!ready) continue;
      ASSERT_EQ(archive_write_header(handle, ready), ARCHIVE_OK);
      if (archive_entry_size(ready) > 0) archive_write_data(handle, "shared", 6);
    }
  }
  archive_entry* last = nullptr;
  archive_entry* spare = nullptr;
  archive_entry_linkify(links, &last, &spare);
  if (last) {
    ASSERT_EQ(archive_write_header(handle, last), ARCHIVE_OK);
    archive_write_data(handle, "shared", 6);
  }
  archive_entry_linkresolver_free(links);
  archive_write_close(handle);
  archive_write_free(handle);

  std::vector<std::string> sizes;
  for (const std::string& line : Listing({"search", "*.*", "/p/s/v=1"}))
    if (line.size() > 24 && line[0] != ' ' && line.find(" \\") != std::string::npos) sizes.push_back(Columns(line, 14, 24));
  EXPECT_EQ(sizes, std::vector<std::string>(3, "          6"));
  RunResult result = RunTape({"RESTORE", "\\", "D:\\", "/O/P/S/V=1"});
  ASSERT_EQ(result.status, 0) << result.err;
  for (const char* name : {"first", "second", "third"}) EXPECT_EQ(testing_support::ReadFile(restore / name), "shared") << name;
  EXPECT_TRUE(fs::equivalent(restore / "first", restore / "third"));
}

// Names that differ only in case stay apart, restored to their own paths
// by DOS alias or by real path, in either order.
TEST_F(RestoreTest, NamesThatDifferOnlyInCaseStayApart) {
  WriteArchive(drive / "VOL0001.TAR", {File("Docs/note.txt", "upper"), File("docs/note.txt", "lower")});
  const std::vector<std::vector<std::string>> orders[] = {
      {{"\\DOCS\\", "D:\\DOCS\\"}, {"\\DOCS~1\\", "D:\\DOCS~1\\"}},
      {{"\\DOCS~1\\", "D:\\DOCS~1\\"}, {"\\DOCS\\", "D:\\DOCS\\"}},
      {{"/docs/", "D:\\docs\\"}, {"/Docs/", "D:\\Docs\\"}},
      {{"\\DOCS~1\\NOTE.TXT", "D:\\DOCS~1\\NOTE.TXT"}, {"\\DOCS\\NOTE.TXT", "D:\\DOCS\\NOTE.TXT"}},
  };
  for (const auto& order : orders) {
    fs::remove_all(restore);
    fs::create_directories(restore);
    for (const auto& command : order) {
      RunResult result = RunTape({"RESTORE", command[0], command[1], "/-O/P/S/V=1"});
      EXPECT_EQ(result.status, 0) << command[0] << ": " << result.err;
    }
    EXPECT_EQ(testing_support::ReadFile(restore / "Docs/note.txt"), "upper") << order[0][0];
    EXPECT_EQ(testing_support::ReadFile(restore / "docs/note.txt"), "lower") << order[0][0];
  }
}

// A member refused as unsafe or of a kind that cannot be restored fails
// only a restore that asks for it, and is named there.
TEST_F(RestoreTest, ARefusedMemberFailsOnlyARestoreThatAsksForIt) {
  WriteArchive(drive / "VOL0001.TAR", {File("README", "r"), Folder("pipes"), Fifo("pipes/fifo"),
                                       File("pipes/notes.txt", "n"), File("data/a.txt", "a"),
                                       File("../escaped.txt", "e")});
  const struct {
    std::vector<std::string> command;
    int status;
    const char* names;  // in the errors, or nullptr for none
  } cases[] = {
      {{"\\README", "D:\\", "/O/P/-S/V=1"}, 0, nullptr},
      {{"\\DATA\\", "D:\\DATA\\", "/O/P/S/V=1"}, 0, nullptr},
      {{"\\PIPES\\NOTES.TXT", "D:\\", "/O/P/-S/V=1"}, 0, nullptr},
      {{"\\PIPES\\", "D:\\PIPES\\", "/O/P/S/V=1"}, 1, "refused pipes/fifo"},
      {{"\\PIPES\\*.*", "D:\\", "/O/P/-S/V=1"}, 1, "refused pipes/fifo"},
      {{"\\PIPES\\FIFO", "D:\\", "/O/P/-S/V=1"}, 1, "refused pipes/fifo"},
      {{"\\", "D:\\", "/O/P/S/V=1"}, 1, "refused ../escaped.txt"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"RESTORE"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    RunResult result = RunTape(args);
    EXPECT_EQ(result.status, c.status) << c.command[0] << ": " << result.err;
    if (c.names)
      EXPECT_NE(result.err.find(c.names), std::string::npos) << c.command[0] << ": " << result.err;
    else
      EXPECT_EQ(result.err.find("refused"), std::string::npos) << c.command[0] << ": " << result.err;
  }
}

// The restored modes as tar gives them: the user's umask applies unless
// the restore runs as root or with /K. Run as another user when the tests
// run as root.
TEST_F(RestoreTest, RestoredModesFollowTheUmaskForOrdinaryUsers) {
  ArchiveMember open = File("OPEN.TXT", "anyone");
  open.mode = 06777;
  WriteArchive(drive / "VOL0001.ZIP", {open}, nullptr, "zip");
  fs::permissions(scratch.path(), fs::perms(0755));
  const struct {
    bool asRoot;
    const char* switches;
    unsigned mode;
  } cases[] = {
      {false, "/O/P/-S/V=1", 0755}, {false, "/O/K/P/-S/V=1", 06777}, {true, "/O/P/-S/V=1", 0777}};
  for (const auto& c : cases) {
    if (c.asRoot && ::geteuid() != 0) continue;
    fs::remove_all(restore);
    fs::create_directories(restore);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::umask(022);
      if (!c.asRoot && ::geteuid() == 0) {
        if (::chown(restore.c_str(), 65534, 65534) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(99);
      }
      _exit(RunTape({"RESTORE", "\\OPEN.TXT", "D:\\", c.switches}).status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.switches << " " << status;
    EXPECT_EQ(Snapshot(restore)["OPEN.TXT"].mode, c.mode) << c.switches << (c.asRoot ? " as root" : "");
  }
}

// Links planted in the tape folder at the names of the work files are not
// written through: the file they point to stays as it was, and the run
// does what it is for.
TEST_F(RestoreTest, LinksPlantedAtWorkFilesInTheTapeFolderAreNotWrittenThrough) {
  const fs::path victim = scratch.path() / "victim";
  source = scratch.path() / "source";
  fs::create_directories(source);
  testing_support::WriteFile(source / "A.TXT", "a");
  const struct {
    const char* planted;
    std::vector<std::string> command;
    const char* made;
  } cases[] = {
      {"LABEL.new", {"label", "MONDAY"}, "LABEL"},
      {".VOL0001.TAR.partial", {"backup", source.string()}, "VOL0001.TAR"},
  };
  enum class Link { ToAFile, Dangling, SecondName };
  for (const auto& c : cases) {
    for (Link link : {Link::ToAFile, Link::Dangling, Link::SecondName}) {
      const std::string label = std::string(c.planted) + " (link " + std::to_string(static_cast<int>(link)) + ")";
      fs::remove_all(drive);
      fs::create_directories(drive);
      fs::remove(victim);
      if (link != Link::Dangling) testing_support::WriteFile(victim, "untouched");
      if (link == Link::SecondName)
        fs::create_hard_link(victim, drive / c.planted);
      else
        fs::create_symlink(victim, drive / c.planted);
      RunResult result = RunTape(c.command);
      EXPECT_EQ(result.status, 0) << label << ": " << result.err;
      if (link == Link::Dangling)
        EXPECT_FALSE(fs::exists(fs::symlink_status(victim))) << label;
      else
        EXPECT_EQ(testing_support::ReadFile(victim), "untouched") << label;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(drive / c.made))) << label;
    }
  }
}

// The deepest path a member may have, every folder of it a member of its
// own, restored in bounded memory: the restore keeps its folders by parent
// and name, not by their whole paths.
TEST_F(RestoreTest, TheDeepestPathsRestoreInBoundedMemory) {
  std::vector<ArchiveMember> members;
  std::string path;
  for (int depth = 0; depth < 2000; ++depth) {
    path += depth ? "/d" : "d";
    members.push_back(Folder(path));
  }
  members.push_back(File(path + "/bottom.txt", "bottom"));
  WriteArchive(drive / "VOL0001.TAR", members);
  members.clear();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit heap{48ul << 20, 48ul << 20};
    ::setrlimit(RLIMIT_DATA, &heap);
    try {
      _exit(RunTape({"RESTORE", "\\", "D:\\", "/O/P/S/V=1"}).status);
    } catch (...) {  // out of memory
      _exit(98);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  int fd = ::open(restore.c_str(), O_RDONLY | O_DIRECTORY);
  for (int depth = 0; depth < 2000 && fd >= 0; ++depth) {
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  struct stat info;
  EXPECT_EQ(::fstatat(fd, "bottom.txt", &info, 0), 0);
  EXPECT_EQ(info.st_size, 6);
  ::close(fd);
}

}  // namespace
