// Real names: the escape, the listing's real-name section, and spooldb.lfn
// kept in step with the catalogue by appends, replacements, deletions and
// recovery.
#include "catalogue/change/real_names.h"

#include <gtest/gtest.h>

#include "catalogue/change/append.h"
#include "catalogue/change/delete.h"
#include "catalogue/io/file_layer.h"
#include "catalogue/format/listing_reader.h"
#include "catalogue/store/file_names.h"
#include "catalogue/store/recovery.h"
#include "tests/catalogue/catalogue_test_util.h"
#include "tests/support/listing_fixture.h"

namespace {

using catalogue_test::AddVolume;
using catalogue_test::TakeSnapshot;
using testing_support::DataLine;
using testing_support::Entry;
using testing_support::EntryLine;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

const std::string LfnHeader = "\"Reelkeep V1.3 Real names, Catalogue of backup tapes\"\r\n";

std::string LfnLine(const std::string& keyId, const std::string& shortPath, const std::string& realPath) {
  return "\"" + keyId + "\",\"" + shortPath + "\",\"" + realPath + "\"\r\n";
}

TEST(NameEscape, CarriesEveryByteAndReadsBack) {
  struct Case {
    std::string raw, escaped;
  };
  const Case cases[] = {
      {"Quarterly Report 1.xlsx", "Quarterly Report 1.xlsx"},
      {"R\xC3\xA9sum\xC3\xA9", "R%C3%A9sum%C3%A9"},
      {"a\"b%c\\d'e", "a%22b%25c\\d'e"},
      {std::string("\t\r\n\x7F\x01", 5), "%09%0D%0A%7F%01"},
      {std::string("nul\0end", 7), "nul%00end"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(catalogue::EscapedName(c.raw), c.escaped);
    EXPECT_EQ(catalogue::UnescapedName(c.escaped), c.raw);
    EXPECT_TRUE(catalogue::IsWritableText(c.escaped)) << c.escaped;
  }
  // A "%" without two hexadecimal digits stands for itself.
  EXPECT_EQ(catalogue::UnescapedName("100%"), "100%");
  EXPECT_EQ(catalogue::UnescapedName("%4x%zz%"), "%4x%zz%");
}

// The escape looks at names a word at a time: every byte value, at every
// place in and after the first words of a long name, is escaped or kept
// exactly as it would be on its own.
TEST(NameEscape, EveryByteAtEveryPlaceOfALongName) {
  const std::string plain = "Quarterly Report 0000001.xlsx";
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", value);
    const bool escaped = value < 0x20 || value > 0x7E || value == '%' || value == '"';
    for (std::size_t at = 0; at < plain.size(); ++at) {
      std::string raw = plain;
      raw[at] = byte;
      std::string expected =
          plain.substr(0, at) + (escaped ? std::string(hex) : std::string(1, byte)) + plain.substr(at + 1);
      ASSERT_EQ(catalogue::EscapedName(raw), expected) << "byte " << value << " at " << at;
    }
  }
}

// A listing of the volume's entries and, after its end line, `after`.
std::string ListingWith(const std::vector<Entry>& entries, const std::vector<std::string>& after,
                        const std::string& tail = "") {
  std::vector<std::string> lines{"Tape program",
                                 "Waiting for tape...",
                                 "Tape in drive",
                                 "",
                                 "Searching",
                                 testing_support::VolumeLine("1"),
                                 "Created    12-20-2026 at 10:30:00",
                                 "Name",
                                 "----"};
  for (const Entry& e : entries) lines.push_back(EntryLine(e));
  lines.push_back(testing_support::EndLine);
  lines.insert(lines.end(), after.begin(), after.end());
  return testing_support::Lines(lines) + tail;
}

std::vector<std::pair<std::string, std::string>> SectionOf(const std::string& listing) {
  WriteFile("tempfile.lib", listing);
  catalogue::ListingReader reader;
  reader.ReadListingHead();
  reader.CheckVolumeLine("1");
  reader.ReadCreationLine();
  while (reader.NextEntry().kind != catalogue::ListingEntry::Kind::End) {
  }
  std::vector<std::pair<std::string, std::string>> found;
  catalogue::RealNameLine line;
  while (reader.NextRealName(line)) found.emplace_back(line.shortPath, line.realPath);
  EXPECT_FALSE(reader.NextRealName(line));
  return found;
}

TEST(RealNameSection, IsReadAfterTheEndLineAndOddLinesArePassedOver) {
  ScratchDir dir;
  const std::vector<Entry> entries{testing_support::File("QUARTE~1.XLS", "\\DOCUME~1\\")};
  using Names = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(SectionOf(ListingWith(entries, {})), Names{});
  EXPECT_EQ(SectionOf(ListingWith(entries, {"Something else", "\\A.TXT /a.txt"})), Names{});
  EXPECT_EQ(
      SectionOf(ListingWith(entries,
                            {"Real names:", "\\DOCUME~1\\QUARTE~1.XLS /Documents/Quarterly Report 1.xlsx",
                             "no path here", "\\NOREAL.TXT", "\\FOLDER\\ /folder/", "\\X.TXT x.txt",
                             "\\Q.TXT /q\"uote", "\\B~1.TXT /b%C3%A9.txt"},
                            "\\CUT~1.TXT /cut short")),
      (Names{{"\\DOCUME~1\\QUARTE~1.XLS", "/Documents/Quarterly Report 1.xlsx"},
             {"\\B~1.TXT", "/b%C3%A9.txt"}}));
}

class RealNames : public ::testing::Test {
 protected:
  void SetUp() override { catalogue_test::MakeFreshCatalogue(); }
  // Catalogues `listing` as volume `volume` of tape T, replacing `replaced`.
  void Catalogue(const std::string& listing, const std::string& volume = "1",
                 catalogue::KeyIdSet replaced = {}) {
    WriteFile("tempfile.lib", listing);
    catalogue::ListingReader reader;
    reader.ReadListingHead();
    reader.CheckVolumeLine("1");
    catalogue::AppendListedVolume(reader, "T", volume, std::move(replaced));
  }
  ScratchDir dir;
  const std::vector<Entry> entries{testing_support::File("IMG_00~1.JPE", "\\"),
                                   testing_support::File("README.TXT", "\\"),
                                   testing_support::File("R_SUM_~1.TXT", "\\DOCUME~1\\ANNUAL~1\\")};
  const std::vector<std::string> section{"Real names:", "\\IMG_00~1.JPE /IMG_0042.jpeg",
                                         "\\DOCUME~1\\ANNUAL~1\\R_SUM_~1.TXT /Documents/Annual "
                                         "Reports/R%C3%A9sum%C3%A9 caf%C3%A9.txt"};
};

TEST_F(RealNames, AListingWithoutTheSectionGivesTheCatalogueOfToday) {
  Catalogue(ListingWith(entries, {}));
  catalogue_test::Snapshot without = TakeSnapshot();
  EXPECT_FALSE(without.lfnExists);
  EXPECT_EQ(without.dat, testing_support::DataHeader + DataLine("0001", "\\", "IMG_00~1.JPE") +
                             DataLine("0001", testing_support::Mark, "README.TXT") +
                             DataLine("0001", "\\DOCUME~1\\ANNUAL~1\\", "R_SUM_~1.TXT"));

  // The same volume with the section: the key and data files byte for byte
  // the same, the real names beside them.
  ScratchDir other;
  catalogue_test::MakeFreshCatalogue();
  Catalogue(ListingWith(entries, section));
  catalogue_test::Snapshot with = TakeSnapshot();
  EXPECT_EQ(with.key, without.key);
  EXPECT_EQ(with.dat, without.dat);
  EXPECT_EQ(with.lfn, LfnHeader + LfnLine("0001", "\\IMG_00~1.JPE", "/IMG_0042.jpeg") +
                          LfnLine("0001", "\\DOCUME~1\\ANNUAL~1\\R_SUM_~1.TXT",
                                  "/Documents/Annual Reports/R%C3%A9sum%C3%A9 caf%C3%A9.txt"));

  catalogue::RealNameTable table = catalogue::RealNameTable::ForVolume("0001");
  ASSERT_NE(table.Find("0001", "\\DOCUME~1\\ANNUAL~1\\", "R_SUM_~1.TXT"), nullptr);
  EXPECT_EQ(*table.Find("0001", "\\DOCUME~1\\ANNUAL~1\\", "R_SUM_~1.TXT"),
            "/Documents/Annual Reports/R\xC3\xA9sum\xC3\xA9 caf\xC3\xA9.txt");
  EXPECT_EQ(table.Find("0001", "\\", "README.TXT"), nullptr);
  EXPECT_TRUE(catalogue::RealNameTable::ForVolume("0002").empty());
}

TEST_F(RealNames, AVolumeThatStopsPartWayTakesItsNamesWithIt) {
  Catalogue(ListingWith(entries, section));
  catalogue_test::Snapshot before = TakeSnapshot();
  {
    catalogue::VolumeAppender volume("T", "2", "d", "t");
    volume.Add("A.TXT", "\\LONG~1\\");
    volume.AddRealName("\\LONG~1\\A.TXT", "/Long folder/A.TXT");
    volume.Abort();
  }
  EXPECT_EQ(TakeSnapshot(), before);
  // A stop without unwinding leaves the records; recovery cuts them.
  WriteFile("spooldb.lfn", before.lfn + LfnLine("0002", "\\LONG~1\\A.TXT", "/Long folder/A.TXT") + "\"00");
  catalogue::RecoveryReport report = catalogue::Recover();
  EXPECT_TRUE(report.cutTail);
  EXPECT_EQ(TakeSnapshot(), before);
}

// An append that fails anywhere on the real-name file (its examination at
// the start included) is undone down to what was committed, never below:
// the names of the volumes before it stay.
TEST_F(RealNames, AnAppendThatFailsOnTheRealNameFileKeepsTheCommittedNames) {
  Catalogue(ListingWith(entries, section));
  const catalogue_test::Snapshot before = TakeSnapshot();
  using catalogue::file_layer::Op;
  // Each operation on it, the first, second or third of its kind.
  for (const Op op : {Op::Stat, Op::Open, Op::Write, Op::Sync})
    for (int nth = 1; nth <= 3; ++nth) {
    SCOPED_TRACE(std::string(catalogue::file_layer::OpName(op)) + " " + std::to_string(nth));
    // From the same catalogue each time.
    WriteFile("spooldb.key", before.key);
    WriteFile("spooldb.dat", before.dat);
    WriteFile("spooldb.lfn", before.lfn);
    int seen = 0;
    bool failed = false;
    catalogue::file_layer::SetFaultHook([&](Op o, const std::string& path) {
      if (failed || o != op || path != catalogue::RealNamesFileName || ++seen < nth) return 0;
      failed = true;
      return EIO;
    });
    try {
      catalogue::VolumeAppender volume("T", "2", "d", "t");
      volume.Add("A.TXT", "\\LONG~1\\");
      volume.AddRealName("\\LONG~1\\A.TXT", "/Long folder/A.TXT");
      volume.Commit();
      EXPECT_FALSE(failed) << "a failure not reported";
    } catch (const catalogue::FileError&) {
      EXPECT_TRUE(failed);
    }
    catalogue::file_layer::SetFaultHook({});
    if (failed) {
      EXPECT_EQ(TakeSnapshot(), before);
    }
  }
}

TEST_F(RealNames, DeletionsAndReplacementsDropTheNamesOfVolumesThatGo) {
  Catalogue(ListingWith(entries, section), "1");
  Catalogue(ListingWith(entries, section), "2");
  // A record of a volume that is not in the key file, and one of a KeyId to
  // come: readers pass over both, a rebuild drops them.
  WriteFile("spooldb.lfn", ReadFile("spooldb.lfn") + LfnLine("zzzz", "\\X.TXT", "/x.txt"));
  std::string lfn2 = LfnLine("0002", "\\IMG_00~1.JPE", "/IMG_0042.jpeg") +
                     LfnLine("0002", "\\DOCUME~1\\ANNUAL~1\\R_SUM_~1.TXT",
                             "/Documents/Annual Reports/R%C3%A9sum%C3%A9 caf%C3%A9.txt");

  catalogue::DeleteVolumes(catalogue::VolumeSelection::TapeVolume("T", "1"));
  EXPECT_EQ(ReadFile("spooldb.lfn"), LfnHeader + lfn2);
  EXPECT_FALSE(Exists("lfn.tmp"));

  // Volume 2 again, from a listing without the section: its old names go.
  Catalogue(ListingWith(entries, {}), "2", {"0002"});
  EXPECT_EQ(ReadFile("spooldb.lfn"), LfnHeader);
  // And with it: the new volume's names.
  Catalogue(ListingWith(entries, {"Real names:", "\\README.TXT /readme.txt"}), "2", {"0003"});
  EXPECT_EQ(ReadFile("spooldb.lfn"), LfnHeader + LfnLine("0004", "\\README.TXT", "/readme.txt"));
  EXPECT_EQ(ReadFile("spooldb.dat"), testing_support::DataHeader + DataLine("0004", "\\", "IMG_00~1.JPE") +
                                         DataLine("0004", testing_support::Mark, "README.TXT") +
                                         DataLine("0004", "\\DOCUME~1\\ANNUAL~1\\", "R_SUM_~1.TXT"));
}

TEST_F(RealNames, ADeletionStoppedAtAnyStepLeavesNamesThatMatchTheKeyFile) {
  Catalogue(ListingWith(entries, section), "1");
  Catalogue(ListingWith(entries, section), "2");
  catalogue_test::Snapshot start = TakeSnapshot();
  struct Stop {};
  for (int stopAt = 0; stopAt < 6; ++stopAt) {
    SCOPED_TRACE(stopAt);
    for (auto [name, bytes] :
         {std::pair{"spooldb.key", start.key}, {"spooldb.dat", start.dat}, {"spooldb.lfn", start.lfn}})
      WriteFile(name, bytes);
    int step = 0;
    {
      catalogue::VolumeDeletion deletion(catalogue::VolumeSelection::TapeVolume("T", "1"));
      try {
        deletion.Commit([&](std::string_view) {
          if (step++ == stopAt) throw Stop{};
        });
      } catch (const Stop&) {
      }
    }
    catalogue::Recover();
    // Before the commit point nothing changed, after it the change is
    // finished: either way every real-name record belongs to a volume of the
    // key file, and every volume of the key file kept its names.
    catalogue::KeyReader keys(catalogue::KeyFileName);
    catalogue::KeyRecord key;
    std::string expected = LfnHeader;
    while (keys.Next(key)) {
      expected += LfnLine(key.keyId, "\\IMG_00~1.JPE", "/IMG_0042.jpeg");
      expected += LfnLine(key.keyId, "\\DOCUME~1\\ANNUAL~1\\R_SUM_~1.TXT",
                          "/Documents/Annual Reports/R%C3%A9sum%C3%A9 caf%C3%A9.txt");
    }
    EXPECT_EQ(ReadFile("spooldb.lfn"), expected);
    EXPECT_FALSE(Exists("lfn.tmp"));
  }
}

}  // namespace
