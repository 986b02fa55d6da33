#include "catalogue/tape_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/fake/fake_machine.h"
#include "tests/support/planted_links.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

TEST(TapeSearchCommand, RunsTheTapeProgramWithItsOutputInTempfileLib) {
  ScratchDir dir;
  platform::fake::FakeMachine machine;
  machine.config.programDir = "/opt/rk";
  std::string seenOutput;
  std::optional<std::string> seenTapeId;
  machine.programs.handler = [&](const std::vector<std::string>&, const std::string& stdoutPath) {
    seenOutput = stdoutPath;
    // Read here because the variable is set only while the program runs; the text is copied, as a
    // later change to the environment may invalidate the pointer.
    const char* asked = std::getenv("RK_TAPE_ID");
    seenTapeId = asked ? std::optional<std::string>(asked) : std::nullopt;
    WriteFile(stdoutPath, "listing\r\n");
    return 0;
  };
  // Cleared first, so that a value inherited from the shell cannot upset the check below that
  // nothing is left behind.
  unsetenv("RK_TAPE_ID");
  catalogue::TapeSearchCommand(machine, "7", "TUESDAY");
  ASSERT_EQ(machine.programs.calls.size(), 1u);
  EXPECT_EQ(machine.programs.calls[0],
            (std::vector<std::string>{"/opt/rk/tape", "search", "*.*", "/p/s/v=7"}));
  EXPECT_EQ(seenOutput, "tempfile.lib");
  EXPECT_EQ(ReadFile("tempfile.lib"), "listing\r\n");
  // The Tape ID asked for is in the tape program's environment, and only there.
  EXPECT_EQ(seenTapeId, "TUESDAY");
  EXPECT_EQ(std::getenv("RK_TAPE_ID"), nullptr);

  // Without a Tape ID (a tape about to be renamed) none is handed over,
  // whatever the environment held, and what it held comes back.
  setenv("RK_TAPE_ID", "LEFTOVER", 1);
  catalogue::TapeSearchCommand(machine, "8", "");
  // The first call left TUESDAY here, so nullopt also proves that the handler ran again.
  EXPECT_EQ(seenTapeId, std::nullopt);
  EXPECT_STREQ(std::getenv("RK_TAPE_ID"), "LEFTOVER");
  unsetenv("RK_TAPE_ID");
}

TEST(TapeSearchCommand, AProgramThatDoesNotStartLeavesAnEmptyListing) {
  ScratchDir dir;
  platform::fake::FakeMachine machine;
  machine.config.values["RK_TAPE"] = "/usr/local/bin/othertape";
  // An old listing is put in place so that the empty file below shows it was cleared.
  WriteFile("tempfile.lib", "the previous volume's listing\r\n");
  EXPECT_EQ(catalogue::TapeSearchCommand(machine, "12", "MONDAY"), -1);  // no handler: not started
  // RK_TAPE replaces the whole program path, and the fake records the call even though nothing
  // started.
  EXPECT_EQ(machine.programs.calls.at(0).at(0), "/usr/local/bin/othertape");
  EXPECT_EQ(ReadFile("tempfile.lib"), "");
}

// A link another user planted at tempfile.lib, in a shared folder, is
// replaced by the empty listing, also when the tape program does not start.
TEST(TapeSearchCommand, APlantedListingLinkIsReplacedNeverWrittenThrough) {
  for (testing_support::LinkTo to : testing_support::EveryLink) {
    ScratchDir dir;
    testing_support::PlantedLinks links;
    links.Plant("tempfile.lib", to);
    platform::fake::FakeMachine machine;
    EXPECT_EQ(catalogue::TapeSearchCommand(machine, "1", ""), -1) << Name(to);
    EXPECT_TRUE(links.OutsideUnchanged()) << Name(to);
    EXPECT_FALSE(std::filesystem::is_symlink("tempfile.lib")) << Name(to);
    EXPECT_EQ(ReadFile("tempfile.lib"), "") << Name(to);
  }
}

TEST(TapeLabelCommand, NamesTheTapeWithoutTouchingTheScreen) {
  ScratchDir dir;
  platform::fake::FakeMachine machine;
  std::string seenOutput;
  machine.programs.handler = [&](const std::vector<std::string>&, const std::string& stdoutPath) {
    seenOutput = stdoutPath;
    return 0;
  };
  catalogue::TapeLabelCommand(machine, "My Tape");
  // With no programDir set the program is ./tape, and a label with a space stays one argument.
  EXPECT_EQ(machine.programs.calls.at(0), (std::vector<std::string>{"./tape", "label", "My Tape"}));
  EXPECT_EQ(seenOutput, "/dev/null");
}

}  // namespace
