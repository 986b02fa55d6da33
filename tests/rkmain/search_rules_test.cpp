/*
 * Checks the search's rules by calling them directly with plain values, without the fake machine
 * or a catalogue: pattern splitting and matching, the layout of find numbers, paths, view lines
 * and report titles, the restore command and the sizes the find table takes. The tests share no
 * state, so each can run alone. The pattern tests run over tables and stream the pattern into each
 * assertion, so that a failure names its row.
 */
#include <gtest/gtest.h>

#include "rkmain/search/find_rules.h"
#include "rkmain/search/search_program.h"

namespace rkmain::search {
namespace {

TEST(SearchRules, PatternSplitAndKind) {
  struct Case {
    std::string entry, name, ext;
    // Counted from 1 at the first dot, 0 for none. README and README. both give an empty
    // extension, so only this field tells them apart.
    std::size_t dot;
    char kind;
  };
  // The kind tells where a star stands: N nowhere, F in the name only, E in the extension only, B
  // in both.
  const Case cases[] = {
      {"README", "README", "", 0, 'N'},
      {"README.", "README", "", 7, 'N'},
      {"A.B.C", "A", "B.C", 2, 'N'},
      {"*.*", "*", "*", 2, 'B'},
      {"AB*.T*", "AB*", "T*", 4, 'B'},
      {"AB*.TXT", "AB*", "TXT", 4, 'F'},
      {"*", "*", "", 0, 'F'},
      {"README.*", "README", "*", 7, 'E'},
      {"README.TXT", "README", "TXT", 7, 'N'},
  };
  for (const Case& c : cases) {
    FilePatternRule rule;
    rule.Set(c.entry);
    EXPECT_EQ(rule.parts.name, c.name) << c.entry;
    EXPECT_EQ(rule.parts.ext, c.ext) << c.entry;
    EXPECT_EQ(rule.parts.dot, c.dot) << c.entry;
    EXPECT_EQ(rule.kind, c.kind) << c.entry;
  }
}

TEST(SearchRules, WildcardMatching) {
  struct Case {
    std::string pattern, name;
    bool match;
  };
  // Name and pattern are both divided at the first dot, so A.B.TXT has the extension B.TXT and
  // fails *.TXT. A star also stands for nothing: AB* takes AB. README.* refuses a name without a
  // dot, but *.* takes one. Text behind a star is no suffix test: *AB.TXT refuses XAB.TXT.
  const Case cases[] = {
      {"AB*", "ABC", true},
      {"AB*", "AB", true},
      {"AB*", "ABC.TXT", false},
      {"AB*.", "ABC.", true},
      {"AB*.", "ABC", false},
      {"*", "README", true},
      {"*", "README.TXT", false},
      {"*.*", "README", true},
      {"*.*", "README.TXT", true},
      {"README.*", "README.TXT", true},
      {"README.*", "README.ME", true},
      {"README.*", "README", false},
      {"README.T*", "README.TXT", true},
      {"README.T*", "README.T", true},
      {"*AB.TXT", "XAB.TXT", false},
      {"*AB.TXT", "*AB.TXT", true},
      {"AB*.TXT", "ABX.TXT", true},
      {"AB*.TXT", "ABX.TX", false},
      {"REPORT.D*", "REPORT.DOC", true},
      {"REPORT.D*", "REPORTX.DOC", false},
      {"AB*.*", "ABZ.Q", true},
      {"AB*.*", "AZ.Q", false},
      {"*.BAK", "X.BAK", true},
      {"*.BAK", "X.BAKE", false},
      {"README.TXT", "README.TXT", true},
      {"README.TXT", "README.TX", false},
      {"*.TXT", "A.B.TXT", false},
      {"A.*", "A.B.C", true},
  };
  for (const Case& c : cases) {
    FilePatternRule rule;
    rule.Set(c.pattern);
    EXPECT_EQ(rule.Matches(c.name), c.match) << c.pattern << " against " << c.name;
    // What a scan may take for granted of every name that matches.
    if (c.match) {
      EXPECT_TRUE(c.name.starts_with(rule.LiteralBeginning())) << c.pattern << " against " << c.name;
      EXPECT_TRUE(c.name.ends_with(rule.LiteralEnd())) << c.pattern << " against " << c.name;
    }
  }
  // The hints are necessary for a match, not sufficient: A.B.TXT ends in .TXT and still fails
  // *.TXT. A hint longer than what every match has would make a scan relying on it lose files.
  const struct {
    std::string pattern, begins, ends;
  } hints[] = {
      {"*.TXT", "", ".TXT"},
      {"AB*.TXT", "AB", ".TXT"},
      {"README.T*", "README.T", ""},
      {"AB*.*", "AB", ""},
      {"*", "", ""},
      {"BUDGET.WK1", "BUDGET.WK1", "BUDGET.WK1"},
      {"AB*", "AB", ""},
  };
  for (const auto& h : hints) {
    FilePatternRule rule;
    rule.Set(h.pattern);
    EXPECT_EQ(rule.LiteralBeginning(), h.begins) << h.pattern;
    EXPECT_EQ(rule.LiteralEnd(), h.ends) << h.pattern;
  }
}

TEST(SearchRules, FindNumbersAndShortenedPaths) {
  EXPECT_EQ(FindNoText(7), "   7");
  EXPECT_EQ(FindNoText(123), " 123");
  EXPECT_EQ(FindNoText(1234), "1234");
  // Four places are kept, so a fifth digit drops the leading one.
  EXPECT_EQ(FindNoText(12345), "2345");
  // 29 + 10 characters come down to 33: the path keeps its first 11 and last 9 around the three
  // dots, and the name stays whole.
  EXPECT_EQ(FindShowText("\\LEVEL1\\LEVEL2\\LEVEL3\\LEVEL4\\", "README.TXT"),
            "\\LEVEL1\\LEV...3\\LEVEL4\\README.TXT");
  std::string path20 = "\\" + std::string(18, 'P') + "\\";
  EXPECT_EQ(FindShowText(path20, "ABCDEFGH.TXT"), path20 + "ABCDEFGH.TXT");
  EXPECT_EQ(FindShowText("\\" + std::string(19, 'P') + "\\", "ABCDEFGH.TXT").size(), 33u);
  EXPECT_EQ(FindShowText("\\" + std::string(40, 'P') + "\\", "A.TXTX").size(), 33u);
  EXPECT_EQ(FindShowText("\\" + std::string(40, 'P') + "\\", "A.TXT").size(), 34u);
  EXPECT_EQ(FindShowText("\\" + std::string(40, 'P') + "\\", "A").substr(0, 16), "\\" + std::string(15, 'P'));
}

TEST(SearchRules, ViewLinesBreakAfterThirtyEightCharacters) {
  const std::string head = ViewLineHead("TAPE1   ", "1   ", "01-02-2024", "10:00:00");
  ASSERT_EQ(head.size(), 40u);
  const std::string indent(40, ' ');
  std::string path27 = "\\" + std::string(25, 'P') + "\\";  // 27 + 11 = 38: one line
  std::string out;
  AppendFindFileLines(out, head, path27, "ABCDEFG.TXT");
  EXPECT_EQ(out, head + path27 + "ABCDEFG.TXT\r\n");
  std::string path28 = "\\" + std::string(26, 'P') + "\\";  // 39 together: break after the path
  out.clear();
  AppendFindFileLines(out, head, path28, "ABCDEFG.TXT");
  EXPECT_EQ(out, head + path28 + "\r\n" + indent + "ABCDEFG.TXT\r\n");
  std::string path39 = "\\" + std::string(37, 'P') + "\\";  // the path alone is 39: three lines
  out.clear();
  AppendFindFileLines(out, head, path39, "A");
  // The cut at 38 leaves one backslash for the second line; the name still gets a line of its own.
  EXPECT_EQ(out, head + path39.substr(0, 38) + "\r\n" + indent + "\\\r\n" + indent + "A\r\n");
}

TEST(SearchRules, ReportTitlePutsTheRunDateInColumn48) {
  std::string line = ReportTitleLine("FIND LISTING", 3, 7, 2026);
  EXPECT_EQ(line.find("RUN DATE: "), 47u);
  EXPECT_EQ(line.substr(47), "RUN DATE: 03-07-2026");
  EXPECT_EQ(line.substr(0, 23), "REELKEEP - FIND LISTING");
}

TEST(SearchRules, RestoreCommands) {
  FindEntry work;
  work.FindPath = "\\WORK\\";
  work.Volume = "1   ";
  SearchState name;
  name.SearchKind = 'F';
  name.Pattern.Set("BUDGET.WK1");
  RestoreRequest request;
  request.TargetPath = "\\WORK\\BUDGET.WK1";
  request.Options = "/-O";
  request.SubSwitch = "/-S";
  EXPECT_EQ(RestoreCommandFor(name, request, work),
            "TAPE RESTORE \\WORK\\BUDGET.WK1 \\WORK\\BUDGET.WK1 /-O/P/-S/V=1   ");
  // With /S the source is the root and the name, so the find's own directory drops out; with /-S
  // above it is the full path.
  request.SubSwitch = "/S";
  EXPECT_EQ(RestoreCommandFor(name, request, work),
            "TAPE RESTORE \\BUDGET.WK1 \\WORK\\BUDGET.WK1 /-O/P/S/V=1   ");

  SearchState path;
  path.SearchKind = 'P';
  path.SearchPath = "\\DOS\\";
  FindEntry dos;
  dos.Volume = "2   ";
  RestoreRequest toD;
  toD.TargetPath = "D:\\DOS\\";
  toD.Options = "/O/B=X";
  toD.SubSwitch = "/S";
  EXPECT_EQ(RestoreCommandFor(path, toD, dos), "TAPE RESTORE \\DOS\\ D:\\DOS\\ /O/B=X/P/S/V=2   ");
}

TEST(SearchRules, FindTableSizes) {
  FindTable table;
  EXPECT_THROW(table.Create(-1, 1 << 20), platform::RuntimeError);
  EXPECT_THROW(table.Create(1e18, 1 << 20), platform::RuntimeError);
  // The size is the highest index, not a count: 0 still leaves entry 0 usable, and 2.5 below ends
  // at entry 2.
  table.Create(0, 1 << 20);
  EXPECT_NO_THROW(table[0]);
  EXPECT_THROW(table[1], platform::RuntimeError);
  table.Create(2.5, 1 << 20);
  EXPECT_NO_THROW(table[2]);
  EXPECT_THROW(table[3], platform::RuntimeError);
}

}  // namespace
}  // namespace rkmain::search
