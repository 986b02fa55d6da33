// The data file copied without some volumes gives the very bytes of a copy
// made record by record with the field reader and writer, whatever the lines
// look like, and its offset map takes every line it kept to where that line
// stands in the copy.
#include "catalogue/change/data_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "catalogue/io/file_layer.h"
#include "catalogue/format/records.h"
#include "tests/catalogue/scan_levels.h"
#include "tests/support/scratch.h"

namespace {

using catalogue::KeyIdSet;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// The copy made field by field: the header line whole, then every record of
// a volume that stays, copied as it stands when that is what writing its
// fields gives, else written from its fields.
std::string FieldByFieldCopy(const KeyIdSet& deleted, std::uint64_t& removed) {
  catalogue::DataReader in("spooldb.dat");
  catalogue::ListWriter out;
  out.Raw(in.headerRaw());
  if (in.headerRaw().empty() || in.headerRaw().back() != '\n') out.Raw("\r\n");
  catalogue::DataRecord r;
  removed = 0;
  while (in.Next(r)) {
    if (deleted.count(r.keyId)) {
      ++removed;
    } else if (r.asWritten) {
      out.Raw(r.raw);
    } else {
      catalogue::WriteDataRecord(out, r.keyId, r.pathField(), r.name);
    }
  }
  return out.str();
}

std::string FastCopy(const KeyIdSet& deleted, std::uint64_t& removed, catalogue::OffsetMap& map) {
  {
    catalogue::ListWriter out("copy.tmp", catalogue::ListWriter::Mode::Create);
    removed = catalogue::CopyDataRecordsWithout("spooldb.dat", deleted, out, &map);
    out.Close();
  }
  return ReadFile("copy.tmp");
}

// Where each line of `bytes` starts, a last line without line end included.
std::vector<std::uint64_t> LineStarts(const std::string& bytes) {
  std::vector<std::uint64_t> starts;
  for (std::size_t at = 0; at < bytes.size(); at = bytes.find('\n', at) + 1) {
    starts.push_back(at);
    if (bytes.find('\n', at) == std::string::npos) break;
  }
  return starts;
}

// The map is sorted and its pieces apart; the header line and each line of
// a volume that stays map to the start of the line that stands for it in the
// copy (the n-th line kept to the n-th line of the copy), and each line left
// out maps to nothing.
void ExpectMapOfCopy(const std::string& data, const std::string& copy, const KeyIdSet& deleted,
                     const catalogue::OffsetMap& map, const std::string& name) {
  for (std::size_t i = 0; i < map.size(); ++i) {
    EXPECT_LT(map[i].oldFrom, map[i].oldTo) << name << ", piece " << i;
    if (i > 0) {
      EXPECT_LE(map[i - 1].oldTo, map[i].oldFrom) << name << ", piece " << i;
      EXPECT_LT(map[i - 1].newFrom, map[i].newFrom) << name << ", piece " << i;
    }
  }
  const std::vector<std::uint64_t> oldStarts = LineStarts(data), newStarts = LineStarts(copy);
  std::size_t kept = 0, wrong = 0;
  for (std::size_t line = 0; line < oldStarts.size(); ++line) {
    const std::uint64_t at = oldStarts[line];
    std::string_view text(data.data() + at, (line + 1 < oldStarts.size() ? oldStarts[line + 1] : data.size()) - at);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    const bool stays = line == 0 || !deleted.contains(catalogue::ListLine(text).ReadText());
    const std::optional<std::uint64_t> mapped = catalogue::MapOffset(map, at);
    // Where the line stands in the copy, or the copy's size when it is not there.
    const std::uint64_t expected = stays && kept < newStarts.size() ? newStarts[kept] : copy.size();
    if (stays) ++kept;
    if (mapped.value_or(copy.size()) != expected && ++wrong <= 3)
      ADD_FAILURE() << name << ": the line at " << at << " maps to "
                    << (mapped ? std::to_string(*mapped) : "nothing") << " instead of "
                    << (stays ? std::to_string(expected) : "nothing");
  }
  EXPECT_EQ(wrong, 0u) << name;
  EXPECT_EQ(kept, newStarts.size()) << name;
}

void ExpectSameCopies(const std::string& data, const KeyIdSet& deleted, const std::string& name) {
  WriteFile("spooldb.dat", data);
  std::uint64_t slowRemoved = 0, fastRemoved = 0;
  catalogue::OffsetMap map;
  const std::string slow = FieldByFieldCopy(deleted, slowRemoved);
  const std::string fast = FastCopy(deleted, fastRemoved, map);
  // Where the copies part, with the lines there: the copies are megabytes
  // long, too long to be shown whole.
  const auto [fastAt, slowAt] = std::mismatch(fast.begin(), fast.end(), slow.begin(), slow.end());
  if (fastAt != fast.end() || slowAt != slow.end()) {
    const std::size_t at = static_cast<std::size_t>(fastAt - fast.begin());
    const std::size_t from = at < 100 ? 0 : at - 100;
    ADD_FAILURE() << name << ": the copies differ from byte " << at << " on (sizes " << fast.size() << " and "
                  << slow.size() << ")\nfast: " << testing::PrintToString(fast.substr(from, 200))
                  << "\nslow: " << testing::PrintToString(slow.substr(from, 200));
  }
  EXPECT_EQ(fastRemoved, slowRemoved) << name;
  ExpectMapOfCopy(data, fast, deleted, map, name);
}

const std::string Header = "\"Reelkeep V1.3 Catalogue of backup tapes\"\r\n";

// Each test at each level of vector instructions the copy may use.
class DataCopy : public catalogue_test::AtScanLevel {};
INSTANTIATE_TEST_SUITE_P(Level, DataCopy, catalogue_test::EveryScanLevel, catalogue_test::ScanLevelTestName);

TEST_P(DataCopy, OddLinesGiveTheBytesOfTheFieldByFieldCopy) {
  ScratchDir dir;
  const struct {
    std::string name, lines;
  } cases[] = {
      {"plain records", "\"0001\",\"\\A\\\",\"X.TXT\"\r\n\"0002\",\"\x18\",\"Y.TXT\"\r\n"},
      {"a quote too many", "\"0002\",\"\\A\\\",\"X.TXT\"\"\r\n"},
      {"text after a closing quote", "\"0002\",\"\\A\\\"junk,\"X.TXT\"\r\n"},
      {"a carriage return inside a field", "\"0002\",\"\\A\r\\\",\"X.TXT\"\r\n"},
      {"a line feed without carriage return", "\"0002\",\"\\A\\\",\"X.TXT\"\n"},
      {"a blank after the last quote", "\"0002\",\"\\A\\\",\"X.TXT\" \n"},
      {"two carriage returns", "\"0002\",\"\\A\\\",\"X.TXT\"\r\r\n"},
      {"blanks before fields", " \"0002\", \"\\A\\\", \"X.TXT\"\r\n"},
      {"a fourth field", "\"0002\",\"\\A\\\",\"X.TXT\",\"more\"\r\n"},
      {"unquoted fields", "0002,\\A\\,X.TXT\r\n"},
      {"a KeyId of other length", "\"002\",\"\\A\\\",\"X.TXT\"\r\n\"00002\",\"\\A\\\",\"Y.TXT\"\r\n"},
      {"an empty KeyId", "\"\",\"\\A\\\",\"X.TXT\"\r\n"},
      {"commas inside quotes", "\"0002\",\"\\A,B\\\",\"X,Y\"\r\n"},
      {"a deleted volume in odd form", "\"0001\",\"\\A\\\",\"X.TXT\"\n 0001,\\B\\,Y\r\n"},
      {"a last line without line end", "\"0002\",\"\\A\\\",\"X.TXT\"\r\n\"0002\",\"\\B\\\",\"Y.TXT\""},
      {"a deleted last line without line end",
       "\"0002\",\"\\A\\\",\"X.TXT\"\r\n\"0001\",\"\\B\\\",\"Y.TXT\""},
      {"no records", ""},
  };
  for (const auto& c : cases) ExpectSameCopies(Header + c.lines, {"0001"}, c.name);
  // Header lines of other shapes are copied whole.
  ExpectSameCopies("\"Header\"\n\"0002\",\"\\A\\\",\"X.TXT\"\r\n", {"0001"}, "header ended by a line feed");
  ExpectSameCopies("\"Header only\"", {"0001"}, "a header without line end");
}

// Runs of volumes kept and left out in every order, with odd lines in both:
// the map has one piece per run of lines copied as they stand and one per
// line rewritten.
TEST_P(DataCopy, TheOffsetMapHasAPiecePerKeptRunAndPerRewrittenLine) {
  ScratchDir dir;
  const std::string a = "\"000A\",\"\\A\\\",\"X.TXT\"\r\n\"000A\",\"\x18\",\"Y.TXT\"\r\n";
  const std::string b = "\"000B\",\"\\B\\\",\"X.TXT\"\r\n";
  const std::string c = "\"000C\",\"\\C\\\",\"X.TXT\"\r\n\"000C\",\"\x18\",\"Z.TXT\"\r\n";
  const std::string oddB = "\"000B\",\"\\B\\\",\"Q.TXT\"\n";  // rewritten with CR LF
  const std::uint64_t h = Header.size();
  using Map = catalogue::OffsetMap;
  const struct {
    std::string name, lines;
    KeyIdSet deleted;
    Map map;
  } cases[] = {
      {"nothing deleted", a + b + c, {}, Map{{0, h + a.size() + b.size() + c.size(), 0}}},
      {"everything deleted", a + b + c, {"000A", "000B", "000C"}, Map{{0, h, 0}}},
      {"a run deleted in the middle", a + b + c, {"000B"},
       Map{{0, h + a.size(), 0}, {h + a.size() + b.size(), h + a.size() + b.size() + c.size(), h + a.size()}}},
      {"a run deleted at the start", a + b + c, {"000A"},
       Map{{0, h, 0}, {h + a.size(), h + a.size() + b.size() + c.size(), h}}},
      {"a run deleted at the end", a + b + c, {"000C"}, Map{{0, h + a.size() + b.size(), 0}}},
      {"several runs", a + b + c + a + b, {"000B"},
       Map{{0, h + a.size(), 0},
           {h + a.size() + b.size(), h + 2 * a.size() + b.size() + c.size(), h + a.size()}}},
      {"an odd line inside a kept run", a + oddB + c, {},
       Map{{0, h + a.size(), 0},
           {h + a.size(), h + a.size() + oddB.size(), h + a.size()},
           {h + a.size() + oddB.size(), h + a.size() + oddB.size() + c.size(), h + a.size() + oddB.size() + 1}}},
      {"an odd line in a deleted run", a + b + oddB + c, {"000B"},
       Map{{0, h + a.size(), 0},
           {h + a.size() + b.size() + oddB.size(), h + a.size() + b.size() + oddB.size() + c.size(), h + a.size()}}},
  };
  for (const auto& c : cases) {
    ExpectSameCopies(Header + c.lines, c.deleted, c.name);
    std::uint64_t removed = 0;
    catalogue::OffsetMap map;
    FastCopy(c.deleted, removed, map);
    EXPECT_EQ(map, c.map) << c.name;
  }
}

TEST_P(DataCopy, ErrorsAreThoseOfTheFieldReader) {
  ScratchDir dir;
  WriteFile("spooldb.dat", "");
  catalogue::ListWriter out("copy.tmp", catalogue::ListWriter::Mode::Create);
  EXPECT_THROW(catalogue::CopyDataRecordsWithout("spooldb.dat", {}, out), catalogue::EndOfFile);
  for (const std::string& line : {std::string("\r\n"), std::string("\"0002\",\"\\A\\\"\r\n")}) {
    WriteFile("spooldb.dat", Header + line);
    catalogue::ListWriter again("copy.tmp", catalogue::ListWriter::Mode::Create);
    EXPECT_THROW(catalogue::CopyDataRecordsWithout("spooldb.dat", {}, again), catalogue::MissingField);
  }
  WriteFile("spooldb.dat", Header + "\"0002\",\"\\A\\\",X\"Y\r\n");
  catalogue::ListWriter third("copy.tmp", catalogue::ListWriter::Mode::Create);
  EXPECT_THROW(catalogue::CopyDataRecordsWithout("spooldb.dat", {}, third), catalogue::QuoteInField);
}

// Millions of bytes, with volumes deleted here and there and odd lines
// among them, so that lines run across every boundary of the reading buffer
// and of the parts scanned side by side; a file of odd lines only; and a
// single line longer than the buffer.
TEST_P(DataCopy, LargeFilesWithOddLinesAcrossBufferBoundaries) {
  ScratchDir dir;
  std::mt19937 random(7);
  std::string data = Header;
  const char* odd[] = {"\"%s\",\"\\O\\\",\"Q\"\"\r\n", "\"%s\",\"\\O\\\",\"LF.TXT\"\n",
                       " \"%s\",\"\\O\\\",\"B\"\r\n"};
  for (int volume = 0; volume < 800; ++volume) {
    char keyId[5];
    std::snprintf(keyId, sizeof keyId, "%04d", volume);
    const int files = static_cast<int>(random() % 2000);
    for (int f = 0; f < files; ++f) {
      char line[128];
      if (random() % 500 == 0) {
        std::snprintf(line, sizeof line, odd[random() % 3], keyId);
      } else {
        std::snprintf(line, sizeof line, "\"%s\",\"%s\",\"F%d.TXT\"\r\n", keyId,
                      f % 7 ? "\x18" : "\\USERS\\PROJECT\\SRC\\", f);
      }
      data += line;
    }
  }
  // Enough for several parts scanned side by side.
  ASSERT_GT(data.size(), 2u * (8u << 20));
  KeyIdSet deleted;
  for (int volume = 0; volume < 800; volume += 3) {
    char keyId[5];
    std::snprintf(keyId, sizeof keyId, "%04d", volume);
    deleted.insert(keyId);
  }
  ExpectSameCopies(data, deleted, "large");
  ExpectSameCopies(data, {}, "large, nothing deleted");
  // Every line odd, from the start or from the middle on: more rewritten
  // text than is kept in memory.
  std::string lineFeedsOnly;
  for (char c : data)
    if (c != '\r') lineFeedsOnly += c;
  ExpectSameCopies(lineFeedsOnly, deleted, "large, every line ended by a line feed only");
  ExpectSameCopies(data + lineFeedsOnly.substr(Header.size() - 1), deleted,
                   "large, odd lines only in its second half");
  // Volumes of one to three files, so that the KeyId changes every few
  // lines, with odd lines among them.
  std::string tiny = Header;
  KeyIdSet tinyDeleted;
  for (int volume = 0; volume < 200000; ++volume) {
    char keyId[5];
    std::snprintf(keyId, sizeof keyId, "%c%c%c%c", 'A' + volume % 26, 'A' + volume / 26 % 26,
                  'A' + volume / 676 % 26, 'A' + volume / 17576);
    if (volume % 3 == 1) tinyDeleted.insert(keyId);
    for (int f = static_cast<int>(random() % 3); f >= 0; --f) {
      char line[128];
      std::snprintf(line, sizeof line,
                    random() % 1000 == 0 ? odd[random() % 3] : "\"%s\",\"\x18\",\"S.TXT\"\r\n", keyId);
      tiny += line;
    }
  }
  ExpectSameCopies(tiny, tinyDeleted, "large, volumes of one to three files");
  const std::string longLine = "\"0001\",\"\\" + std::string(5 << 20, 'L') + "\\\",\"X\"\r\n";
  ExpectSameCopies(Header + longLine + "\"0002\",\"\\A\\\",\"X.TXT\"\r\n", {"0002"},
                   "a line longer than the buffer");
}

}  // namespace

// A target that takes no splice (one opened for appending) still gets the
// bytes the pipe took from the source.
TEST_P(DataCopy, ThroughThePipeToATargetThatTakesNoSplice) {
  ScratchDir dir;
  std::string bytes;
  for (int i = 0; bytes.size() < 300000; ++i)
    bytes += "\"0001\",\"\\A\\\",\"F" + std::to_string(i) + "\"\r\n";
  WriteFile("from.dat", bytes);
  WriteFile("to.dat", "head\r\n");
  const int in = ::open("from.dat", O_RDONLY | O_CLOEXEC);
  const int out = ::open("to.dat", O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  catalogue::file_layer::CopyPipe pipe;
  EXPECT_EQ(catalogue::file_layer::CopyRange(in, 10, out, bytes.size() - 10, "from.dat", &pipe),
            static_cast<ssize_t>(bytes.size() - 10));
  ::close(in);
  ::close(out);
  EXPECT_EQ(ReadFile("to.dat"), "head\r\n" + bytes.substr(10));
}
