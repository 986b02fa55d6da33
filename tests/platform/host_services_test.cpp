/*
 * Tests the terminal host's services against real folders, child processes and compiled terminfo
 * data. Drive settings are parsed into a map, and the drives built from it move the process's real
 * current directory. The printer takes its destination from the settings and goes through open,
 * write and close, with failures raised as RuntimeError at whichever step finds them. Terminfo
 * entries are built byte by byte or looked up in the system database, and their capabilities are
 * expanded with parameters. HOME, the current directory and standard error belong to the whole
 * process, so tests that change them depend on the order of their steps.
 */
#include "platform/terminal/host_services.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <optional>

#include "platform/drive_map.h"
#include "platform/fake/fake_machine.h"
#include "platform/posix_shell.h"
#include "platform/terminal/terminfo.h"
#include "tests/support/scratch.h"

namespace platform::terminal {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::ScratchDir;

// Sets HOME for one test and puts back what was there.
class HomeIs {
 public:
  // The old value is copied before setenv or unsetenv runs, because the pointer from getenv need
  // not stay valid after either. A null home means the test runs with HOME unset.
  explicit HomeIs(const char* home) {
    if (const char* value = std::getenv("HOME")) previous_ = value;
    if (home)
      setenv("HOME", home, 1);
    else
      unsetenv("HOME");
  }
  // An unset HOME is put back as unset, not as an empty string, which programs can tell apart.
  ~HomeIs() {
    if (previous_)
      setenv("HOME", previous_->c_str(), 1);
    else
      unsetenv("HOME");
  }

 private:
  // Empty when HOME was not set at the start.
  std::optional<std::string> previous_;
};

TEST(ParseDriveMap, PairsDefaultsAndJunk) {
  HomeIs home("/home/me");
  const std::string standard = "/home/me/reelkeep-restore";
  using Map = std::map<char, std::string>;
  // C: gets the default folder whenever the text gives it none. Letters are upper-cased, blanks
  // around both halves go, and a trailing slash is dropped unless it is the whole path: " d =
  // /srv/restore/ ; " gives D as "/srv/restore", while "C=//" gives "/". An empty folder, a digit,
  // a two-letter name and a missing name are each skipped without spoiling the rest.
  struct Case {
    const char* text;
    Map drives;
  } cases[] = {
      {"", {{'C', standard}}},
      {"C=/;D=/tmp/x", {{'C', "/"}, {'D', "/tmp/x"}}},
      {" d = /srv/restore/ ; ", {{'C', standard}, {'D', "/srv/restore"}}},
      {"C=/home/me", {{'C', "/home/me"}}},
      {"garbage;E=;1=/x;FF=/y;=/z", {{'C', standard}}},
      {"C=//", {{'C', "/"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDriveMap(c.text), c.drives) << '"' << c.text << '"';
}

// Without a setting, C: is a folder of the user's own, never "/": from
// HOME, or without it from the account's home.
TEST(ParseDriveMap, TheDefaultDriveIsInTheHome) {
  {
    HomeIs home("/home/me/");
    EXPECT_EQ(DefaultDriveFolder(), "/home/me/reelkeep-restore");
  }
  {
    // Joining must not double the slash: a HOME of "/" gives one leading slash, as the trailing
    // one above gives one in the middle.
    HomeIs home("/");
    EXPECT_EQ(DefaultDriveFolder(), "/reelkeep-restore");
  }
  // With HOME unset the folder depends on the account running the test, so only its ending can be
  // checked.
  HomeIs none(nullptr);
  const std::string folder = DefaultDriveFolder();
  EXPECT_TRUE(folder.ends_with("/reelkeep-restore")) << folder;
  EXPECT_NE(folder, "/") << folder;
}

class DrivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Links in the scratch path are resolved first, because current_path() reports the resolved
    // folder and the comparisons with root would otherwise fail.
    root = fs::canonical(scratch.path());
    fs::create_directories(root / "SUB" / "DEEP");
    fs::current_path(root / "SUB");
  }
  ScratchDir scratch;
  fs::path root;
};

TEST_F(DrivesTest, CurrentDriveIsTheClosestFolder) {
  // Both folders hold the current directory, root/SUB; D: wins because its folder is the nearer
  // one. The directory is then given relative to that folder, without a leading backslash.
  MappedDrives drives({{'C', "/"}, {'D', root.string()}});
  EXPECT_EQ(drives.currentDrive(), 'D');
  EXPECT_EQ(drives.currentDirectory(), "SUB");
  ASSERT_TRUE(drives.changeDirectory("D:\\SUB\\DEEP\\"));
  EXPECT_EQ(fs::current_path(), root / "SUB" / "DEEP");
  EXPECT_EQ(drives.currentDirectory(), "SUB\\DEEP");
  // As on DOS, naming another drive changes that drive's directory only:
  // the current drive and the real current directory stay.
  ASSERT_TRUE(drives.changeDirectory("C:\\"));
  EXPECT_EQ(fs::current_path(), root / "SUB" / "DEEP");
  EXPECT_EQ(drives.currentDrive(), 'D');
}

// The restore's search for drives: every letter's root from C to Z, then
// back to the current drive and directory. The drives found are the letters
// mapped to a folder that is there, gaps and all; the catalogue folder must
// be current again afterwards, also when no drive letter's folder holds it.
TEST_F(DrivesTest, TheDrivesFoundAreTheFoldersThereAndTheCurrentDirectoryStays) {
  const fs::path other = root / "OTHER";
  fs::create_directories(other);
  struct Case {
    std::map<char, std::string> folders;
    std::string found;
  } cases[] = {
      {{{'C', "/"}, {'D', root.string()}}, "CD"},
      {{{'C', other.string()}}, "C"},
      {{{'C', other.string()}, {'D', "/"}}, "CD"},
      {{{'C', other.string()}, {'D', root.string()}}, "CD"},
      {{{'C', other.string()}, {'E', root.string()}}, "CE"},
      {{{'C', other.string()}, {'D', (root / "NOPE").string()}, {'Z', "/"}}, "CZ"},
  };
  for (const Case& c : cases) {
    fs::current_path(root / "SUB");
    MappedDrives drives(c.folders);
    // Taken before the probe, for example "D:\SUB" in the first case. In the second case C: is
    // OTHER, which does not hold root/SUB, yet the path built here must still lead back there.
    const std::string back = std::string(1, drives.currentDrive()) + ":\\" + drives.currentDirectory();
    std::string found;
    for (char letter = 'C'; letter <= 'Z'; ++letter)
      if (drives.changeDirectory(std::string(1, letter) + ":\\")) found += letter;
    EXPECT_EQ(found, c.found) << back;
    EXPECT_TRUE(drives.changeDirectory(back)) << back;
    EXPECT_EQ(fs::current_path(), root / "SUB") << back << " with " << c.folders.size() << " drives";
    // The mapping is reported as it was given, even for a folder that does not exist, such as
    // NOPE; only a letter with no mapping gives an empty string.
    for (const auto& [letter, folder] : c.folders) EXPECT_EQ(drives.folder(letter), folder) << letter;
    EXPECT_EQ(drives.folder('Y'), "");
  }
}

TEST_F(DrivesTest, ChangeDirectoryRefusesWhatIsNotThere) {
  MappedDrives drives({{'C', "/"}, {'D', root.string()}});
  // In turn: a letter without a mapping, a missing folder, and two paths that climb above the
  // drive's root. D:'s root is the scratch folder, so ".." from it would reach real folders
  // outside the drive.
  for (const char* path : {"E:\\", "D:\\NOPE\\", "D:\\..\\", "D:\\SUB\\..\\..\\etc\\"}) {
    EXPECT_FALSE(drives.changeDirectory(path)) << path;
    EXPECT_EQ(fs::current_path(), root / "SUB") << path;
  }
  // The way back after a drive probe: the current drive's path.
  EXPECT_TRUE(drives.changeDirectory("d:\\SUB\\DEEP"));
  EXPECT_TRUE(drives.changeDirectory(".."));
  EXPECT_EQ(fs::current_path(), root / "SUB");
  // A lone backslash means the root of the current drive, here D:'s folder, not the root of the
  // file system.
  EXPECT_TRUE(drives.changeDirectory("\\"));
  EXPECT_EQ(fs::current_path(), root);
}

// The default drive C: is made when the drive probe first reaches it, and
// only it: another drive's missing folder is still a drive that is not there.
TEST_F(DrivesTest, TheDefaultDriveIsMadeWhenFirstEntered) {
  // This home folder does not exist either, so entering C: has to make both levels.
  HomeIs home((root / "home").c_str());
  const fs::path missing = root / "missing";
  MappedDrives drives({{'C', DefaultDriveFolder()}, {'D', missing.string()}});
  // Building the map and the drives creates nothing; only entering the drive does.
  EXPECT_FALSE(fs::exists(root / "home/reelkeep-restore"));
  EXPECT_TRUE(drives.changeDirectory("C:\\"));
  EXPECT_TRUE(fs::is_directory(root / "home/reelkeep-restore"));
  EXPECT_FALSE(drives.changeDirectory("D:\\"));
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(fs::current_path(), root / "SUB");
}

TEST(ParseMemAvailable, ReadsTheFigureInBytes) {
  // The figure is in kB: 8000000 * 1024 is 8192000000, which does not fit in 32 bits, hence the
  // LL. Without a MemAvailable line the result is -1, which cannot be mistaken for no memory left.
  EXPECT_EQ(ParseMemAvailable("MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    8000000 kB\n"),
            8000000LL * 1024);
  EXPECT_EQ(ParseMemAvailable("MemTotal: 5 kB\n"), -1);
  EXPECT_GT(SystemMemory().freeBytes(), 0);
}

class PrinterTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
  fake::MapSettings settings;
  // Declared after settings, which its initialiser uses. Tests change RK_PRINTER afterwards, and
  // the next open() goes by the new value.
  DestinationPrinter printer{settings};
};

TEST_F(PrinterTest, DefaultFileIsAppended) {
  printer.open();
  printer.write("one\r\n");
  printer.close();
  printer.open();
  printer.write("\ftwo\r\n");
  printer.close();
  EXPECT_EQ(ReadFile("lpt1.prn"), "one\r\n\ftwo\r\n");
}

TEST_F(PrinterTest, CommandGetsTheBytes) {
  // The bar marks a command, split into words at blanks, so the double blank does not make an
  // empty argument. The file is read straight after close(), so close() has to wait for the
  // command to end.
  settings.values["RK_PRINTER"] = "|tee  printed.txt";
  printer.open();
  printer.write("page\f");
  printer.close();
  EXPECT_EQ(ReadFile("printed.txt"), "page\f");
}

TEST_F(PrinterTest, FailuresRaiseRuntimeError) {
  settings.values["RK_PRINTER"] = "missing-dir/lpt1.prn";
  EXPECT_THROW(printer.open(), RuntimeError);
  settings.values["RK_PRINTER"] = "|/no/such/printer-program";
  EXPECT_THROW(printer.open(), RuntimeError);
  settings.values["RK_PRINTER"] = "|";
  EXPECT_THROW(printer.open(), RuntimeError);
  settings.values["RK_PRINTER"] = "|false";
  // The program exists, so open() succeeds; its exit status is known only once it has ended, so
  // the failure comes from close(). The printer counts as closed after that, and a further write
  // is refused.
  printer.open();
  EXPECT_THROW(printer.close(), RuntimeError);
  EXPECT_THROW(printer.write("x"), RuntimeError);  // not open
}

TEST_F(PrinterTest, ACommandThatQuitsIsAnErrorNotTheEnd) {
  // More than a pipe holds, into a command that reads nothing: the write
  // fails with EPIPE instead of SIGPIPE ending the test.
  settings.values["RK_PRINTER"] = "|true";
  printer.open();
  EXPECT_THROW(printer.write(std::string(1 << 20, 'x')), RuntimeError);
  // The failure was already raised by the write, so this close must not throw again.
  printer.close();
}

TEST_F(PrinterTest, FailuresSayWhyAndNameTheCommandOrFile) {
  auto failure = [&](const std::string& destination, const std::string& bytes) -> std::string {
    settings.values["RK_PRINTER"] = destination;
    try {
      printer.open();
      if (!bytes.empty()) printer.write(bytes);
      printer.close();
    } catch (const RuntimeError& error) {
      // Leaves the printer closed for the next case. When close() itself was what failed, this is
      // a second close, which must do nothing; a throw here would leave the lambda and lose the
      // message.
      printer.close();
      return error.what();
    }
    return "no failure";
  };
  // With 0 bytes nothing is written, so the error comes from opening. false is reported by its
  // exit status; true ends with status 0, so only the unread 1048576 bytes make it a failure.
  struct Case {
    const char* destination;
    std::size_t bytes;
    const char* message;
  } cases[] = {
      {"missing-dir/lpt1.prn", 0, "No such file or directory: missing-dir/lpt1.prn"},
      {"|/no/such/printer-program -d x", 0, "No such file or directory: /no/such/printer-program -d x"},
      {"|false", 10, "exit status 1: false"},
      // No shell: ">" is an argument, a file cat cannot open.
      {"|cat > printed.txt", 10, "exit status 1: cat > printed.txt"},
      {"|true", 1 << 20, "ended before reading it all: true"},
      {"|tee  printed.txt", 10, "no failure"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failure(c.destination, std::string(c.bytes, 'x')), c.message) << c.destination;
}

TEST(PosixShell, StderrOfARedirectedChildCanBeDiscarded) {
  ScratchDir scratch;
  for (bool discard : {false, true}) {
    // Catch this process's own standard error while the child runs.
    int saved = dup(STDERR_FILENO);
    // Truncated on each pass; otherwise the "err" caught in the first pass would still be there
    // when the second expects nothing.
    int capture = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(capture, STDERR_FILENO);
    PosixShell shell;
    shell.discardStderrWhenRedirected = discard;
    int status = shell.run({"sh", "-c", "echo out; echo err >&2"}, "out.txt");
    // Put back before the checks, so that anything they report on standard error does not land in
    // the captured file.
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(capture);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile("out.txt"), "out\n");
    EXPECT_EQ(ReadFile("stderr.txt"), discard ? "" : "err\n") << discard;
  }
}

std::string Entry(int magic, int colours) {
  // Header, names "t|test", no booleans (so the numbers need a pad byte),
  // 14 numbers with max_colors last.
  std::string names = "t|test";
  // The terminating NUL is part of the names section and counts in its size, which makes 7 bytes.
  names += '\0';
  auto put16 = [](std::string& s, int v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
  };
  std::string e;
  put16(e, magic);
  put16(e, static_cast<int>(names.size()));
  put16(e, 0);
  put16(e, 14);
  put16(e, 0);
  put16(e, 0);
  e += names;
  // Numbers start at an even offset: 12 header bytes and 7 of names make 19, so one pad byte
  // brings them to 20.
  if (e.size() % 2) e += '\0';
  // Magic 01036 marks the format with 32-bit numbers; 0432 has 16-bit ones, too narrow for
  // 16777216 colours.
  int width = magic == 01036 ? 4 : 2;
  for (int i = 0; i < 14; ++i) {
    // max_colors is number 13 counting from 0. The others are -1, all bits set, which marks a
    // capability as absent.
    int v = i == 13 ? colours : -1;
    for (int b = 0; b < width; ++b) e += static_cast<char>((v >> (8 * b)) & 0xff);
  }
  return e;
}

TEST(Terminfo, MaxColoursFromACompiledEntry) {
  EXPECT_EQ(TerminfoColoursFromEntry(Entry(0432, 256)), 256);
  EXPECT_EQ(TerminfoColoursFromEntry(Entry(01036, 16777216)), 16777216);
  EXPECT_EQ(TerminfoColoursFromEntry(Entry(0432, 8)), 8);
  // 20 bytes end exactly where the numbers begin, so the header promises 14 numbers and none
  // follow.
  EXPECT_EQ(TerminfoColoursFromEntry(Entry(0432, 256).substr(0, 20)), -1);
  EXPECT_EQ(TerminfoColoursFromEntry("not an entry"), -1);
  if (TerminfoColours("xterm-256color") < 0) GTEST_SKIP() << "no terminfo database here";
  EXPECT_EQ(TerminfoColours("xterm-256color"), 256);
  EXPECT_EQ(TerminfoColours("no-such-terminal"), -1);
}

TEST(Terminfo, ExpandCapability) {
  // %i adds one to both parameters, so 4, 9 becomes 5;10. The blank-offset forms add 32: 4 gives
  // 36, '$', and 9 gives 41, ')'. In the colour rows 3 is below 8 and gives 33, 11 is below 16 and
  // gives 9 followed by 11 - 8 = 3, and 100 falls through to 38;5;100.
  struct Case {
    const char* capability;
    int p1, p2;
    std::string expanded;
  } cases[] = {
      {"\x1b[%i%p1%d;%p2%dH", 4, 9, "\x1b[5;10H"},                    // ANSI cursor_address
      {"\x1b[%i%p1%d;%p2%dH$<5>", 0, 0, "\x1b[1;1H"},                 // padding dropped
      {"\x1bY%p1%' '%+%c%p2%' '%+%c", 4, 9, std::string("\x1bY$)")},  // characters offset by blank
      {"\x1b=%p1%{32}%+%c%p2%{32}%+%c", 0, 1, "\x1b= !"},
      {"\x1b[%p1%03d;%p2%2dH", 7, 3, "\x1b[007; 3H"},
      {"%%%p1%x", 255, 0, "%ff"},
      // xterm-256color set_a_foreground: conditionals on the colour number.
      {"\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", 3, 0, "\x1b[33m"},
      {"\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", 11, 0, "\x1b[93m"},
      {"\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", 100, 0, "\x1b[38;5;100m"},
      // A capability of any text: no overflow, no field of endless blanks.
      {"%{99999999999}%d", 0, 0, "2147483647"},
      {"%p1%{1}%+%d", INT_MAX, 0, "-2147483648"},
      {"%p1%p2%*%d", 65536, 65536, "0"},
      {"%p1%p2%/%d%p1%p2%m%d", INT_MIN, -1, "-21474836480"},
      {"%p1%099999999999d", 7, 0, std::string(63, '0') + "7"},
  };
  // In the last five rows a constant too large stops at INT_MAX, while sums and products wrap:
  // 65536 * 65536 is 2^32 and leaves 0. INT_MIN / -1 gives INT_MIN and its remainder 0, printed
  // side by side. A field width is cut to 64, here 63 zeros and the 7.
  for (const Case& c : cases)
    EXPECT_EQ(ExpandCapability(c.capability, c.p1, c.p2), c.expanded) << c.capability;
}

TEST(Terminfo, CapabilitiesFromTheDatabase) {
  if (!LookUpTerminal("xterm-256color")) GTEST_SKIP() << "no terminfo database here";
  TerminalDescription xterm = *LookUpTerminal("xterm-256color");
  EXPECT_EQ(xterm.cursorAddress, "\x1b[%i%p1%d;%p2%dH");
  // Only the start is compared, since entries may add further sequences after the switch to the
  // other screen.
  EXPECT_EQ(xterm.enterFullScreen.substr(0, 8), "\x1b[?1049h");
  EXPECT_EQ(xterm.leaveFullScreen.substr(0, 8), "\x1b[?1049l");
  EXPECT_EQ(xterm.hideCursor, "\x1b[?25l");
  EXPECT_EQ(xterm.lineDrawingOn, "\x1b(0");
  // Characters come in pairs, the line-drawing code and then the character to send for it; xterm
  // sends the same one.
  EXPECT_EQ(xterm.lineDrawingChars.substr(0, 6), "``aaff");
  EXPECT_EQ(xterm.foreground.substr(0, 4), "\x1b[%?");
  EXPECT_EQ(xterm.colours, 256);
  // A database may hold xterm-256color without these older terminals, so each is checked only if
  // found. A capability the terminal lacks shows as an empty string.
  if (std::optional<TerminalDescription> vt100 = LookUpTerminal("vt100")) {
    EXPECT_EQ(vt100->bold, "\x1b[1m") << "padding is not text to send";
    EXPECT_FALSE(vt100->cursorAddress.empty());
    EXPECT_TRUE(vt100->enterFullScreen.empty());
    EXPECT_TRUE(vt100->foreground.empty());
  }
  if (std::optional<TerminalDescription> dumb = LookUpTerminal("dumb")) {
    EXPECT_TRUE(dumb->cursorAddress.empty());
  }
}

}  // namespace
}  // namespace platform::terminal
