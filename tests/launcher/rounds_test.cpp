// The round loop, run against small stand-in programs written into the
// test's scratch folder: a stand-in rkmain that writes a prepared
// rkrestor.bat in chosen rounds, and stand-ins for the other programs that
// record their argument vectors into calls.log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/key_wait.h"
#include "launcher/launcher.h"
#include "platform/posix_shell.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::WriteFile;

const std::string ShippedFindLimit = std::string(RK_SHIPPED_DIR) + "/rkfndfil.cfg";

// A stand-in program that logs its name and its arguments, one bracket per
// argument, so that blanks inside and around arguments show.
std::string Recorder(const std::string& name) {
  return "#!/bin/sh\nprintf '%s' '" + name + "' >> calls.log\n" +
         "for a in \"$@\"; do printf ' [%s]' \"$a\" >> calls.log; done\necho >> calls.log\n";
}

// Round n of the stand-in rkmain copies plan<n>.bat to rkrestor.bat (and
// plan<n>.tid to rkrestor.tid) when the test prepared one, and records what
// it wrote for rk, just as the real one writes the files and ends. Then
// other<n>.sh, when there is one, does what another user of the folder does
// meanwhile.
const std::string StandInMain =
    Recorder("rkmain") +
    "n=$(( $(cat rounds 2>/dev/null || echo 0) + 1 ))\necho $n > rounds\n"
    "record() { if [ -f $2 ]; then cp $2 $1; printf 'W%s\\n%s\\n' $1 $(wc -c < $2); cat $2; fi; }\n"
    "{ record rkrestor.bat plan$n.bat; record rkrestor.tid plan$n.tid; } > /dev/fd/$RK_HANDOVER_FD\n"
    "if [ -f other$n.sh ]; then sh other$n.sh; fi\n";

std::string CrLf(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

class Rounds : public ::testing::Test {
 protected:
  Rounds() {
    fs::create_directory(bin());
    install("rkmain", StandInMain);
    for (const char* name : {"rk_ct", "rk_pt", "tape", "shell"}) install(name, Recorder(name));
    options.mainProgram = bin() + "/rkmain";
    options.programs = {bin() + "/rk_ct", bin() + "/rk_pt", bin() + "/tape", bin() + "/shell"};
    options.shippedFindLimit = ShippedFindLimit;
  }
  ~Rounds() override {
    if (keyFd >= 0) close(keyFd);
  }

  std::string bin() const { return (scratch.path() / "bin").string(); }
  void install(const std::string& name, const std::string& script) {
    const fs::path path = scratch.path() / "bin" / name;
    WriteFile(path, script);
    fs::permissions(path, fs::perms::owner_all);
  }
  // The file that rkmain writes in round n.
  void plan(int round, const std::vector<std::string>& lines) {
    WriteFile("plan" + std::to_string(round) + ".bat", CrLf(lines));
  }
  // The keys waiting for "pause"; without them the input is at its end.
  void keys(const std::string& bytes) {
    WriteFile("keys", bytes);
    keyFd = open("keys", O_RDONLY);
  }
  int launch(std::optional<std::string> argument = std::nullopt) {
    if (keyFd < 0) keys("");
    return launcher::RunRounds(options, argument, shell, out, keyFd);
  }
  std::string calls() const { return ReadFile("calls.log"); }

  testing_support::ScratchDir scratch;
  launcher::Options options;
  platform::PosixShell shell;
  std::ostringstream out;
  int keyFd = -1;
};

TEST_F(Rounds, StaleHandOverFileIsRemovedAndNotRun) {
  WriteFile("rkrestor.bat",
            CrLf({"@echo off", "TAPE RESTORE \\OLD\\ C:\\OLD\\ /O/P/S/V=1", "pause", "rk.bat"}));
  EXPECT_EQ(launch(), 0);
  EXPECT_EQ(calls(), "rkmain\n");
  EXPECT_FALSE(Exists("rkrestor.bat"));
}

struct HandOver {
  std::string item;
  std::vector<std::string> lines;
  std::string calls;
};

void PrintTo(const HandOver& handOver, std::ostream* os) { *os << handOver.item; }

class MenuHandOver : public Rounds, public ::testing::WithParamInterface<HandOver> {};

// The hand-over files of the main menu, as rkmain writes them, and the
// programs that run in consequence, through the next round of rkmain.
TEST_P(MenuHandOver, RunsTheProgramAndStartsTheNextRound) {
  plan(1, GetParam().lines);
  EXPECT_EQ(launch(), 0);
  EXPECT_EQ(calls(), GetParam().calls);
  EXPECT_EQ(ReadFile("rounds"), "2\n");
}

const std::string BoxStars = "echo  " + std::string(76, '*');

INSTANTIATE_TEST_SUITE_P(
    Items, MenuHandOver,
    ::testing::Values(
        HandOver{"Catalogue", {"@echo off", "rk_ct.exe", "rk.bat /CT"}, "rkmain\nrk_ct\nrkmain [/CT]\n"},
        HandOver{"Print", {"@echo off", "rk_pt.exe", "rk.bat /PT"}, "rkmain\nrk_pt\nrkmain [/PT]\n"},
        HandOver{"ShellToTape", {"@echo off", "tape.exe", "rk.bat /ST"}, "rkmain\ntape\nrkmain [/ST]\n"},
        HandOver{"ConfigureTape",
                 {"@echo off", "config.exe", "rk.bat /CFT"},
                 "rkmain\ntape [config]\nrkmain [/CFT]\n"},
        HandOver{"ShellToDos",
                 {"@echo off", "cls", "echo.", BoxStars,
                  "echo  * Type EXIT and press ENTER to return to the Reelkeep.                     *",
                  "echo  * (but you MUST be attached to the current drive & directory when you do!) *",
                  BoxStars, "echo.", "pause", "command.com", "rk.bat /SD"},
                 "rkmain\nshell\nrkmain [/SD]\n"}),
    [](const ::testing::TestParamInfo<HandOver>& info) { return info.param.item; });

TEST_F(Rounds, ShellToDosShowsTheBoxAndPauses) {
  const std::string type =
      "echo  * Type EXIT and press ENTER to return to the Reelkeep.                     *";
  plan(1, {"@echo off", "cls", "echo.", BoxStars, type, "echo \xC9\xCD\xBB", BoxStars, "echo.", "pause",
           "command.com", "rk.bat /SD"});
  keys("\r");
  launch();
  const std::string stars = " " + std::string(76, '*') + "\n";
  EXPECT_EQ(out.str(), "\x1b[H\x1b[2J\n" + stars + type.substr(5) + "\n\u2554\u2550\u2557\n" + stars + "\n" +
                           launcher::PausePrompt + "\n");
}

TEST_F(Rounds, RestoreRunsTheTapeProgramWithExactArgumentsThenThePlainRound) {
  plan(1, {"@echo off", "TAPE RESTORE \\DOS\\ D:\\DOS\\ /O/P/S/V=2   ",
           "TAPE RESTORE \\WORK\\BUDGET.WK1 \\WORK\\BUDGET.WK1 /-O/P/-S/V=12  ", "pause", "rk.bat"});
  keys("xy");
  EXPECT_EQ(launch("/ST"), 0);
  EXPECT_EQ(calls(),
            "rkmain [/ST]\n"
            "tape [RESTORE] [\\DOS\\] [D:\\DOS\\] [/O/P/S/V=2]\n"
            "tape [RESTORE] [\\WORK\\BUDGET.WK1] [\\WORK\\BUDGET.WK1] [/-O/P/-S/V=12]\n"
            "rkmain\n");
  // "pause" took one key and left what was typed after it.
  EXPECT_EQ(lseek(keyFd, 0, SEEK_CUR), 1);
}

TEST_F(Rounds, HostileRestoreLineReachesTheTapeProgramAsPlainWords) {
  plan(1, {"@echo off",
           "TAPE RESTORE \\X\\ C:\\ /O;touch${IFS}pwned;$(touch pwned2)`touch pwned3`>redirected /V=1",
           "rk.bat"});
  launch();
  EXPECT_EQ(calls(),
            "rkmain\n"
            "tape [RESTORE] [\\X\\] [C:\\] [/O;touch${IFS}pwned;$(touch] [pwned2)`touch] "
            "[pwned3`>redirected] [/V=1]\n"
            "rkmain\n");
  for (const char* name : {"pwned", "pwned2", "pwned3", "redirected"}) EXPECT_FALSE(Exists(name)) << name;
}

// The Tape ID that rkmain names beside a restore's rkrestor.bat reaches the
// tape program in its environment; a file left from an earlier round, or
// beside a hand-over that restores nothing, never does.
TEST_F(Rounds, RestoreHandsTheTapeIdAskedForToTheTapeProgram) {
  install("tape", "#!/bin/sh\necho \"tape $1 RK_TAPE_ID=${RK_TAPE_ID-unset}\" >> calls.log\n");
  unsetenv("RK_TAPE_ID");
  plan(1, {"@echo off", "TAPE RESTORE \\DOS\\ D:\\DOS\\ /O/P/S/V=2", "rk.bat"});
  WriteFile("plan1.tid", "TUESDAY\r\n");
  // A file from a restore abandoned part way, beside another hand-over.
  plan(2, {"@echo off", "tape.exe", "rk.bat /ST"});
  WriteFile("plan2.tid", "ABANDONED\r\n");
  WriteFile("rkrestor.tid", "STALE\r\n");
  EXPECT_EQ(launch(), 0);
  EXPECT_EQ(calls(),
            "rkmain\n"
            "tape RESTORE RK_TAPE_ID=TUESDAY\n"
            "rkmain\n"
            "tape  RK_TAPE_ID=unset\n"
            "rkmain [/ST]\n");
  EXPECT_EQ(std::getenv("RK_TAPE_ID"), nullptr);
}

// Through the rounds with the real tape program: asked for TUESDAY with
// MONDAY in the drive, nothing is restored; asked for MONDAY, it is.
TEST_F(Rounds, ARestoreFromTheWrongTapeRestoresNothing) {
  const fs::path drive = scratch.path() / "drive", target = scratch.path() / "d";
  fs::create_directories(drive);
  fs::create_directories(target);
  // A tape with one volume, written by the tape program itself.
  fs::create_directories("source/WORK");
  WriteFile("source/WORK/BUDGET.WK1", "monday's figures");
  setenv("RK_TAPE_DRIVE", drive.c_str(), 1);
  setenv("RK_DRIVES", ("D=" + target.string()).c_str(), 1);
  platform::PosixShell direct;
  ASSERT_EQ(direct.run({TAPE_BINARY, "backup", "source"}, "/dev/null"), 0);
  ASSERT_EQ(direct.run({TAPE_BINARY, "label", "MONDAY"}, "/dev/null"), 0);
  options.programs.tape = TAPE_BINARY;
  const std::vector<std::string> restore = {"@echo off", "TAPE RESTORE \\WORK\\ D:\\WORK\\ /O/P/S/V=1   ",
                                            "rk.bat"};
  // Each launch runs one round with a restore, then one that ends.
  plan(1, restore);
  WriteFile("plan1.tid", "TUESDAY\r\n");
  EXPECT_EQ(launch(), 0);
  EXPECT_TRUE(fs::is_empty(target));
  plan(3, restore);
  WriteFile("plan3.tid", "MONDAY  \r\n");
  EXPECT_EQ(launch(), 0);
  EXPECT_EQ(ReadFile(target / "WORK/BUDGET.WK1"), "monday's figures");
  unsetenv("RK_TAPE_DRIVE");
  unsetenv("RK_DRIVES");
}

struct Unstartable {
  std::string name;
  void (*prepare)(const std::string& path);
  std::string reason;
};

void PrintTo(const Unstartable& cause, std::ostream* os) { *os << cause.name; }

class ProgramThatCannotStart : public Rounds, public ::testing::WithParamInterface<Unstartable> {};

// The message names the program and the path looked at and waits for a key;
// then the batch goes on, so the menu comes back.
TEST_P(ProgramThatCannotStart, IsReportedAndTheMenuComesBack) {
  const std::string path = bin() + "/rk_pt";
  GetParam().prepare(path);
  plan(1, {"@echo off", "rk_pt.exe", "rk.bat /PT"});
  keys("k");
  EXPECT_EQ(launch(), 0);
  EXPECT_EQ(calls(), "rkmain\nrkmain [/PT]\n");
  EXPECT_EQ(out.str(),
            "rk: cannot start rk_pt.exe: " + path + GetParam().reason + "\n" + launcher::PausePrompt + "\n");
  EXPECT_EQ(lseek(keyFd, 0, SEEK_CUR), 1);
}

INSTANTIATE_TEST_SUITE_P(Causes, ProgramThatCannotStart,
                         ::testing::Values(Unstartable{"Missing",
                                                       [](const std::string& path) { fs::remove(path); },
                                                       " does not exist"},
                                           Unstartable{"NotExecutable",
                                                       [](const std::string& path) {
                                                         fs::permissions(path, fs::perms::owner_read);
                                                       },
                                                       " is not executable"}),
                         [](const ::testing::TestParamInfo<Unstartable>& info) { return info.param.name; });

TEST_F(Rounds, UnknownLinesAreRefusedAndTheBatchGoesOn) {
  WriteFile("keep.txt", "kept");
  plan(1, {"@echo off", "del *.*", "rk_ct.exe", "rk.bat /CT"});
  launch();
  EXPECT_EQ(out.str(), "rk: refusing to run unknown line in rkrestor.bat: del *.*\n");
  EXPECT_EQ(calls(), "rkmain\nrk_ct\nrkmain [/CT]\n");
  EXPECT_TRUE(Exists("keep.txt"));
}

// A restore abandoned at a command or tape prompt leaves its accepted
// commands in rkrestor.bat without the closing "pause" and "rk.bat"; the user
// then leaves through EXIT. Those commands are not run.
TEST_F(Rounds, UnfinishedHandOverFileIsNotRun) {
  plan(1, {"@echo off", "TAPE RESTORE \\DOS\\ D:\\DOS\\ /O/P/S/V=2   "});
  launch();
  EXPECT_EQ(calls(), "rkmain\n");
  EXPECT_NE(out.str().find("rkrestor.bat is unfinished"), std::string::npos) << out.str();
}

struct Intrusion {
  std::string name;
  // Whether rkmain wrote a restore (an EXIT otherwise).
  bool restore;
  // What another user of the folder does while rkmain shows its menu.
  std::string script;
  std::string message;
};

void PrintTo(const Intrusion& intrusion, std::ostream* os) { *os << intrusion.name; }

class HandOverNotWrittenByRkmain : public Rounds, public ::testing::WithParamInterface<Intrusion> {};

const std::string Attack = CrLf({"@echo off", "TAPE RESTORE \\ C:\\ATTACK\\ /O/K/P/S/V=1", "rk.bat"});

// A batch file that is not the one rkmain wrote in the round is not run and
// is left for the user to see; only rkmain ran.
TEST_P(HandOverNotWrittenByRkmain, IsRefusedAndLeftInPlace) {
  if (GetParam().restore) {
    plan(1, {"@echo off", "TAPE RESTORE \\DOS\\ D:\\DOS\\ /O/P/S/V=2", "rk.bat"});
    WriteFile("plan1.tid", "TUESDAY\r\n");
  }
  WriteFile("attack.bat", Attack);
  WriteFile("other1.sh", GetParam().script);
  EXPECT_EQ(launch(), 0);
  EXPECT_EQ(calls(), "rkmain\n");
  EXPECT_EQ(out.str(), "rk: " + GetParam().message + "\n");
  EXPECT_TRUE(fs::exists(fs::symlink_status("rkrestor.bat")));
}

INSTANTIATE_TEST_SUITE_P(
    Intrusions, HandOverNotWrittenByRkmain,
    ::testing::Values(
        Intrusion{"WrittenAfterAnExit", false, "cp attack.bat rkrestor.bat\n",
                  "rkrestor.bat was not written by rkmain; not running it"},
        Intrusion{"PutInPlaceOfRkmains", true, "cp attack.bat new.bat; mv new.bat rkrestor.bat\n",
                  "rkrestor.bat is not the file rkmain wrote; not running it"},
        Intrusion{"WrittenIntoRkmains", true,
                  "printf 'TAPE RESTORE \\\\ C:\\\\ /O/V=1\\r\\n' >> rkrestor.bat\n",
                  "rkrestor.bat is not the file rkmain wrote; not running it"},
        Intrusion{"ALinkToTheSameBytes", true, "mv rkrestor.bat same.bat; ln -s same.bat rkrestor.bat\n",
                  "rkrestor.bat is not the file rkmain wrote; not running it"},
        Intrusion{"AnotherTapeId", true, "printf 'MONDAY\\r\\n' > new.tid; mv new.tid rkrestor.tid\n",
                  "rkrestor.tid is not the file rkmain wrote; not running rkrestor.bat"}),
    [](const ::testing::TestParamInfo<Intrusion>& info) { return info.param.name; });

TEST_F(Rounds, BatchFileWithoutCarriageReturnsIsRunToo) {
  WriteFile("plan1.bat", "@echo off\nrk_ct.exe\nrk.bat /CT");
  launch();
  EXPECT_EQ(calls(), "rkmain\nrk_ct\nrkmain [/CT]\n");
}

TEST_F(Rounds, MissingMainProgramEndsTheLauncherWithAMessage) {
  fs::remove(bin() + "/rkmain");
  EXPECT_EQ(launch(), 1);
  EXPECT_EQ(out.str(), "rk: cannot start rkmain: " + bin() + "/rkmain does not exist\n");
}

TEST_F(Rounds, FreshFolderGetsTheShippedFindLimit) {
  launch();
  const std::string copied = ReadFile("rkfndfil.cfg");
  EXPECT_EQ(copied, ReadFile(ShippedFindLimit));
  // What search reads of it: the first value up to the comma, a sensible
  // limit; the line ends as DOS text does.
  EXPECT_EQ(copied.substr(0, copied.find(',')), "500");
  EXPECT_EQ(copied.substr(copied.size() - 2), "\r\n");
}

TEST_F(Rounds, ExistingFindLimitIsLeftAlone) {
  WriteFile("rkfndfil.cfg", "40\r\n");
  launch();
  EXPECT_EQ(ReadFile("rkfndfil.cfg"), "40\r\n");
}

TEST(Options, ProgramsComeFromTheProgramDirectoryAndTheSettings) {
  setenv("RK_BIN_DIR", "/opt/rk/bin", 1);
  unsetenv("RK_TAPE");
  unsetenv("SHELL");
  launcher::Options options = launcher::OptionsFromEnvironment();
  EXPECT_EQ(options.mainProgram, "/opt/rk/bin/rkmain");
  EXPECT_EQ(options.programs.catalogue, "/opt/rk/bin/rk_ct");
  EXPECT_EQ(options.programs.print, "/opt/rk/bin/rk_pt");
  EXPECT_EQ(options.programs.tape, "/opt/rk/bin/tape");
  EXPECT_EQ(options.programs.userShell, "/bin/sh");
  // Not installed: the copy in the source tree.
  EXPECT_EQ(options.shippedFindLimit, ShippedFindLimit);

  setenv("RK_TAPE", "/usr/local/bin/othertape", 1);
  setenv("SHELL", "/bin/zsh", 1);
  options = launcher::OptionsFromEnvironment();
  EXPECT_EQ(options.programs.tape, "/usr/local/bin/othertape");
  EXPECT_EQ(options.programs.userShell, "/bin/zsh");
}

}  // namespace
