// The list form: fields of a line, lines of a file, and texts written and
// read back.
#include <string>
#include <vector>

#include "catalogue/format/list_form.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The lines of `bytes` as the line reader promises them: split at line
// feeds, a carriage return before the line feed dropped, a last line
// without a line end kept.
std::vector<std::string> ExpectedLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t lf = bytes.find('\n', start);
    std::size_t stop = lf == std::string_view::npos ? bytes.size() : lf;
    std::string_view line = bytes.substr(start, stop - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = stop + 1;
  }
  return lines;
}

void Fields(std::string_view line, std::uint8_t choices) {
  catalogue::ListLine fields(line);
  for (int i = 0; !fields.AtEnd(); ++i) {
    FUZZ_CHECK(i <= static_cast<int>(line.size()));
    try {
      if (choices & (1u << (i % 8))) {
        fields.ReadNumber();
      } else {
        std::string_view text = fields.ReadText();
        FUZZ_CHECK(text.empty() ||
                   (text.data() >= line.data() && text.data() + text.size() <= line.data() + line.size()));
      }
    } catch (const catalogue::BadNumber&) {
    }
  }
  try {
    fields.ReadText();
    FUZZ_CHECK(false);  // a line read to its end has no field left
  } catch (const catalogue::MissingField&) {
  }
}

void Lines(std::string_view bytes, std::size_t bufferBytes, std::uint8_t lookAhead) {
  static fuzz::MemoryFile file;
  catalogue::LineReader reader(file.Write(bytes), bufferBytes);
  std::vector<std::string> expected = ExpectedLines(bytes);
  std::string raw;
  std::string_view line;
  for (std::size_t i = 0;; ++i) {
    bool more = reader.Next(line);
    if (!more) {
      FUZZ_CHECK(i == expected.size());
      break;
    }
    FUZZ_CHECK(i < expected.size());
    raw += reader.raw();
    // AtEnd must leave the line just returned as it was.
    if (lookAhead & (1u << (i % 8))) FUZZ_CHECK(reader.AtEnd() == (i + 1 == expected.size()));
    FUZZ_CHECK(line == expected[i]);
  }
  FUZZ_CHECK(reader.AtEnd());
  FUZZ_CHECK(raw == bytes);
}

// Texts that may be written come back as they were; the others are refused.
void RoundTrip(const std::vector<std::string>& texts) {
  catalogue::ListWriter out;
  std::vector<std::string> written;
  for (const std::string& text : texts) {
    if (catalogue::IsWritableText(text)) {
      out.Text(text);
      written.push_back(text);
    } else {
      try {
        out.Text(text);
        FUZZ_CHECK(false);
      } catch (const catalogue::QuoteInField&) {
      }
    }
  }
  if (written.empty()) return;
  out.EndLine();
  static fuzz::MemoryFile file;
  catalogue::ListReader reader(file.Write(out.str()));
  catalogue::ListLine line = reader.ReadLine();
  for (const std::string& text : written) FUZZ_CHECK(line.ReadText() == text);
  FUZZ_CHECK(line.AtEnd());
  FUZZ_CHECK(reader.AtEnd());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  std::uint8_t choices = input.Byte();
  std::uint8_t bufferBytes = input.Byte();
  std::string_view rest = input.Rest();
  Fields(rest.substr(0, rest.find('\n')), choices);
  Lines(rest, 1 + bufferBytes % 64, choices);
  fuzz::Input texts(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
  RoundTrip(texts.Pieces('\x01'));
  return 0;
}
