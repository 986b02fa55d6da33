// Two automatic catalogue runs started at the same moment on one catalogue
// (a timer and a script, say): the second waits for the first, and both
// tapes end up catalogued whole, with KeyIds handed out once each.
#include <sys/wait.h>

#include <cstdlib>
#include <set>

#include "catalogue/store/file_names.h"
#include "catalogue/format/records.h"
#include "tests/rk_ac/rk_ac_fixture.h"

namespace rk_ac_test {
namespace {

class TwoWritersTest : public AutoCatalogueTest {};

TEST_F(TwoWritersTest, WritersStartedTogetherTakeTurns) {
  for (const std::string volume : {"1", "2"})
    tape[volume] =
        Listed(volume, {File("A" + volume + ".TXT", "\\D\\"), File("B" + volume + ".TXT", "\\D\\")});
  // The tape program takes its time, as a tape does, so the runs overlap.
  const std::string program = WriteTapeProgram("0.3");
  const std::string folder = (scratch.path() / "listings").string();

  const auto run = [&](const std::string& tapeId) {
    return "RK_TAPE='" + program + "' '" RK_AC_PROGRAM "' /" + tapeId + " < /dev/null > /dev/null 2> '" +
           folder + "/" + tapeId + ".err'; echo $? > '" + folder + "/" + tapeId + ".status'";
  };
  const std::string both = "(" + run("TAPE01") + ") & (" + run("TAPE02") + ") & wait";
  ASSERT_EQ(std::system(both.c_str()), 0);

  for (const std::string tapeId : {"TAPE01", "TAPE02"})
    EXPECT_EQ(ReadFile(folder + "/" + tapeId + ".status"), "0\n") << ReadFile(folder + "/" + tapeId + ".err");
  const std::string waited = "The catalogue is in use by another program. Waiting for it to finish...";
  const bool firstWaited = ReadFile(folder + "/TAPE01.err").find(waited) != std::string::npos;
  const bool secondWaited = ReadFile(folder + "/TAPE02.err").find(waited) != std::string::npos;
  EXPECT_NE(firstWaited, secondWaited);

  // Four volumes with four KeyIds, each with its two records.
  catalogue::KeyReader keys(catalogue::KeyFileName);
  catalogue::KeyRecord k;
  std::multiset<std::string> tapes;
  std::set<std::string> keyIds;
  while (keys.Next(k)) {
    tapes.insert(k.tapeId + "/" + k.volume);
    keyIds.insert(k.keyId);
  }
  EXPECT_EQ(tapes, (std::multiset<std::string>{"TAPE01/1", "TAPE01/2", "TAPE02/1", "TAPE02/2"}));
  EXPECT_EQ(keyIds, (std::set<std::string>{"0001", "0002", "0003", "0004"}));
  catalogue::DataReader data(catalogue::DataFileName);
  catalogue::DataRecord r;
  std::map<std::string, int> recordsOf;
  while (data.Next(r)) ++recordsOf[std::string(r.keyId)];
  EXPECT_EQ(recordsOf, (std::map<std::string, int>{{"0001", 2}, {"0002", 2}, {"0003", 2}, {"0004", 2}}));
}

}  // namespace
}  // namespace rk_ac_test
