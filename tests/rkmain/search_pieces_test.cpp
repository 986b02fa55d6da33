// Searches of a catalogue of several megabytes, which the scan reads in
// pieces whose view lines are laid out apart: the view file, the find
// numbers, the file counts and the find limit must come out as one pass over
// the records in file order gives them, wherever the pieces begin.
#include <cerrno>
#include <cstdint>
#include <map>

#include "catalogue/io/file_layer.h"
#include "tests/rkmain/search_fixture.h"

namespace search_test {
namespace {

const std::string Dashes = "------------------------------- Path & File Name -----------------------------";

struct Record {
  std::string keyId, path, name;  // the path with the SamePathMark resolved
};

// The view file of a path search for "\A\" with its subdirectories, laid out
// record by record; `counts` gets each find's number of files.
std::string ExpectedPathView(const std::vector<Record>& records, int limit, std::vector<int>& counts) {
  std::string out = "Searching for Path \\A\\...\\ (Including sub directories.)\r\n" + Hyphens + "\r\n";
  bool open = false;
  std::size_t pad = 0;
  std::string lastKey;
  auto first = [&](const std::string& text) {
    out += text;
    open = text.size() <= 38;
    if (open)
      pad = 40 - text.size();
    else
      out += "\r\n";
  };
  for (const Record& r : records) {
    if (r.path.rfind("\\A\\", 0) != 0) continue;
    const std::string text = r.path + r.name;
    if (r.keyId == lastKey) {
      ++counts.back();
      if (!open)
        first(text);
      else {
        out += (text.size() > 38 ? std::string(" \r\n") : std::string(pad, ' ')) + text + "\r\n";
        open = false;
      }
      continue;
    }
    if (static_cast<int>(counts.size()) == limit) break;
    counts.push_back(1);
    if (open) out += " \r\n";
    std::string number = std::to_string(counts.size());
    number = std::string(4 - number.size(), ' ') + number;
    const std::string tape = "TAPE" + r.keyId.substr(3, 1);
    const std::string volume = std::to_string(r.keyId[2] - '0' + 1);
    out += " \r\nFind # " + number + "\r\nTape ID: " + tape + std::string(8 - tape.size(), ' ') +
           "  Vol#: " + volume + "     Date: 01-02-2024  Time: 10:00:00\r\n" + Dashes + "\r\n";
    first(text);
    lastKey = r.keyId;
  }
  return out;
}

std::string ExpectedWildcardView(const std::vector<Record>& records) {
  std::string out = "Searching for Files *.TXT\r\nTape ID   Vol #    Vol Date   Vol Time  Path/Filename\r\n" +
                    Hyphens + "\r\n";
  for (const Record& r : records) {
    if (r.name.size() < 4 || r.name.substr(r.name.size() - 4) != ".TXT") continue;
    const std::string tape = "TAPE" + r.keyId.substr(3, 1);
    const std::string head = tape + std::string(8 - tape.size(), ' ') + "   " +
                             std::to_string(r.keyId[2] - '0' + 1) + "       01-02-2024 10:00:00  ";
    const std::string indent(40, ' ');
    if (r.path.size() + r.name.size() <= 38)
      out += head + r.path + r.name + "\r\n";
    else if (r.path.size() <= 38)
      out += head + r.path + "\r\n" + indent + r.name + "\r\n";
    else
      out += head + r.path.substr(0, 38) + "\r\n" + indent + r.path.substr(38) + "\r\n" + indent + r.name +
             "\r\n";
  }
  return out;
}

// Empty when the texts are the same; else where they first differ, with a
// little of each from there (the files are megabytes long).
std::string FirstDifference(const std::string& got, const std::string& expected) {
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  if (at == got.size() && at == expected.size()) return "";
  const std::size_t from = at < 80 ? 0 : at - 80;
  return "at byte " + std::to_string(at) + " of " + std::to_string(got.size()) + " (expected " +
         std::to_string(expected.size()) + "):\n got: " + got.substr(from, 160) +
         "\n expected: " + expected.substr(from, 160);
}

class LargeCatalogue : public SearchTest {
 protected:
  LargeCatalogue() {
    machine.ram.bytes = 1LL << 32;  // room for a find table of thousands
    std::vector<std::array<std::string, 3>> keys;
    for (int v = 0; v < 9; ++v)
      for (int t = 1; t <= 3; ++t)
        keys.push_back({"K0" + std::to_string(v) + std::to_string(t), "TAPE" + std::to_string(t),
                        std::to_string(v + 1)});
    Keys(keys);
  }

  // About 3.4 MB of records after `lead` records of a volume outside "\A\":
  // runs of one volume of every length, a volume coming back after others,
  // volumes with nothing under "\A\", entries short and too long for a
  // column, and the SamePathMark on runs of one directory.
  std::vector<Record> Write(int lead) {
    std::vector<Record> records;
    std::uint64_t seed = 12345;
    auto next = [&](std::uint64_t range) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return (seed >> 33) % range;
    };
    for (int i = 0; i < lead; ++i) records.push_back({"K001", "\\B\\", "LEAD" + std::to_string(i) + ".DAT"});
    static const char* const exts[] = {".TXT", ".DOC", ".C"};
    while (records.size() < 100000 + static_cast<std::size_t>(lead)) {
      const std::string keyId = "K0" + std::to_string(next(9)) + std::to_string(1 + next(3));
      const bool outside = next(5) == 0;
      // Mostly short runs, now and then one longer than a piece.
      const std::uint64_t files = next(40) == 0 ? 15000 + next(25000) : 1 + next(400);
      std::string path;
      for (std::uint64_t f = 0; f < files; ++f) {
        if (f % 7 == 0) {
          path = std::string(outside ? "\\B\\" : "\\A\\") + "D" + std::to_string(next(50)) + "\\";
          if (next(4) == 0) path += std::string(20 + next(30), 'L') + "\\";
        }
        records.push_back({keyId, path, "F" + std::to_string(next(100000)) + exts[next(3)]});
      }
    }
    std::vector<std::array<std::string, 3>> lines;
    std::string kept;
    for (const Record& r : records) {
      lines.push_back({r.keyId, r.path == kept ? std::string("\x18") : r.path, r.name});
      kept = r.path;
    }
    Data(lines);
    return records;
  }
};

TEST_F(LargeCatalogue, ViewFileCountsAndLimitAsOnePassGivesThem) {
  for (int lead : {0, 1777, 9001}) {
    const std::vector<Record> records = Write(lead);
    std::vector<int> counts;
    const std::string pathView = ExpectedPathView(records, 1 << 30, counts);
    ASSERT_GT(counts.size(), 25u);
    const int limit = static_cast<int>(counts.size()) - 7;
    std::vector<int> limited;
    const std::string limitView = ExpectedPathView(records, limit, limited);
    const std::string wildcardView = ExpectedWildcardView(records);
    for (const char* threads : {"1", "3"}) {
      SCOPED_TRACE(std::string("lead ") + std::to_string(lead) + ", threads " + threads);
      machine.config.values["RK_SEARCH_THREADS"] = threads;
      WriteFile("rkfndfil.cfg", "5000\r\n");
      machine.video = platform::Video{};
      RunUntilWait("P\\A\\\rY\r");
      EXPECT_EQ(FirstDifference(ReadFile("spooldb.vew"), pathView), "");
      // The first page of the listing, with each find's number of files.
      for (int find = 1; find <= 18; ++find) {
        const std::string row = Row(find + 2);
        EXPECT_EQ(row.substr(row.find_last_of(' ') + 1), std::to_string(counts[find - 1])) << row;
      }
      WriteFile("rkfndfil.cfg", std::to_string(limit) + "\r\n");
      machine.video = platform::Video{};
      RunUntilWait("P\\A\\\rY\r");
      EXPECT_TRUE(ScreenHas("This search has produced over"));
      EXPECT_EQ(FirstDifference(ReadFile("spooldb.vew"), limitView), "");
      RunUntilWait("F*.TXT\r\r");
      EXPECT_EQ(FirstDifference(ReadFile("spooldb.vew"), wildcardView), "");
    }
  }
}

// The view file cannot be written (a full disk): the error screen names the
// routine that writes to it, also when a piece's lines, some hundreds of
// kilobytes, go straight out rather than through the writer's buffer.
TEST_F(SearchTest, AViewFileThatCannotBeWrittenNamesTheViewRoutine) {
  std::vector<std::array<std::string, 3>> records;
  for (int i = 0; records.size() < 140000; ++i) {
    records.push_back({"K000", "\\A\\DIRECTORY0123456789\\", "F" + std::to_string(100000 + i) + ".TXT"});
    for (int j = 0; j < 3; ++j)
      records.push_back({"K000", "\\B\\", "G" + std::to_string(100000 + i) + ".DOC"});
  }
  Data(records);
  const struct {
    std::string keys, routine;
  } cases[] = {{"F*.TXT\r\r", "the File Name Search Print to View File Routine."},
               {"P\\A\\\rY\r", "the Path Search Print to View File Routine."}};
  // The view file is written under a work name beside it (spooldb.vew.*).
  catalogue::file_layer::SetFaultHook([](catalogue::file_layer::Op op, const std::string& path) {
    return op == catalogue::file_layer::Op::Write && path.starts_with("spooldb.vew") ? ENOSPC : 0;
  });
  for (const char* threads : {"1", "2"})
    for (const auto& c : cases) {
      SCOPED_TRACE(c.keys + ", threads " + threads);
      machine.config.values["RK_SEARCH_THREADS"] = threads;
      machine.keys.type(c.keys);
      screen::Session session(machine);
      EXPECT_THROW(rkmain::search::SearchRestore(session, [] { throw screen::ProgramEnd{7}; }),
                   std::exception);
      EXPECT_EQ(session.RoutineName, c.routine);
    }
  catalogue::file_layer::SetFaultHook({});
}

// A path search stopped by the find limit is in the check of the find that
// passed it; a view file that cannot then be closed names that routine, also
// when the finds before it were laid out as one long run of lines.
TEST_F(SearchTest, AViewFileNotClosedAtTheFindLimitNamesTheKeyCheck) {
  std::vector<std::array<std::string, 3>> records = {{"K000", "\\A\\", "ONE.TXT"}};
  for (int i = 0; i < 4000; ++i)
    records.push_back({"K001", "\\A\\", "F" + std::to_string(100000 + i) + ".TXT"});
  records.push_back({"K002", "\\A\\", "THREE.TXT"});
  Data(records);
  WriteFile("rkfndfil.cfg", "2\r\n");
  catalogue::file_layer::SetFaultHook([](catalogue::file_layer::Op op, const std::string& path) {
    return op == catalogue::file_layer::Op::Close && path.starts_with("spooldb.vew") ? EIO : 0;
  });
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    machine.config.values["RK_SEARCH_THREADS"] = threads;
    machine.keys.type("P\\A\\\rY\r");
    screen::Session session(machine);
    EXPECT_THROW(rkmain::search::SearchRestore(session, [] { throw screen::ProgramEnd{7}; }), std::exception);
    EXPECT_EQ(session.RoutineName, "the Path Search New Key Check Routine.");
  }
  catalogue::file_layer::SetFaultHook({});
}

}  // namespace
}  // namespace search_test
