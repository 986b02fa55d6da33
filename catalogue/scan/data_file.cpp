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

std::string PathBefore(const File& file, std::uint64_t floor, std::uint64_t at, std::string_view floorPath,
                       std::string_view held) {
  // buffer holds the bytes from bufferStart up to lineEnd, the end of the
  // line to look at next. Most lines have a full path a few lines before
  // them: the reads begin small and grow.
  std::string buffer(held);
  std::uint64_t bufferStart = at - held.size();
  std::uint64_t lineEnd = at;
  std::size_t blockBytes = 1 << 10;
  std::unique_ptr<char[]> block;
  while (lineEnd > floor) {
    std::uint64_t lineStart;
    for (;;) {
      // The line's own line feed is its last byte; its start follows the
      // line feed before that one.
      std::size_t last = static_cast<std::size_t>(lineEnd - bufferStart);
      std::size_t lf = last < 2 ? std::string::npos : buffer.rfind('\n', last - 2);
      if (lf != std::string::npos && bufferStart + lf + 1 >= floor) {
        lineStart = bufferStart + lf + 1;
        break;
      }
      if (bufferStart <= floor) {
        lineStart = floor;
        break;
      }
      if (!block) block.reset(new char[BackBlockBytes]);
      std::uint64_t start = bufferStart - std::min<std::uint64_t>(blockBytes, bufferStart - floor);
      std::size_t got = file.ReadAt(block.get(), static_cast<std::size_t>(bufferStart - start), start);
      buffer.insert(0, block.get(), got);
      bufferStart = start;
      blockBytes = std::min(blockBytes * 2, BackBlockBytes);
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
  return std::string(floorPath);
}

}  // namespace catalogue::scan
