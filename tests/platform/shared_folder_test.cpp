// A catalogue folder that other users may write into: the files the
// platform writes there are never written through a link planted at their
// names, and the hand-over record gives rk the bytes rkmain wrote.
#include <fcntl.h>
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

using testing_support::Describe;
using testing_support::LinkTo;
using testing_support::ReadFile;

// The listing file that a program's output is sent into is made new in
// place of the link; the default printer file, which every print is added
// to, is refused.
TEST(SharedFolder, PlantedLinksAreNeverWrittenThrough) {
  for (LinkTo to : {LinkTo::AnotherUsersFile, LinkTo::Nothing}) {
    testing_support::ScratchDir scratch;
    testing_support::PlantedLinks links;
    links.Plant("tempfile.lib", to);
    links.Plant("lpt1.prn", to);

    PosixShell shell;
    EXPECT_EQ(shell.run({"sh", "-c", "echo listing"}, "tempfile.lib"), 0) << Describe(to);
    EXPECT_FALSE(std::filesystem::is_symlink("tempfile.lib")) << Describe(to);
    EXPECT_EQ(ReadFile("tempfile.lib"), "listing\n") << Describe(to);

    fake::MapSettings settings;
    terminal::DestinationPrinter printer(settings);
    try {
      printer.open();
      printer.write("page\f");
      printer.close();
      ADD_FAILURE() << "printed through a link " << Describe(to);
    } catch (const RuntimeError& error) {
      EXPECT_EQ(std::string(error.what()), "Too many levels of symbolic links: lpt1.prn") << Describe(to);
    }
    EXPECT_TRUE(links.OutsideUnchanged()) << Describe(to);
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
