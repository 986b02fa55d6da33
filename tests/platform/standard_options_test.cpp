// --help, --version and the refusal of unknown long options, shared by
// every program's main.
#include "platform/standard_options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The last member lists the long options the program handles itself; the cases below show that
// --own passes and --batch does not.
const platform::ProgramUsage Usage{"prog", "prog [--own] [=VOLUMES] /TAPEID", "Does things.\n", {"--own"}};
const std::string UsageText = "Usage: prog [--own] [=VOLUMES] /TAPEID\n\nDoes things.\n";

// A status means the program should end with it, and nullopt that it should go on with its own
// arguments. An option is matched by the part before "=", so --own=3 passes as --own. After a bare
// "--" nothing is examined, not even --help, and single-dash arguments such as -x are left to the
// program.
TEST(StandardOptions, AreAnsweredBeforeTheProgramRuns) {
  const struct {
    std::vector<std::string> args;
    std::optional<int> status;
    std::string out, err;
  } cases[] = {
      {{"--help"}, 0, UsageText, ""},
      {{"-h"}, 0, UsageText, ""},
      {{"=1-5", "/T1", "--help"}, 0, UsageText, ""},
      {{"--version"}, 0, "prog (Reelkeep) " RK_VERSION "\n", ""},
      // Help is answered even beside an option that would be refused.
      {{"--bogus", "--help"}, 0, UsageText, ""},
      {{"--bogus"}, 2, "", "prog: unknown option --bogus\n" + UsageText},
      {{"/T1", "--batch"}, 2, "", "prog: unknown option --batch\n" + UsageText},
      {{"--own"}, std::nullopt, "", ""},
      {{"--own=3", "/T1"}, std::nullopt, "", ""},
      {{"=1-5", "/T1"}, std::nullopt, "", ""},
      {{"-x", "-"}, std::nullopt, "", ""},
      {{"--", "--help", "--bogus"}, std::nullopt, "", ""},
      {{}, std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(platform::AnswerStandardOptions(Usage, c.args, out, err), c.status) << shown;
    EXPECT_EQ(out.str(), c.out) << shown;
    EXPECT_EQ(err.str(), c.err) << shown;
  }
}

// Standard output that takes nothing, as a full disk.
class FullBuffer : public std::streambuf {
 protected:
  // Both ways of writing must fail: single characters go through overflow, blocks through xsputn,
  // where a count of 0 reports that nothing was taken. Either puts the stream in a failed state.
  int overflow(int) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(StandardOptions, AnAnswerThatCannotBeWrittenIsAnError) {
  for (const std::string option : {"--help", "--version"}) {
    FullBuffer full;
    std::ostream out(&full);
    std::ostringstream err;
    EXPECT_EQ(platform::AnswerStandardOptions(Usage, {option}, out, err), 2) << option;
    EXPECT_EQ(err.str(), "prog: cannot write to standard output\n") << option;
  }
}

}  // namespace
