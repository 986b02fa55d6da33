// Appending and deleting volumes, checked byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <tuple>

#include "catalogue/change/append.h"
#include "catalogue/change/delete.h"
#include "catalogue/io/file_layer.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/line_proof.h"
#include "catalogue/format/records.h"
#include "catalogue/scan/scan_engine.h"
#include "tests/catalogue/catalogue_test_util.h"

namespace {

using catalogue_test::AddVolume;
using catalogue_test::File;
using catalogue_test::MakeFreshCatalogue;
using catalogue_test::ProofKept;
using catalogue_test::TakeSnapshot;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

const std::string KeyHead = "\"" + catalogue::KeyFileIdText + "\"";
const std::string DatHead = "\"" + catalogue::DataFileIdText + "\"\r\n";
const std::string Mark = "\x18";

std::string KeyLine(const std::string& id, const std::string& tape, const std::string& vol) {
  return "\"" + id + "\",\"" + tape + "\",\"" + vol + "\",\"12-20-2026\",\"10:30:00\"\r\n";
}
std::string DatLine(const std::string& id, const std::string& path, const std::string& name) {
  return "\"" + id + "\",\"" + path + "\",\"" + name + "\"\r\n";
}

class Catalogue : public ::testing::Test {
 protected:
  void SetUp() override { MakeFreshCatalogue(); }
  ScratchDir dir;
};

TEST_F(Catalogue, AppendedVolumeIsWrittenExactly) {
  std::string id = AddVolume("TAPE01", "1", {{"X.TXT", "\\A\\"}, {"Y.TXT", "\\A\\"}, {"Z.TXT", "\\B\\"}});
  EXPECT_EQ(id, "0001");
  EXPECT_EQ(ReadFile("spooldb.key"), KeyHead + ",48,48,48,49\r\n" + KeyLine("0001", "TAPE01", "1"));
  EXPECT_EQ(ReadFile("spooldb.dat"), DatHead + DatLine("0001", "\\A\\", "X.TXT") +
                                         DatLine("0001", Mark, "Y.TXT") + DatLine("0001", "\\B\\", "Z.TXT"));
  EXPECT_FALSE(Exists("key.tmp"));
  EXPECT_EQ(ReadFile("spooldb.kbk"),
            "\"Initialization of Key backup file.\"\r\n");  // appending makes no backup
}

TEST_F(Catalogue, SamePathMarkOnlyRepeatsThePathJustBefore) {
  struct Case {
    std::vector<std::string> paths;
    std::vector<bool> marks;
  };
  const std::vector<Case> cases = {
      {{"\\A\\", "\\A\\", "\\B\\", "\\A\\"}, {false, true, false, false}},
      {{"\\A\\", "\\A\\", "\\A\\", "\\B\\", "\\B\\"}, {false, true, true, false, true}},
      {{"\\A\\"}, {false}},
  };
  for (const auto& c : cases) {
    // The first record of the next volume has the same path as the last one
    // of the volume before: it still carries the full path.
    std::vector<File> files;
    for (std::size_t i = 0; i < c.paths.size(); ++i) files.push_back({"F" + std::to_string(i), c.paths[i]});
    std::string id = AddVolume("T", "1", files);
    catalogue::DataReader in(catalogue::DataFileName);
    catalogue::DataRecord r;
    std::vector<bool> marks;
    std::vector<std::string> paths;
    while (in.Next(r)) {
      if (r.keyId != id) continue;
      marks.push_back(r.samePath);
      paths.emplace_back(r.path);
    }
    EXPECT_EQ(marks, c.marks);
    EXPECT_EQ(paths, c.paths);
  }
}

TEST_F(Catalogue, VolumesGetConsecutiveKeyIdsAndAnEmptyVolumeOnlyAKeyRecord) {
  AddVolume("A", "1", {{"X", "\\A\\"}});
  std::string before = ReadFile("spooldb.dat");
  EXPECT_EQ(AddVolume("A", "2", {}), "0002");
  EXPECT_EQ(ReadFile("spooldb.dat"), before);
  EXPECT_EQ(AddVolume("A", "3", {{"Y", "\\B\\"}}), "0003");
  EXPECT_EQ(ReadFile("spooldb.key"), KeyHead + ",48,48,48,51\r\n" + KeyLine("0001", "A", "1") +
                                         KeyLine("0002", "A", "2") + KeyLine("0003", "A", "3"));
}

TEST_F(Catalogue, KeyHeaderTextIsKeptAndTheCounterComesFromTheHeader) {
  WriteFile("spooldb.key", "\"Old text\",48,48,48,122\r\n");
  EXPECT_EQ(AddVolume("A", "1", {}), "0010");
  EXPECT_EQ(ReadFile("spooldb.key"), "\"Old text\",48,48,49,48\r\n" + KeyLine("0010", "A", "1"));
}

// A catalogue of three tapes; tape A has volumes 1, 2 and 5.
class Filled : public Catalogue {
 protected:
  void SetUp() override {
    Catalogue::SetUp();
    AddVolume("A", "1", {{"A1", "\\P\\"}, {"A2", "\\P\\"}});
    AddVolume("B", "1", {{"B1", "\\Q\\"}, {"B2", "\\Q\\"}, {"B3", "\\R\\"}});
    AddVolume("A", "2", {{"A3", "\\P\\"}});
    AddVolume("a", "1", {{"L1", "\\S\\"}, {"L2", "\\S\\"}});
    AddVolume("A", "5", {});
    before = TakeSnapshot();
  }
  catalogue_test::Snapshot before;
};

TEST_F(Filled, DeletingATapeKeepsEverythingElseInOrderWithItsMarks) {
  catalogue::DeletionCounts counts = catalogue::DeleteVolumes(catalogue::VolumeSelection::Tape("A"));
  EXPECT_EQ(counts.keyRecords, 3u);
  EXPECT_EQ(counts.dataRecords, 3u);
  EXPECT_EQ(ReadFile("spooldb.key"),
            KeyHead + ",48,48,48,53\r\n" + KeyLine("0002", "B", "1") + KeyLine("0004", "a", "1"));
  EXPECT_EQ(ReadFile("spooldb.dat"), DatHead + DatLine("0002", "\\Q\\", "B1") + DatLine("0002", Mark, "B2") +
                                         DatLine("0002", "\\R\\", "B3") + DatLine("0004", "\\S\\", "L1") +
                                         DatLine("0004", Mark, "L2"));
  EXPECT_EQ(ReadFile("spooldb.kbk"), before.key);
  EXPECT_EQ(ReadFile("spooldb.dbk"), before.dat);
  for (const char* leftover : {"key.tmp", "dat.tmp", "kbk.tmp", "dbk.tmp"}) EXPECT_FALSE(Exists(leftover));
}

TEST_F(Filled, EachWayOfSelectingDeletesTheSameVolume) {
  const std::vector<catalogue::VolumeSelection> selections = {
      catalogue::VolumeSelection::TapeVolume("B", "1"),
      catalogue::VolumeSelection::KeyIds({"0002"}),
  };
  for (const auto& selection : selections) {
    EXPECT_EQ(catalogue::SelectedKeyIds(selection), std::vector<std::string>{"0002"});
    catalogue::DeleteVolumes(selection);
    catalogue::KeyReader keys(catalogue::KeyFileName);
    catalogue::KeyRecord k;
    std::string ids;
    while (keys.Next(k)) ids += k.keyId + " ";
    EXPECT_EQ(ids, "0001 0003 0004 0005 ");
    EXPECT_EQ(ReadFile("spooldb.dbk"), before.dat);
    catalogue::DataReader data(catalogue::DataFileName);
    catalogue::DataRecord d;
    while (data.Next(d)) EXPECT_NE(d.keyId, "0002");
    // Put the catalogue back for the next way.
    WriteFile("spooldb.key", before.key);
    WriteFile("spooldb.dat", before.dat);
  }
}

TEST_F(Filled, BackupsAreThePreviousLiveFilesAfterEveryDeletion) {
  catalogue::DeleteVolumes(catalogue::VolumeSelection::TapeVolume("A", "2"));
  catalogue_test::Snapshot middle = TakeSnapshot();
  EXPECT_EQ(middle.kbk, before.key);
  EXPECT_EQ(middle.dbk, before.dat);
  catalogue::DeleteVolumes(catalogue::VolumeSelection::TapeVolume("a", "1"));
  EXPECT_EQ(ReadFile("spooldb.kbk"), middle.key);
  EXPECT_EQ(ReadFile("spooldb.dbk"), middle.dat);
}

TEST_F(Filled, HeaderLinesAreCopiedByteForByteAndMissingBackupsAreNoError) {
  // Headers as another writer may have left them: LF line ends, blanks.
  std::string key = before.key, dat = before.dat;
  key.replace(0, key.find("\r\n") + 2, "\"Any key text\", 48,48,48,53\n");
  dat.replace(0, dat.find("\r\n") + 2, "  \"Reelkeep V1.3 other\"\n");
  WriteFile("spooldb.key", key);
  WriteFile("spooldb.dat", dat);
  std::filesystem::remove("spooldb.kbk");
  std::filesystem::remove("spooldb.dbk");
  catalogue::DeleteVolumes(catalogue::VolumeSelection::Tape("B"));
  EXPECT_EQ(ReadFile("spooldb.key").substr(0, 28), "\"Any key text\", 48,48,48,53\n");
  EXPECT_EQ(ReadFile("spooldb.dat").substr(0, 25), "  \"Reelkeep V1.3 other\"\n\"");
  EXPECT_EQ(ReadFile("spooldb.kbk"), key);
  EXPECT_EQ(ReadFile("spooldb.dbk"), dat);
}

TEST_F(Catalogue, KeptDataRecordsAreTheirFieldsWrittenAgain) {
  // Lines as another writer may have left them read back to the same fields
  // and come out as this writer writes those fields; lines already written
  // that way are copied as they are.
  WriteFile("spooldb.key",
            KeyHead + ",48,48,48,50\r\n" + KeyLine("0001", "A", "1") + KeyLine("0002", "B", "1"));
  WriteFile("spooldb.dat", DatHead +
                               "\"0001\",\"\\A\\\",\"GONE\"\r\n"
                               "\"0002\",\"\\Q\\\",\"LF.TXT\"\n"
                               "  \"0002\" , \"\x18\",\"BLANKS\"\r\n"
                               "0002,\\R\\,BARE\r\n"
                               "\"0002\",\"\\S\\\",\"AS.IS\",\"extra\"\r\n"
                               "\"0002\",\"\x18\",\"LAST\"");
  catalogue::DeleteVolumes(catalogue::VolumeSelection::Tape("A"));
  EXPECT_EQ(ReadFile("spooldb.dat"), DatHead + DatLine("0002", "\\Q\\", "LF.TXT") +
                                         DatLine("0002", Mark, "BLANKS") + DatLine("0002", "\\R\\", "BARE") +
                                         DatLine("0002", "\\S\\", "AS.IS") + DatLine("0002", Mark, "LAST"));
}

TEST_F(Catalogue, DeletingTheOnlyVolumeKeepsTheCounter) {
  AddVolume("T", "1", {{"X", "\\A\\"}});
  catalogue::DeleteVolumes(catalogue::VolumeSelection::Tape("T"));
  EXPECT_EQ(ReadFile("spooldb.key"), KeyHead + ",48,48,48,49\r\n");
  EXPECT_EQ(ReadFile("spooldb.dat"), DatHead);
  EXPECT_EQ(AddVolume("T", "1", {}), "0002");
}

TEST_F(Filled, ATextThatCannotBeStoredChangesNothing) {
  struct Case {
    std::string tape, volume, date, time;
    std::vector<File> files;
  };
  const std::vector<Case> cases = {
      {"TA\"PE", "1", "d", "t", {}},
      {"T", "1\"", "d", "t", {}},
      {"T", "1", "12\"20", "t", {}},
      {"T", "1", "d", "10:30\"00", {}},
      {"T", "1", "d", "t", {{"OK", "\\A\\"}, {"OK2", "\\A\\\"B\\"}}},
      {"T", "1", "d", "t", {{"OK", "\\A\\"}, {"N\"AME", "\\A\\"}}},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(AddVolume(c.tape, c.volume, c.files, c.date, c.time), catalogue::QuoteInField) << c.tape;
    EXPECT_TRUE(TakeSnapshot() == before) << c.tape << " " << c.volume;
  }
}

TEST_F(Filled, AVolumeThatStopsPartWayLeavesTheCatalogueAsBefore) {
  {
    catalogue::VolumeAppender appender("T", "9", "d", "t");
    for (int i = 0; i < 50000; ++i)
      appender.Add("F" + std::to_string(i), "\\D" + std::to_string(i / 7) + "\\");
    EXPECT_TRUE(Exists("key.tmp"));
    appender.Abort();
  }
  EXPECT_TRUE(TakeSnapshot() == before);
  try {
    catalogue::VolumeAppender appender("T", "9", "d", "t");
    for (int i = 0; i < 50000; ++i) appender.Add("F" + std::to_string(i), "\\D\\");
    throw platform::RuntimeError("listing ends early");
  } catch (const platform::RuntimeError&) {
  }
  EXPECT_TRUE(TakeSnapshot() == before);
  // The next volume gets the KeyId that the abandoned ones did not keep.
  EXPECT_EQ(AddVolume("T", "9", {{"X", "\\A\\"}}), "0006");
}

TEST_F(Filled, RecordsOfAVolumeWhoseProgramWasKilledDoNotJoinTheNextVolume) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ended mid-volume without unwinding, as by a signal.
    catalogue::VolumeAppender appender("T", "9", "d", "t");
    for (int i = 0; i < 60000; ++i) appender.Add("F" + std::to_string(i), "\\D\\");
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_GT(ReadFile("spooldb.dat").size(), before.dat.size() + 1000000);  // the records reached the file
  // and the last one was torn in the middle of its KeyId
  std::ofstream(catalogue::DataFileName, std::ios::app | std::ios::binary) << "\"000";
  EXPECT_EQ(AddVolume("U", "1", {{"X", "\\A\\"}}), "0006");
  EXPECT_EQ(ReadFile("spooldb.dat"), before.dat + DatLine("0006", "\\A\\", "X"));
}

// A search that reads every line of the data file, a while after its last
// change, so that it keeps the proof.
void SearchWhole() {
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  catalogue::KeyIndex keys = catalogue::KeyIndex::Read();
  catalogue::Scan(catalogue::DataFileName, keys, catalogue::ScanQuery::ExactName("NONE"),
                  [](const catalogue::ScanHit&) { return true; });
}

// The catalogue's own programs keep the proof of the lines from the data
// file's making on, and their changes carry it over to the files they
// leave, so that the first search after a change need not test each line
// again; an append to a file that has no proof carries none.
TEST_F(Catalogue, ChangesCarryTheProofOfTheLinesOver) {
  const std::string dat = catalogue::DataFileName, lfn = catalogue::RealNamesFileName;
  // A data file made new is proven from its header on.
  EXPECT_TRUE(ProofKept(dat)) << "made new";
  AddVolume("A", "1", {{"X", "\\A\\"}});
  AddVolume("B", "1", {{"Y", "\\B\\"}, {"Z", "\\B\\"}});
  EXPECT_TRUE(ProofKept(dat)) << "appended";
  for (const char* volume : {"1", "2"}) {
    // The real-name file made with the first of them, appended to by the
    // second.
    catalogue::VolumeAppender appender("C", volume, "12-20-2026", "10:30:00");
    appender.Add("LONG~1.TXT", "\\C\\");
    appender.AddRealName("\\C\\LONG~1.TXT", "/c/Long name.txt");
    appender.Commit();
    EXPECT_TRUE(ProofKept(dat)) << volume;
    EXPECT_TRUE(ProofKept(lfn)) << volume;
  }
  {
    catalogue::VolumeAppender replacing("B", "1", "12-21-2026", "11:00:00", {"0002"});
    replacing.Add("W", "\\B\\");
    replacing.Commit();
  }
  EXPECT_TRUE(ProofKept(dat)) << "replaced";
  EXPECT_TRUE(ProofKept(lfn)) << "replaced";
  catalogue::DeleteVolumes(catalogue::VolumeSelection::Tape("A"));
  EXPECT_TRUE(ProofKept(dat)) << "deleted";
  EXPECT_TRUE(ProofKept(lfn)) << "deleted";

  // A deletion writes odd lines anew as the record writer does: the file
  // it makes is proven whatever the file before it held.
  const std::string odd = ReadFile(dat) + "  \"0004\" , \"\\D\\\",\"BLANKS\"\r\n0004,\x18,BARE\n";
  WriteFile(dat, odd);
  EXPECT_FALSE(ProofKept(dat));
  AddVolume("D", "1", {{"V", "\\D\\"}});
  EXPECT_FALSE(ProofKept(dat)) << "appended to a file without a proof";
  catalogue::DeleteVolumes(catalogue::VolumeSelection::Tape("D"));
  EXPECT_TRUE(ProofKept(dat)) << "deleted";
  catalogue::DataReader check(catalogue::DataFileName);
  catalogue::DataRecord record;
  std::size_t records = 0;
  while (check.Next(record)) ++records;
  EXPECT_EQ(records, 5u);  // W, the two LONG~1.TXT, BLANKS and BARE

  // A proof that cannot be written leaves the change made all the same, and
  // no file of it behind.
  using catalogue::file_layer::Op;
  const auto before = catalogue::file_layer::SetFaultHook([](Op op, const std::string& path) {
    return op == Op::Write && path.find(".chk") != std::string::npos ? EIO : 0;
  });
  EXPECT_EQ(AddVolume("E", "1", {{"U", "\\E\\"}}), "0007");
  catalogue::file_layer::SetFaultHook(before);
  EXPECT_FALSE(ProofKept(dat));
  EXPECT_NE(ReadFile(dat).find("\"0007\",\"\\E\\\",\"U\"\r\n"), std::string::npos);
  for (const auto& entry : std::filesystem::directory_iterator("."))
    EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
}

// A data file whose last line has no line end (another program's) has that
// line ended before a volume is appended, so that no record runs into it;
// the proof of its lines is then not carried over. One whose last line ends
// with a line feed alone keeps it.
TEST_F(Catalogue, AnAppendEndsALastLineWithoutALineEndFirst) {
  const std::string dat = catalogue::DataFileName;
  AddVolume("A", "1", {});
  const std::string last = "\"0001\",\"\\A\\\",\"X\"";
  for (const auto& [ending, ended, proven] : std::vector<std::tuple<std::string, std::string, bool>>{
           {"\r\n", "\r\n", true}, {"\n", "\n", true}, {"", "\r\n", false}, {"\r", "\r\n", false}}) {
    WriteFile(dat, DatHead + last + ending);
    SearchWhole();
    ASSERT_TRUE(ProofKept(dat));
    const std::string id = AddVolume("B", "1", {{"Y", "\\B\\"}, {"Z", "\\B\\"}});
    EXPECT_EQ(ReadFile(dat), DatHead + last + ended + DatLine(id, "\\B\\", "Y") + DatLine(id, Mark, "Z"))
        << testing::PrintToString(ending);
    EXPECT_EQ(ProofKept(dat), proven) << testing::PrintToString(ending);
  }
}

TEST_F(Filled, AMissingCatalogueFileStopsTheAppendBeforeAnythingIsWritten) {
  std::filesystem::remove("spooldb.dat");
  EXPECT_THROW(catalogue::VolumeAppender("T", "9", "d", "t"), catalogue::FileError);
  EXPECT_FALSE(Exists("key.tmp"));
  EXPECT_EQ(ReadFile("spooldb.key"), before.key);
  std::filesystem::remove("spooldb.key");
  EXPECT_THROW(catalogue::VolumeAppender("T", "9", "d", "t"), catalogue::FileError);
  EXPECT_FALSE(Exists("key.tmp"));
}

}  // namespace

// An append to a real-name file carries its proof only when the file was
// proven and ends with a line end: a short line put there since leaves it
// unproven, and so does a proven last line that the first name appended
// would run on from.
TEST_F(Catalogue, AnAppendToTheRealNamesCarriesNoProofTheyDidNotHave) {
  const std::string lfn = catalogue::RealNamesFileName;
  const auto addNamed = [](const std::string& tape) {
    catalogue::VolumeAppender appender(tape, "1", "12-20-2026", "10:30:00");
    appender.Add("LONG~1.TXT", "\\C\\");
    appender.AddRealName("\\C\\LONG~1.TXT", "/c/Long name.txt");
    appender.Commit();
  };
  addNamed("A");
  ASSERT_TRUE(ProofKept(lfn));
  const std::string named = ReadFile(lfn);
  // A short line, with no proof of the file as it now is.
  WriteFile(lfn, named + "\"0001\",\"\\C\\SHORT\"\r\n");
  addNamed("B");
  EXPECT_FALSE(ProofKept(lfn)) << "a short line";
  // Proven by a search, but without a line end at its end.
  WriteFile(lfn, named + "\"0001\",\"\\C\\X\",\"/c/x\"");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  catalogue::Scan(lfn, catalogue::KeyIndex::Read(), catalogue::ScanQuery::ExactName("NONE"),
                  [](const catalogue::ScanHit&) { return true; });
  ASSERT_TRUE(ProofKept(lfn));
  addNamed("C");
  EXPECT_FALSE(ProofKept(lfn)) << "no line end";
}
