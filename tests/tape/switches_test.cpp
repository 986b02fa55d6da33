/*
 * Feeds word lists to ParseSwitches and checks the parsed fields when it accepts them, or a false
 * result with a message when it refuses. Each case starts from a fresh Switches, so the expected
 * values also pin the defaults, such as volume 1 for no words at all.
 */
#include "tape/switches.h"

#include <gtest/gtest.h>

namespace {

TEST(Switches, AsTheSuiteWritesThem) {
  struct Case {
    std::vector<std::string> words;
    // Empty means that no switch decided it, which is different from the false that /-O or /-S
    // sets.
    std::optional<bool> overwrite, subfolders;
    int volume;
    std::string password;
    std::size_t notes;
    bool keepSpecialBits = false;
  };
  // A slash starts a new switch even inside one word, but not between quotes: "sec/ret" stays one
  // password. Of /k and /-k, the later one wins.
  const Case cases[] = {
      {{"/O/P/S/V=2   "}, true, true, 2, "", 0},
      {{"/-O/P/-S/V=1   "}, false, false, 1, "", 0},
      {{"/p/s/v=17"}, std::nullopt, true, 17, "", 0},
      {{"/o", "/-s", "/v=3"}, true, false, 3, "", 0},
      {{"/O/B=X/P/S/V=1"}, true, true, 1, "", 1},
      {{"/O/L=\"sec/ret\"/Y/-Y/P/S/V=4"}, true, true, 4, "sec/ret", 2},
      {{}, std::nullopt, std::nullopt, 1, "", 0},
      {{"/O/K/P/S/V=1"}, true, true, 1, "", 0, true},
      {{"/k", "/-k"}, std::nullopt, std::nullopt, 1, "", 0, false},
  };
  for (const Case& c : cases) {
    tape::Switches switches;
    std::string error;
    ASSERT_TRUE(tape::ParseSwitches(c.words, switches, error)) << error;
    std::string shown = c.words.empty() ? "" : c.words[0];
    EXPECT_EQ(switches.overwrite, c.overwrite) << shown;
    EXPECT_EQ(switches.subfolders, c.subfolders) << shown;
    EXPECT_EQ(switches.volume, c.volume) << shown;
    EXPECT_EQ(switches.password, c.password) << shown;
    EXPECT_EQ(switches.notes.size(), c.notes) << shown;
    EXPECT_EQ(switches.keepSpecialBits, c.keepSpecialBits) << shown;
  }
}

TEST(Switches, AnythingElseIsAnError) {
  for (const char* bad : {"/Q", "/V=", "/V=0", "/V=2x", "/V=123456", "/S=1", "X/S", "/-V=1", "/K=1"}) {
    tape::Switches switches;
    std::string error;
    EXPECT_FALSE(tape::ParseSwitches({bad}, switches, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

}  // namespace
