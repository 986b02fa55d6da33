/*
 * Checks how the catalogue numbers its volumes and how its files are laid out and read back. The
 * counter tests work on values alone, stepping a counter and turning each result into its
 * four-character text. The file tests first make a ScratchDir, so that the fixed catalogue file
 * names land there, then compare whole files or feed hand-written lines to a reader. A reader
 * opens its file when constructed, so the file has to be written before that.
 */
#include "catalogue/store/file_names.h"
#include "catalogue/format/records.h"

#include <gtest/gtest.h>

#include "catalogue/change/create.h"
#include "tests/support/scratch.h"

namespace {

using catalogue::KeyCounter;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// One step of the counter; keyId is the text of `after`, not of `before`.
struct OdometerCase {
  KeyCounter before;
  KeyCounter after;
  std::string keyId;
};

// A position that passes 122 returns to 48 and adds one to its left neighbour, so 48,48,48,122
// becomes 48,48,49,48. The first position has no neighbour to carry into and runs on to 123, which
// gives "{000".
TEST(KeyCounter, AdvancesLikeAnOdometerOverCodes48To122) {
  const std::vector<OdometerCase> cases = {
      {{48, 48, 48, 48}, {48, 48, 48, 49}, "0001"},      {{48, 48, 48, 57}, {48, 48, 48, 58}, "000:"},
      {{48, 48, 48, 90}, {48, 48, 48, 91}, "000["},      {{48, 48, 48, 122}, {48, 48, 49, 48}, "0010"},
      {{48, 48, 122, 122}, {48, 49, 48, 48}, "0100"},    {{48, 122, 122, 122}, {49, 48, 48, 48}, "1000"},
      {{122, 122, 122, 122}, {123, 48, 48, 48}, "{000"}, {{123, 48, 48, 48}, {123, 48, 48, 49}, "{001"},
  };
  for (const auto& c : cases) {
    KeyCounter next = catalogue::NextKeyCounter(c.before);
    EXPECT_EQ(next, c.after) << c.keyId;
    EXPECT_EQ(catalogue::KeyIdOf(next), c.keyId);
  }
}

// The new counter is stepped before a text is taken, so ids[i] is the result of i + 1 steps. The
// tenth step brings the last code to 48 + 10 = 58, a colon; the 74th reaches 122 and the 75th
// carries.
TEST(KeyCounter, TenthKeyIdIsColonAndSeventyFifthIs0010) {
  KeyCounter counter = catalogue::NewKeyCounter;
  std::vector<std::string> ids;
  for (int i = 0; i < 75; ++i) {
    counter = catalogue::NextKeyCounter(counter);
    ids.push_back(catalogue::KeyIdOf(counter));
  }
  EXPECT_EQ(ids[0], "0001");
  EXPECT_EQ(ids[9], "000:");
  EXPECT_EQ(ids[74], "0010");
  // 256 is one more than a byte can hold, so it has no character to stand for it.
  EXPECT_THROW(catalogue::KeyIdOf({256, 48, 48, 48}), platform::RuntimeError);
  // A header may hold any numbers; one at the limit of its type is refused
  // rather than stepped past it.
  for (KeyCounter bad :
       {KeyCounter{48, 48, 48, INT64_MAX}, KeyCounter{INT64_MAX, 122, 122, 122}, KeyCounter{-1, 48, 48, 48}})
    EXPECT_THROW(catalogue::NextKeyCounter(bad), platform::RuntimeError);
}

// The extra blank makes the key file's opening 15 characters long against 14, so the shared
// remainder starts one place later there.
TEST(IdentificationTexts, DifferInTheBlankAfterV) {
  EXPECT_EQ(catalogue::DataFileIdText.substr(0, 14), "Reelkeep V1.3 ");
  EXPECT_EQ(catalogue::KeyFileIdText.substr(0, 15), "Reelkeep V 1.3 ");
  EXPECT_EQ(catalogue::KeyFileIdText.substr(15), catalogue::DataFileIdText.substr(14));
}

// The key header starts at 48,48,48,48, itself "0000", so the first volume catalogued gets "0001".
// The two backup files start with a quoted sentence and no counter.
TEST(NewFiles, HoldTheirOneHeaderLine) {
  ScratchDir dir;
  catalogue::CreateKeyFile();
  catalogue::CreateDataFile();
  catalogue::CreateKeyBackupFile();
  catalogue::CreateDataBackupFile();
  EXPECT_EQ(ReadFile("spooldb.key"), "\"" + catalogue::KeyFileIdText + "\",48,48,48,48\r\n");
  EXPECT_EQ(ReadFile("spooldb.dat"), "\"" + catalogue::DataFileIdText + "\"\r\n");
  EXPECT_EQ(ReadFile("spooldb.kbk"), "\"Initialization of Key backup file.\"\r\n");
  EXPECT_EQ(ReadFile("spooldb.dbk"), "\"Initialization of Data backup file.\"\r\n");
}

// The identification text is not checked, a record may end in LF alone, and blanks inside quotes
// are kept, as in " 9:05:00".
TEST(KeyReader, ReadsHeaderAndRecords) {
  ScratchDir dir;
  WriteFile("spooldb.key",
            "\"Any text at all\",49,48,122,57\r\n"
            "\"0001\",\"TAPE01\",\"1\",\"12-20-2026\",\"10:30:00\"\r\n"
            "\"0002\",\"t a\",\"2\",\"01-02-2027\",\" 9:05:00\"\n");
  catalogue::KeyReader in(catalogue::KeyFileName);
  EXPECT_EQ(in.headerRaw(), "\"Any text at all\",49,48,122,57\r\n");
  catalogue::KeyHeader header = in.Header();
  EXPECT_EQ(header.idText, "Any text at all");
  EXPECT_EQ(header.counter, (KeyCounter{49, 48, 122, 57}));
  catalogue::KeyRecord r;
  ASSERT_TRUE(in.Next(r));
  EXPECT_EQ(r.keyId + "|" + r.tapeId + "|" + r.volume + "|" + r.date + "|" + r.time,
            "0001|TAPE01|1|12-20-2026|10:30:00");
  ASSERT_TRUE(in.Next(r));
  EXPECT_EQ(r.tapeId + "|" + r.time, "t a| 9:05:00");
  EXPECT_FALSE(in.Next(r));
}

TEST(KeyReader, UnreadableFilesRaise) {
  ScratchDir dir;
  EXPECT_THROW(catalogue::KeyReader(catalogue::KeyFileName), catalogue::FileError);
  WriteFile("spooldb.key", "");
  EXPECT_THROW(catalogue::KeyReader(catalogue::KeyFileName), catalogue::EndOfFile);
  // Construction succeeds on this file: the bad counter raises only when Header() is asked for it.
  // The reader can still go on to the record, which has four fields instead of five.
  WriteFile("spooldb.key", "\"id\",48,48,x,48\r\n\"0001\",\"T\",\"1\",\"d\"\r\n");
  catalogue::KeyReader in(catalogue::KeyFileName);
  EXPECT_THROW(in.Header(), catalogue::BadNumber);
  catalogue::KeyRecord r;
  EXPECT_THROW(in.Next(r), catalogue::MissingField);
}

// A record whose whole path is the mark takes the path of the record before it, and samePath tells
// the two apart although the path text is equal.
TEST(DataReader, ResolvesTheSamePathMarkAndSaysWhenItWasOne) {
  ScratchDir dir;
  WriteFile("spooldb.dat",
            "\"Reelkeep V1.3 x\"\r\n"
            "\"0001\",\"\\A\\\",\"X.TXT\"\r\n"
            "\"0001\",\"\x18\",\"Y.TXT\"\r\n"
            "\"0001\",\"\\B\\\x18\\\",\"Z.TXT\"\r\n"  // code 24 inside a longer path is no mark
            "\"0002\",\"\\C\\\",\"W.TXT\"\r\n"
            "\"0002\",\"\x18\",\"V.TXT\"\r\n");
  catalogue::DataReader in(catalogue::DataFileName);
  EXPECT_EQ(in.HeaderText(), "Reelkeep V1.3 x");
  struct Row {
    std::string keyId, path, name;
    bool mark;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> rows;
  catalogue::DataRecord r;
  // Each row copies its texts because the next call fills the same record again.
  while (in.Next(r))
    rows.push_back({std::string(r.keyId), std::string(r.path), std::string(r.name), r.samePath});
  const std::vector<Row> expected = {{"0001", "\\A\\", "X.TXT", false},
                                     {"0001", "\\A\\", "Y.TXT", true},
                                     {"0001", "\\B\\\x18\\", "Z.TXT", false},
                                     {"0002", "\\C\\", "W.TXT", false},
                                     {"0002", "\\C\\", "V.TXT", true}};
  EXPECT_TRUE(rows == expected);
}

}  // namespace
