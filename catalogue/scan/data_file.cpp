#include "catalogue/scan/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "catalogue/format/list_form.h"
#include "catalogue/format/written_lines.h"
#include "catalogue/io/file_layer.h"
#include "catalogue/scan/line_fields.h"

namespace catalogue::scan {

std::string PathBefore(const File& file, std::uint64_t dataStart, std::uint64_t at) {
  // buffer holds the bytes from bufferStart up to lineEnd, the end of the
  // line to look at next.
  std::string buffer;
  std::uint64_t bufferStart = at;
  std::uint64_t lineEnd = at;
  std::unique_ptr<char[]> block(new char[BackBlockBytes]);
  while (lineEnd > dataStart) {
    std::uint64_t lineStart;
    for (;;) {
      // The line's own line feed is its last byte; its start follows the
      // line feed before that one.
      std::size_t last = static_cast<std::size_t>(lineEnd - bufferStart);
      std::size_t lf = last < 2 ? std::string::npos : buffer.rfind('\n', last - 2);
      if (lf != std::string::npos) {
        lineStart = bufferStart + lf + 1;
        break;
      }
      if (bufferStart == dataStart) {
        lineStart = dataStart;
        break;
      }
      std::uint64_t start = bufferStart - std::min<std::uint64_t>(BackBlockBytes, bufferStart - dataStart);
      std::size_t got = file.ReadAt(block.get(), static_cast<std::size_t>(bufferStart - start), start);
      buffer.insert(0, block.get(), got);
      bufferStart = start;
    }
    std::string_view line(buffer.data() + (lineStart - bufferStart),
                          static_cast<std::size_t>(lineEnd - lineStart));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    Fields f;
    try {
      ReadFields(line, f);
      if (f.pathField != SamePathMark) return std::string(f.pathField);
    } catch (const platform::RuntimeError&) {
      // The scan of the piece before stops at this line with its error, so
      // what this piece finds is never handed over.
    }
    lineEnd = lineStart;
    buffer.resize(static_cast<std::size_t>(lineEnd - bufferStart));
  }
  return {};
}

}  // namespace catalogue::scan
