/*
 * Checks the list form in both directions: lines split into fields, fields written as lines, and
 * file bytes cut into lines. Most cases are tables of an input beside what must come out, while
 * the writer's output is compared with exact bytes or read back through the field splitter.
 * Readers hand out views that hold only until the next read, so the tests copy each line as they
 * get it. Tests that use files keep a ScratchDir alive for as long as they use bare file names.
 */
#include "catalogue/format/list_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace {

using catalogue::ListLine;
using catalogue::ListWriter;
using testing_support::ScratchDir;
using testing_support::WriteFile;

// The end is asked for before each read, so the count of fields rests on AtEnd alone: it must be
// false on a fresh empty line and after a trailing comma, which is how "" gives one empty field
// and "a", gives two.
std::vector<std::string> AllTexts(std::string_view line) {
  ListLine fields(line);
  std::vector<std::string> out;
  while (!fields.AtEnd()) out.emplace_back(fields.ReadText());
  return out;
}

struct SplitCase {
  std::string line;
  std::vector<std::string> fields;
};

TEST(ListLine, SplitsFieldsByTheListInputRules) {
  const std::vector<SplitCase> cases = {
      {R"("abc","def")", {"abc", "def"}},
      {R"("a,b",c)", {"a,b", "c"}},
      {"abc  ,def", {"abc  ", "def"}},  // blanks before a comma stay
      {"   abc", {"abc"}},              // leading blanks go
      {"\t \"tab\"", {"tab"}},          // so do tabs
      {"a b c,d", {"a b c", "d"}},
      {"  \"x\" ,  y", {"x", "y"}},  // after the closing quote, up to the comma
      {R"("a"junk,b)", {"a", "b"}},
      {R"("unterminated)", {"unterminated"}},
      {"", {""}},  // an empty line is one empty field
      {R"("a",)", {"a", ""}},
      {R"("","")", {"", ""}},
      {"\"\x18\",\"\\A\\\x18\\\"", {"\x18", "\\A\\\x18\\"}},
      {R"("Reelkeep V 1.3 x",48,48,48,57)", {"Reelkeep V 1.3 x", "48", "48", "48", "57"}},
  };
  for (const auto& c : cases) EXPECT_EQ(AllTexts(c.line), c.fields) << "line: " << c.line;
}

TEST(ListLine, ReadsNumbers) {
  const std::vector<std::pair<std::string, std::int64_t>> good = {{"48", 48}, {"  122  ", 122}, {"+7", 7},
                                                                  {"-3", -3}, {"\"48\"", 48},   {"0", 0}};
  for (const auto& [text, value] : good) EXPECT_EQ(ListLine(text).ReadNumber(), value) << text;
  // The twenty nines are past the 64-bit range and must throw, not wrap; a sign must touch its
  // digits, and a number followed by other characters is refused whole.
  for (std::string bad : {"", "  ", "4x", "1.5", "x", "99999999999999999999", "- 3"})
    EXPECT_THROW(ListLine(bad).ReadNumber(), catalogue::BadNumber) << bad;
}

TEST(ListLine, TooFewFieldsIsAnError) {
  ListLine line(R"("0001","\A\")");
  line.ReadText();
  line.ReadText();
  EXPECT_TRUE(line.AtEnd());
  EXPECT_THROW(line.ReadText(), catalogue::MissingField);
  // ReadNumber takes the next field, "a", and does not look further for the 1.
  EXPECT_THROW(ListLine("\"a\",1").ReadNumber(), catalogue::BadNumber);
}

TEST(ListWriter, WritesTextsQuotedNumbersPlainAndCrLf) {
  ListWriter out;
  // Commas go between fields only, and EndLine resets that: the second line starts without one.
  out.Text("Reelkeep V 1.3 x").Number(48).Number(-5).EndLine();
  out.Text("").Text("a, b").EndLine();
  EXPECT_EQ(out.str(), "\"Reelkeep V 1.3 x\",48,-5\r\n\"\",\"a, b\"\r\n");
}

TEST(ListWriter, WrittenTextsReadBackUnchanged) {
  // Quoting is what keeps the blanks at either end and the comma; a carriage return alone does not
  // end a line, so it may stand inside a text.
  const std::vector<std::string> texts = {"",     " lead", "trail ",  "a,b", "\\DIR\\SUB\\",
                                          "\x18", "x\ry",  "\xB2\xCD"};
  ListWriter out;
  for (const auto& t : texts) out.Text(t);
  std::string line = out.str();
  EXPECT_EQ(AllTexts(line), texts);
}

TEST(ListWriter, RefusesATextThatCannotBeReadBack) {
  for (std::string bad : {"say \"hi\"", "\"", "two\nlines"}) {
    ListWriter out;
    out.Text("kept");
    EXPECT_THROW(out.Text(bad), catalogue::QuoteInField) << bad;
    // The refused text must leave no trace, not even its comma, so the check has to come before
    // anything is added.
    EXPECT_EQ(out.str(), "\"kept\"");
    EXPECT_FALSE(catalogue::IsWritableText(bad));
  }
  EXPECT_THROW(catalogue::CheckWritableText("a\"b"), platform::RuntimeError);
}

struct LinesCase {
  std::string bytes;
  std::vector<std::string> lines;
  // Each line with its line end still on; joined, they give back the bytes.
  std::vector<std::string> raws;
};

TEST(LineReader, AcceptsCrLfAndLfAndALastLineWithoutLineEnd) {
  ScratchDir dir;
  const std::vector<LinesCase> cases = {
      {"a\r\nb\r\n", {"a", "b"}, {"a\r\n", "b\r\n"}},
      {"a\nb", {"a", "b"}, {"a\n", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}, {"a\r\n", "\r\n", "b"}},
      {"", {}, {}},
      {"\r\n", {""}, {"\r\n"}},
      {"a\r", {"a"}, {"a\r"}},
      {"x\ry\r\n", {"x\ry"}, {"x\ry\r\n"}},
  };
  // With three bytes of buffer, "x\ry\r\n" cannot fit at once, so lines and their ends have to be
  // put together across refills.
  for (std::size_t bufferBytes : {std::size_t{1} << 20, std::size_t{3}}) {
    for (const auto& c : cases) {
      WriteFile("f", c.bytes);
      catalogue::LineReader reader("f", bufferBytes);
      std::vector<std::string> lines, raws;
      std::string_view line;
      while (reader.Next(line)) {
        lines.emplace_back(line);
        raws.emplace_back(reader.raw());
      }
      EXPECT_EQ(lines, c.lines) << "buffer " << bufferBytes << " bytes: " << c.bytes;
      EXPECT_EQ(raws, c.raws) << "buffer " << bufferBytes << " bytes: " << c.bytes;
      EXPECT_TRUE(reader.AtEnd());
      EXPECT_THROW(reader.Line(), catalogue::EndOfFile);
    }
  }
}

TEST(LineReader, LinesLongerThanTheBufferAndLookingAheadKeepTheLastLine) {
  ScratchDir dir;
  std::string bytes;
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) {
    // Lengths run 0, 5, 10 up to 30 and start over, so every line that is not empty is longer than
    // the 4-byte buffer.
    expected.push_back(std::string(static_cast<std::size_t>(i % 7) * 5, static_cast<char>('a' + i % 26)));
    bytes += expected.back() + (i % 2 ? "\r\n" : "\n");
  }
  WriteFile("f", bytes);
  catalogue::LineReader reader("f", 4);
  std::vector<std::string> lines;
  while (!reader.AtEnd()) {
    std::string_view line = reader.Line();
    bool atEnd = reader.AtEnd();  // may read ahead; the line must stay intact
    // Copied only after AtEnd, so a view spoilt by reading ahead would show up in the final
    // comparison.
    lines.emplace_back(line);
    EXPECT_EQ(atEnd, lines.size() == expected.size());
  }
  EXPECT_EQ(lines, expected);
}

TEST(ListReader, ReadsWholeLinesAndFieldLines) {
  ScratchDir dir;
  WriteFile("rkfndfil.cfg", "  500 , anything\r\n\"rest\"\n");
  catalogue::ListReader in("rkfndfil.cfg");
  // Only the first field is taken; the rest of that line is dropped, and the next read starts on
  // the line after it.
  EXPECT_EQ(in.ReadLine().ReadNumber(), 500);
  EXPECT_EQ(in.ReadWholeLine(), "\"rest\"");
  EXPECT_TRUE(in.AtEnd());
  EXPECT_THROW(in.ReadLine(), catalogue::EndOfFile);
  EXPECT_THROW(catalogue::ListReader("missing.cfg"), catalogue::FileError);
}

TEST(ListWriter, FileWriterAppendsAndCreates) {
  ScratchDir dir;
  {
    ListWriter out("f", ListWriter::Mode::Create);
    out.Text("one").EndLine();
    out.Close();
  }
  {
    ListWriter out("f", ListWriter::Mode::Append);
    out.Number(2).EndLine();
    out.Close();
  }
  {
    ListWriter out("f", ListWriter::Mode::Append);
    out.Text("dropped").EndLine();
    // destroyed without Close: nothing reaches the file
  }
  EXPECT_EQ(testing_support::ReadFile("f"), "\"one\"\r\n2\r\n");
  // Append needs a file that exists; it does not create one.
  EXPECT_THROW(ListWriter("missing", ListWriter::Mode::Append), catalogue::FileError);
}

// Lines put together whole (CheckedTextLine) read as Text fields do; a
// writer whose write-out starts as it goes writes the same bytes, through
// many buffers of lines and a large Raw piece, after what an append finds.
TEST(ListWriter, CheckedLinesAndWriteBehindWriteTheSameBytes) {
  ScratchDir dir;
  const std::string big(600000, 'x');
  auto fill = [&](ListWriter& out) {
    for (int i = 0; i < 60000; ++i)
      out.CheckedTextLine({"0001", "\\DOCUME~1\\A.XLS", "/Docs/" + std::to_string(i)});
    out.Raw(big);
    out.Text("end").EndLine();
  };
  WriteFile("plain", "head\r\n");
  WriteFile("behind", "head\r\n");
  {
    ListWriter out("plain", ListWriter::Mode::Append);
    // The reference is written field by field without write-behind, so the comparison below covers
    // both the joined lines and the early write-out.
    for (int i = 0; i < 60000; ++i)
      out.Text("0001").Text("\\DOCUME~1\\A.XLS").Text("/Docs/" + std::to_string(i)).EndLine();
    out.Raw(big);
    out.Text("end").EndLine();
    out.Close();
  }
  {
    ListWriter out("behind", ListWriter::Mode::Append);
    out.WriteBehindAsWritten();
    fill(out);
    out.Close();
  }
  const std::string plain = testing_support::ReadFile("plain");
  // The 60000 lines alone come to 2,388,890 bytes, already past the 2,097,152 asked for.
  EXPECT_GT(plain.size(), std::size_t{2} << 20);  // more than one buffer
  EXPECT_EQ(testing_support::ReadFile("behind"), plain);
}

}  // namespace
