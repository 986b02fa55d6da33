// The command tail: Tape ID after the first "/", volumes between "=" and the
// character before the "/".
#include "rk_ac/command_line.h"

#include <gtest/gtest.h>

#include "platform/machine.h"

namespace rk_ac_test {
namespace {

TEST(CommandLineTest, TailsGiveTheTapeIdAndTheVolumeRange) {
  // Without an "=" the spec is "A" and the range 1 to 256; an empty part, as in "= /TAPE01", gives
  // the same range but leaves the spec empty. A Tape ID is cut to eight characters, and "=-4 /T"
  // reads the missing number before the dash as 0, giving 0 to 4.
  const struct {
    std::string tail;
    std::string tapeId, volumePart;
    double first, last;
  } cases[] = {
      {"/TAPE01", "TAPE01", "A", 1, 256},
      {"=3 /TAPE01", "TAPE01", "3", 3, 3},
      {"=5-2 /TAPE01", "TAPE01", "5-2", 5, 2},
      {"=12/TAPE01", "TAPE01", "1", 1, 1},  // the 2 is taken for the separator
      {"= /TAPE01", "TAPE01", "", 1, 256},
      {"=3 /VERYLONGNAME", "VERYLONG", "3", 3, 3},
      {"TAPE01", "TAPE01", "A", 1, 256},
      {"", "", "A", 1, 256},
      {"   =1-5 /Monday", "Monday", "1-5", 1, 5},
      {"VOL=a /T", "T", "A", 1, 256},
      {"=x /T", "T", "X", 0, 0},
      {"=2.5 /T", "T", "2.5", 2.5, 2.5},
      {"=-4 /T", "T", "-4", 0, 4},
      {"=3 /", "", "3", 3, 3},
      {"=3 /TAPE 01", "TAPE 01", "3", 3, 3},
      {"=3 /a/b", "a/b", "3", 3, 3},
  };
  for (const auto& c : cases) {
    const rk_ac::AutoRequest r = rk_ac::ParseCommandTail(c.tail);
    EXPECT_EQ(r.AutoTapeId, c.tapeId) << c.tail;
    EXPECT_EQ(r.AutoVolumeSpec, c.volumePart) << c.tail;
    EXPECT_EQ(r.FirstVolume, c.first) << c.tail;
    EXPECT_EQ(r.LastVolume, c.last) << c.tail;
  }
}

TEST(CommandLineTest, TailsWithoutRoomForTheVolumePartOrWithAnUnstorableTapeIdAreErrors) {
  // One blank decides between success and failure: "= /TAPE01" parses, while "=/TAPE01" throws
  // because no character is left for the separator.
  for (const std::string tail : {"/TAPE=3", "=/TAPE01", "=3", "TAPE=01", "=3 /TA\"PE", "/\""})
    EXPECT_THROW(rk_ac::ParseCommandTail(tail), platform::RuntimeError) << tail;
}

// What a run without a terminal refuses is told through the real program
// (unattended_test.cpp); these tails it must take as they are.
TEST(CommandLineTest, WithoutATerminalTheUsualTailsAreTaken) {
  for (const std::string tail : {"/TAPE01", "TAPE01", "=1-5 /TAPE01", "VOL=3 /MONDAY", "=12/TAPE01", "= /T",
                                 "=a /T", "=256 /T", "=1-256 /T", "=5-5 /T", "  =3 /T", "=3 /a/b", "/12345678",
                                 // left to the parse, which reports them itself
                                 "=3", "/TAPE=3"})
    EXPECT_EQ(rk_ac::RefusedUnattended(tail), std::nullopt) << tail;
}

TEST(CommandLineTest, ArgumentsAreJoinedWithBlanks) {
  // A Tape ID with a blank, split into two arguments, is put together again here, so "TAPE 01"
  // reaches the parser whole.
  EXPECT_EQ(rk_ac::CommandTail({"=3", "/TAPE", "01"}), "=3 /TAPE 01");
  EXPECT_EQ(rk_ac::CommandTail({}), "");
}

}  // namespace
}  // namespace rk_ac_test
