// A catalogue folder that other users may write into: the files the
// platform writes there are never written through a link planted at their
// names, and the hand-over record gives rk the bytes rkmain wrote.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/fake/fake_machine.h"
#include "platform/hand_over.h"
#include "platform/new_file.h"
#include "platform/posix_shell.h"
#include "platform/terminal/host_services.h"
#include "tests/support/planted_links.h"

namespace platform {
namespace {

using testing_support::LinkTo;
using testing_support::Name;
using testing_support::ReadFile;

// The listing file that a program's output is sent into is made new in
// place of the link; the default printer file, which every print is added
// to, is refused.
TEST(SharedFolder, PlantedLinksAreNeverWrittenThrough) {
  for (LinkTo to : testing_support::EveryLink) {
    testing_support::ScratchDir scratch;
    testing_support::PlantedLinks links;
    links.Plant("tempfile.lib", to);
    links.Plant("lpt1.prn", to);

    PosixShell shell;
    EXPECT_EQ(shell.run({"sh", "-c", "echo listing"}, "tempfile.lib"), 0) << Name(to);
    EXPECT_FALSE(std::filesystem::is_symlink("tempfile.lib")) << Name(to);
    EXPECT_EQ(ReadFile("tempfile.lib"), "listing\n") << Name(to);

    fake::MapSettings settings;
    terminal::DestinationPrinter printer(settings);
    try {
      printer.open();
      printer.write("page\f");
      printer.close();
      ADD_FAILURE() << "printed through a link " << Name(to);
    } catch (const RuntimeError& error) {
      EXPECT_EQ(
          std::string(error.what()),
          std::string(to == LinkTo::SecondName ? "a second name of another file" : "a link, not a file") +
              ": lpt1.prn")
          << Name(to);
    }
    EXPECT_TRUE(links.OutsideUnchanged()) << Name(to);
  }
}

// A writer that opens the work file by its name, and finds another put
// there meanwhile, is stopped before it writes, and nothing is put in place.
TEST(MadeNewFile, AFilePutAtTheWorkNameSinceIsRefused) {
  testing_support::ScratchDir scratch;
  testing_support::WriteFile("spooldb.vew", "the view before\n");
  {
    MadeNewFile made("spooldb.vew");
    testing_support::WriteFile("other", "another user's\n");
    std::filesystem::rename("other", made.workPath());
    const int other = ::open(made.workPath().c_str(), O_WRONLY | O_APPEND);
    EXPECT_THROW(made.PutInPlace(other), RuntimeError);
    ::close(other);
  }
  EXPECT_EQ(ReadFile("spooldb.vew"), "the view before\n");
  {
    MadeNewFile made("spooldb.vew");
    const int same = ::open(made.workPath().c_str(), O_WRONLY | O_APPEND);
    EXPECT_NO_THROW(made.PutInPlace(same));
    ::close(same);
  }
  EXPECT_EQ(ReadFile("spooldb.vew"), "");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1)
      << "a work file is left";
}

// A view file of this user's own, with one name, is written over in place
// (it keeps its inode) and cut where the new bytes end: when it goes, or
// when the program ends through exit() before.
TEST(ScratchFile, AnOwnFileIsWrittenOverInPlaceAndCut) {
  for (bool exits : {false, true}) {
    testing_support::ScratchDir scratch;
    testing_support::WriteFile("spooldb.vew", std::string(5000, 'x'));
    struct stat before {};
    ASSERT_EQ(::stat("spooldb.vew", &before), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      {
        ScratchFile view("spooldb.vew");
        const int fd = ::open(view.writePath().c_str(), O_WRONLY | O_APPEND);
        view.Adopt(fd);
        if (!WriteAll(fd, "new\r\n")) ::_exit(2);
        if (exits) std::exit(0);
      }
      ::_exit(0);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    struct stat after {};
    ASSERT_EQ(::stat("spooldb.vew", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "exits " << exits;
    EXPECT_EQ(ReadFile("spooldb.vew"), "new\r\n") << "exits " << exits;
  }
}

TEST(HandOverRecord, HoldsTheLastBytesOfEachFileWritten) {
  testing_support::ScratchDir scratch;
  const HandOverRecord record;
  TakeHandOverRecord();
  EXPECT_EQ(std::getenv(HandOverVariable), nullptr) << "no program started later gets the record";
  WriteHandOverFile("rkrestor.tid", "OLD\r\n");
  WriteHandOverFile("rkrestor.bat", "@echo off\r\n");
  AppendHandOverFile("rkrestor.bat", "TAPE RESTORE \\A\\ C:\\A\\ /O/P/S/V=1\r\npause\r\nrk.bat\r\n");
  WriteHandOverFile("rkrestor.tid", "TAPE1\r\n");
  const std::map<std::string, std::string> files = record.Files();
  EXPECT_EQ(files,
            (std::map<std::string, std::string>{
                {"rkrestor.bat", "@echo off\r\nTAPE RESTORE \\A\\ C:\\A\\ /O/P/S/V=1\r\npause\r\nrk.bat\r\n"},
                {"rkrestor.tid", "TAPE1\r\n"}}));
  for (const auto& [name, bytes] : files) EXPECT_EQ(ReadFile(name), bytes) << name;
}

}  // namespace
}  // namespace platform
