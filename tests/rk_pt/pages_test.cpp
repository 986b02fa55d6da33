// Paged printing of print files made by the print file writer: page breaks,
// forced breaks near the foot of a page, continuation headings, dropped
// empty lines.
#include "rk_pt/pages.h"

#include "rk_pt/print_file.h"
#include "tests/rk_pt/rk_pt_fixture.h"

namespace rk_pt_test {
namespace {

// Records what reaches the printer; can fail at one body line.
class RecordingPages : public rk_pt::PageOutput {
 public:
  void Frame(const std::string& line) override { printed += line + "\r\n"; }
  bool Body(std::string_view line) override {
    if (++bodyLines == failAtBody) return false;
    printed += std::string(line) + "\r\n";
    return true;
  }
  std::string printed;
  int bodyLines = 0;
  int failAtBody = 0;
};

const std::string Title = "        REELKEEP - TAPE PRINT";
const std::string TapeLine = "        Tape ID is T";

std::string Heading(int volume) {
  return "        Volume #" + std::to_string(volume) + "  Created on 12-20-2026 at 10:30:00";
}
std::string Dir(const std::string& path) { return "        " + path; }
std::string DirName(int i) { return "\\D" + std::to_string(i) + "\\"; }
// A full row of five names, as the writer gives it for names n..n+4.
std::string NameRow(int n) {
  std::string row = "        ";
  for (int i = 0; i < 5; ++i) {
    std::string name = "F" + std::to_string(n + i) + ".TXT";
    row += i < 4 ? name + std::string(14 - name.size(), ' ') : name;
  }
  return row;
}

class PagesTest : public ::testing::Test {
 protected:
  // Writes the print file of the volumes (each a list of (path, name)) and
  // prints it.
  void Print(bool names, const std::vector<std::vector<std::pair<std::string, std::string>>>& volumes,
             bool realNames = false) {
    rk_pt::PrintFileWriter writer("T.ALL", "T", names, realNames);
    int v = 0;
    for (const auto& records : volumes) {
      writer.BeginVolume({std::to_string(++v), "12-20-2026", "10:30:00"});
      for (const auto& [path, name] : records) writer.Record(path, name);
    }
    writer.Finish();
    catalogue::LineReader file("T.ALL");
    finished = rk_pt::PrintPages(file, names, out, realNames);
  }
  // Directory records: one file in each of the paths \D1\ to \Dn\.
  static std::vector<std::pair<std::string, std::string>> Dirs(int count) {
    std::vector<std::pair<std::string, std::string>> records;
    for (int i = 1; i <= count; ++i) records.push_back({DirName(i), "X"});
    return records;
  }
  // `count` names F1.TXT ... in one path.
  static std::vector<std::pair<std::string, std::string>> Names(const std::string& path, int count) {
    std::vector<std::pair<std::string, std::string>> records;
    for (int i = 1; i <= count; ++i) records.push_back({path, "F" + std::to_string(i) + ".TXT"});
    return records;
  }
  static std::vector<std::string> Head(bool names) {
    std::vector<std::string> head{Title, "", TapeLine, ""};
    if (names) head.push_back("");
    return head;
  }
  static void Append(std::vector<std::string>& lines, const std::vector<std::string>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
  }

  testing_support::ScratchDir scratch;
  RecordingPages out;
  bool finished = false;
};

TEST_F(PagesTest, FortyBodyLinesMakeOnePage) {
  Print(false, {Dirs(39)});
  std::vector<std::string> expected = Head(false);
  Append(expected, {Heading(1) + "      page  1 ", Dashes()});
  for (int i = 1; i <= 39; ++i) expected.push_back(Dir(DirName(i)));
  expected.push_back("\f");
  EXPECT_TRUE(finished);
  EXPECT_EQ(out.printed, Lines(expected));
}

// Directories only: a break inside a volume repeats the heading, with
// "      page " and no "(cont.)", then the dashes and the next directory.
TEST_F(PagesTest, DirectoriesOnlyBreakInsideAVolume) {
  Print(false, {Dirs(60)});
  std::vector<std::string> expected = Head(false);
  Append(expected, {Heading(1) + "      page  1 ", Dashes()});
  for (int i = 1; i <= 51; ++i) expected.push_back(Dir(DirName(i)));
  expected.push_back("\f");
  Append(expected, Head(false));
  Append(expected, {Heading(1) + "      page  2 ", Dashes()});
  for (int i = 52; i <= 60; ++i) expected.push_back(Dir(DirName(i)));
  expected.push_back("\f");
  EXPECT_EQ(out.printed, Lines(expected));
}

// The empty line that ends a full page is dropped; the next volume's
// heading opens the new page and its own dashes line is not repeated.
TEST_F(PagesTest, EmptyLinesAtABreakAreDroppedAndAVolumeOpensThePage) {
  Print(false, {Dirs(50), Dirs(2)});
  std::vector<std::string> expected = Head(false);
  Append(expected, {Heading(1) + "      page  1 ", Dashes()});
  for (int i = 1; i <= 50; ++i) expected.push_back(Dir(DirName(i)));
  Append(expected, {"", "\f"});
  Append(expected, Head(false));
  Append(expected, {Heading(2) + "      page  2 ", Dashes(), Dir(DirName(1)), Dir(DirName(2)), "\f"});
  EXPECT_EQ(out.printed, Lines(expected));
}

// Names mode: the next volume's heading read after more than 48 body lines
// starts the next page with "            page ".
TEST_F(PagesTest, NamesModeVolumeNearTheFootStartsTheNextPage) {
  Print(true, {Names("\\", 46 * 5), Names("\\B\\", 1)});
  std::vector<std::string> expected = Head(true);
  Append(expected, {Heading(1) + "      page  1 ", Dashes(), "", Dir("\\")});
  for (int r = 0; r < 46; ++r) expected.push_back(NameRow(1 + 5 * r));
  Append(expected, {"", "", "\f"});
  Append(expected, Head(true));
  Append(expected,
         {Heading(2) + "            page  2 ", Dashes(), "", Dir("\\B\\"), "        F1.TXT        \f"});
  EXPECT_EQ(out.printed, Lines(expected));
}

// Names mode, after 49 body lines: a directory line of 9 to 15 characters
// goes to the next page, a longer one is printed at the foot.
TEST_F(PagesTest, NamesModeShortDirectoryNearTheFootStartsTheNextPage) {
  struct Case {
    std::string path;
    bool moved;
  } cases[] = {{"\\DOS\\", true}, {"\\WINDOWS\\", false}};
  for (const Case& c : cases) {
    out = RecordingPages{};
    auto records = Names("\\", 46 * 5);
    records.push_back({c.path, "X.TXT"});
    Print(true, {records});
    std::vector<std::string> expected = Head(true);
    Append(expected, {Heading(1) + "      page  1 ", Dashes(), "", Dir("\\")});
    for (int r = 0; r < 46; ++r) expected.push_back(NameRow(1 + 5 * r));
    expected.push_back("");
    if (c.moved) {
      expected.push_back("\f");
      Append(expected, Head(true));
      Append(expected, {Heading(1) + " (cont.)    page  2 ", Dashes()});
    }
    Append(expected, {Dir(c.path), "        X.TXT         \f"});
    EXPECT_EQ(out.printed, Lines(expected)) << c.path;
  }
}

// Names mode, a break inside a long list of names: the heading with
// " (cont.)    page ", the dashes, the directory with " (cont.)", the row.
TEST_F(PagesTest, NamesModeBreakInsideAListOfNames) {
  Print(true, {Names("\\LONG\\", 55 * 5)});
  std::vector<std::string> expected = Head(true);
  Append(expected, {Heading(1) + "      page  1 ", Dashes(), "", Dir("\\LONG\\")});
  for (int r = 0; r < 49; ++r) expected.push_back(NameRow(1 + 5 * r));
  expected.push_back("\f");
  Append(expected, Head(true));
  Append(expected, {Heading(1) + " (cont.)    page  2 ", Dashes(), Dir("\\LONG\\") + " (cont.)"});
  for (int r = 49; r < 55; ++r) expected.push_back(NameRow(1 + 5 * r));
  expected.push_back("\f");
  EXPECT_EQ(out.printed, Lines(expected));
}

// Directories only, a break that leaves the closing form feed alone: the
// continuation shows " (cont.)" for the empty current directory.
TEST_F(PagesTest, DirectoriesOnlyFormFeedAloneOnTheLastPage) {
  Print(false, {Dirs(51)});
  std::vector<std::string> expected = Head(false);
  Append(expected, {Heading(1) + "      page  1 ", Dashes()});
  for (int i = 1; i <= 51; ++i) expected.push_back(Dir(DirName(i)));
  expected.push_back("\f");
  Append(expected, Head(false));
  Append(expected, {Heading(1) + "      page  2 ", Dashes(), " (cont.)", "\f"});
  EXPECT_EQ(out.printed, Lines(expected));
}

// A tape of three volumes of directories of every length, with long lists
// of names and names of every width up to 13 characters, printed with and
// without names: the print file and the pages are byte for byte those kept
// in tests/golden (RK_UPDATE_GOLDEN=1 writes them anew, to be reviewed).
TEST_F(PagesTest, ALargerPrintIsTheSameBytesAsKept) {
  std::vector<std::vector<std::pair<std::string, std::string>>> volumes(3);
  for (int v = 0; v < 3; ++v) {
    for (int d = 0; d < 40 + 15 * v; ++d) {
      std::string path = "\\";
      for (int level = 0; level <= (d * 3 + v) % 5; ++level) path += "L" + std::to_string((d + level) % 9) + "\\";
      if (d % 4 == 1) path = "\\D" + std::to_string(d % 10) + "\\";
      const int files = d % 11 == 3 ? 70 : 1 + (d * 7 + v) % 12;
      for (int f = 0; f < files; ++f)
        volumes[static_cast<std::size_t>(v)].push_back(
            {path, std::string(1 + (f * 5 + d) % 8, static_cast<char>('A' + f % 26)) + "." + std::to_string(f % 1000)});
    }
  }
  for (bool names : {false, true}) {
    out = RecordingPages{};
    Print(names, volumes);
    ASSERT_TRUE(finished);
    const std::string name = names ? "rk_pt_pages_names" : "rk_pt_pages_directories";
    const std::string printFile = testing_support::ReadFile("T.ALL");
    const std::string kept = std::string(RK_GOLDEN_DIR) + "/" + name;
    if (std::getenv("RK_UPDATE_GOLDEN")) {
      WriteFile(kept + ".all", printFile);
      WriteFile(kept + ".prn", out.printed);
    }
    EXPECT_EQ(printFile, testing_support::ReadFile(kept + ".all")) << name;
    EXPECT_EQ(out.printed, testing_support::ReadFile(kept + ".prn")) << name;
  }
}

// Real names: directories of every length (some wider than a line), names
// of every width (some wider than a line), and every page begins with its
// directory, whole, and every line fits the print width.
TEST_F(PagesTest, RealNamesEveryPageBeginsWithItsDirectoryAndLinesFit) {
  std::vector<std::vector<std::pair<std::string, std::string>>> volumes(2);
  for (int v = 0; v < 2; ++v) {
    for (int d = 0; d < 30; ++d) {
      const std::string path = d % 3 == 0 ? "/d" + std::to_string(d) + "/"
                                          : "/" + std::string(static_cast<std::size_t>(10 + d * 5), 'p') + "/" +
                                                std::to_string(d) + " caf\xC3\xA9/";
      for (int f = 0; f < (d % 4 == 1 ? 120 : 1 + d % 7); ++f) {
        const std::size_t width = f % 17 == 16 ? 90 : static_cast<std::size_t>(3 + (f * 7 + d) % 38);
        volumes[static_cast<std::size_t>(v)].push_back({path, std::string(width, static_cast<char>('a' + f % 26))});
      }
    }
  }
  for (bool names : {false, true}) {
    out = RecordingPages{};
    Print(names, volumes, true);
    ASSERT_TRUE(finished);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < out.printed.size();) {
      const std::size_t end = out.printed.find("\r\n", at);
      lines.push_back(out.printed.substr(at, end - at));
      at = end + 2;
    }
    int pages = 1;
    const std::size_t head = Head(names).size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::size_t width = 0;
      for (char c : lines[i]) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      EXPECT_LE(width, rk_pt::PrintWidth) << lines[i];
      EXPECT_NE(lines[i], " (cont.)");
      if (lines[i] != "\f" || i + head + 3 >= lines.size()) continue;
      // The header, the volume's heading and dashes, then its directory.
      ++pages;
      const std::string& first = lines[i + head + 3];
      EXPECT_TRUE(first.starts_with("        /")) << "page " << pages << ": " << first;
      // A directory of several lines is repeated whole: its lines, with
      // " (cont.)" after the last, end with the "/" that ends a path.
      std::string directory = first.substr(8);
      for (std::size_t k = i + head + 4;
           !directory.ends_with(" (cont.)") && k < lines.size() && lines[k].starts_with("          "); ++k)
        directory += lines[k].substr(10);
      if (directory.ends_with(" (cont.)")) directory.resize(directory.size() - 8);
      EXPECT_TRUE(directory.ends_with("/")) << "page " << pages << ": " << directory;
    }
    EXPECT_GT(pages, names ? 20 : 1);
  }
}

TEST_F(PagesTest, AFailedBodyLineStopsThePrinting) {
  out.failAtBody = 3;
  Print(false, {Dirs(10)});
  EXPECT_FALSE(finished);
  EXPECT_EQ(out.bodyLines, 3);
  std::vector<std::string> expected = Head(false);
  Append(expected, {Heading(1) + "      page  1 ", Dashes(), Dir(DirName(1)), Dir(DirName(2))});
  EXPECT_EQ(out.printed, Lines(expected));
}

TEST_F(PagesTest, APrintFileShorterThanItsHeaderIsARunTimeError) {
  WriteFile("T.1", Lines({Title, "", TapeLine, "", Heading(1)}));
  catalogue::LineReader file("T.1");
  EXPECT_THROW(rk_pt::PrintPages(file, true, out), platform::RuntimeError);
}

}  // namespace
}  // namespace rk_pt_test
