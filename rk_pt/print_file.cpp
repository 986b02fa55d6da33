#include "rk_pt/print_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "catalogue/format/records.h"
#include "catalogue/store/file_names.h"

namespace rk_pt {

namespace {

constexpr int BlanksTakenOut = 6;
constexpr int NamesPerRow = 5;
constexpr std::size_t NameWidth = 14;
constexpr std::size_t DashCount = 68;
// The lines made in memory are written out in pieces of about this size.
constexpr std::size_t SpillBytes = 1 << 20;
// With real names: what a page that goes on with a directory puts after
// it, and the indent of the further lines of a wide name or directory.
constexpr std::size_t ContinuedMark = 8;  // " (cont.)"
constexpr std::size_t WrapIndent = 10;

// The characters of UTF-8 text (a byte that begins none counts as one).
std::size_t Width(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The bytes of the first `count` characters of the text.
std::size_t BytesOf(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == count) break;
  }
  return at;
}

bool UnsafeInFileName(char c) {
  const auto code = static_cast<unsigned char>(c);
  return c == '/' || code < 32 || code == 127;
}

}  // namespace

std::string PrintFileName(const std::string& tapeId, const std::string& volumeChoice) {
  std::string name = tapeId;
  for (int i = 0; i < BlanksTakenOut; ++i) {
    std::size_t blank = name.find(' ');
    if (blank == std::string::npos) break;
    name.erase(blank, 1);
  }
  name += "." + (volumeChoice == "A" ? std::string("ALL") : volumeChoice);
  for (char& c : name)
    if (UnsafeInFileName(c)) c = '_';
  return name;
}

// ---------------------------------------------------------------- PrintRows

char* PrintRows::Room(std::size_t count) {
  if (capacity_ - size_ < count) {
    const std::size_t capacity = std::max({capacity_ * 2, size_ + count, std::size_t{64} << 10});
    std::unique_ptr<char[]> data(new char[capacity]);
    if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
  }
  return data_.get() + size_;
}

PrintRows::Memory PrintRows::TakeMemory() {
  Memory memory{std::move(data_), capacity_};
  size_ = capacity_ = 0;
  return memory;
}

void PrintRows::UseMemory(Memory memory) {
  if (size_ > 0 || memory.capacity <= capacity_) return;
  data_ = std::move(memory.data);
  capacity_ = memory.capacity;
}

void PrintRows::Append(std::string_view text) {
  std::memcpy(Room(text.size()), text.data(), text.size());
  size_ += text.size();
}

void PrintRows::Line(std::string_view text) {
  Append(text);
  EndLine();
}

void PrintRows::BeginVolume(const VolumeHeading& volume) {
  // In names mode this line end finishes the open row of the volume before,
  // or gives an empty line when no row is open.
  if (namesMode_) EndLine();
  EndLine();
  Append(Indent);
  Append("Volume #");
  Append(volume.text);
  Append("  Created on ");
  Append(volume.date);
  Append(" at ");
  Line(volume.time);
  Append(Indent);
  char* dashes = Room(DashCount);
  std::memset(dashes, '-', DashCount);
  size_ += DashCount;
  EndLine();
  columns_ = 0;
  rowWidth_ = 0;
  havePath_ = false;
}

void PrintRows::EndRow() {
  if (namesMode_ && columns_ > 0) EndLine();
  columns_ = 0;
  rowWidth_ = 0;
}

void PrintRows::AfterDirectory(std::string_view path) {
  lastPath_.assign(path);
  havePath_ = true;
  columns_ = 0;
  rowWidth_ = 0;
}

void PrintRows::Continue(const PrintRows& other) {
  lastPath_ = other.lastPath_;
  havePath_ = other.havePath_;
  columns_ = other.columns_;
  rowWidth_ = other.rowWidth_;
}

void PrintRows::Wrapped(std::string_view text, std::size_t first, std::size_t more) {
  std::size_t room = first;
  Append(Indent);
  for (;;) {
    const std::size_t bytes = BytesOf(text, room);
    Line(text.substr(0, bytes));
    text.remove_prefix(bytes);
    if (text.empty()) return;
    Append(std::string(WrapIndent, ' '));
    room = more;
  }
}

void PrintRows::RealName(std::string_view name) {
  const std::size_t width = Width(name);
  if (columns_ > 0) {
    // The next column two blanks or more after the name before.
    const std::size_t column = (rowWidth_ + 2 + NameWidth - 1) / NameWidth * NameWidth;
    if (Indent.size() + column + width <= PrintWidth) {
      Append(std::string(column - rowWidth_, ' '));
      Append(name);
      rowWidth_ = column + width;
      ++columns_;
      return;
    }
    EndRow();
  }
  if (Indent.size() + width <= PrintWidth) {
    Append(Indent);
    Append(name);
    rowWidth_ = width;
    columns_ = 1;
    return;
  }
  // A name wider than a row has lines of its own.
  Wrapped(name, PrintWidth - Indent.size(), PrintWidth - WrapIndent);
}

void PrintRows::Record(std::string_view path, std::string_view name) {
  if (!havePath_ || path != lastPath_) {
    if (namesMode_) {
      EndRow();
      EndLine();
    }
    if (realNames_) {
      Wrapped(path, PrintWidth - ContinuedMark - Indent.size(), PrintWidth - ContinuedMark - WrapIndent);
    } else {
      Append(Indent);
      Line(path);
    }
    lastPath_.assign(path);
    havePath_ = true;
    columns_ = 0;
    rowWidth_ = 0;
  }
  if (!namesMode_) return;
  if (realNames_) {
    RealName(name);
    return;
  }
  ++columns_;
  char* const start = Room(Indent.size() + name.size() + NameWidth);
  char* p = start;
  if (columns_ == 1) {
    std::memcpy(p, Indent.data(), Indent.size());
    p += Indent.size();
  }
  std::memcpy(p, name.data(), name.size());
  p += name.size();
  if (columns_ < NamesPerRow) {
    // A name as wide as the column or wider keeps two blanks from the next.
    std::memset(p, ' ', NameWidth);
    p += name.size() < NameWidth ? NameWidth - name.size() : 2;
  } else {
    std::memcpy(p, "\r\n", 2);
    p += 2;
    columns_ = 0;
  }
  size_ += static_cast<std::size_t>(p - start);
}

void PrintRows::End() { Line("\f"); }

// ---------------------------------------------------------------- pieces

namespace {

// The lines of one piece of the data file, made on the thread that scans
// it. The lines of the piece's first records depend on the pieces before
// it: whether their volume and directory are new, and how many names the
// open row holds. So the records up to the first whose volume or directory
// differs from the first record's are kept as they are, for the writer to
// write; the lines from that record on are made here, as from the start of
// a volume or of a directory.
class PiecePrint : public catalogue::PieceHits {
 public:
  PiecePrint(const PrintPass& pass, bool namesMode, bool realNames)
      : body(namesMode, realNames), pass_(pass) {}

  bool Hit(const catalogue::ScanHit& hit) override {
    if (hit.key != lastKey_) {
      lastKey_ = hit.key;
      keyAt_ = pass_.position->at(hit.keyId);
    }
    const std::size_t at = keyAt_;
    std::string_view path = hit.path, name = hit.name;
    if (pass_.printedAs) std::tie(path, name) = pass_.printedAs(hit, scratch_);
    if (!any) {
      any = true;
      firstAt = lastAt_ = at;
      firstPath.assign(path);
      KeepName(name);
      return true;
    }
    if (headEnd == HeadEnd::None) {
      if (at == firstAt && path == firstPath) {
        KeepName(name);
        return true;
      }
      if (at < firstAt) {
        outOfOrder = true;
        return false;
      }
      headEnd = at == firstAt ? HeadEnd::Directory : HeadEnd::Volume;
      if (headEnd == HeadEnd::Directory) body.AfterDirectory(firstPath);
    }
    if (at != lastAt_) {
      if (at < lastAt_) {
        outOfOrder = true;
        return false;
      }
      while (lastAt_ < at) {
        body.BeginVolume((*pass_.volumes)[++lastAt_]);
        begunHere.push_back(lastAt_);
      }
    }
    body.Record(path, name);
    return true;
  }

  // The names of the first records, in order.
  template <typename Each>
  void ForEachFirstName(Each each) const {
    std::size_t from = 0;
    for (const std::size_t end : firstNameEnds) {
      each(std::string_view(firstNames).substr(from, end - from));
      from = end;
    }
  }

  enum class HeadEnd {
    None,       // every record of the piece is of the first volume and directory
    Volume,     // the lines made here begin with a new volume
    Directory,  // ... with a new directory of the first volume
  };
  bool any = false;  // a record came
  std::size_t firstAt = 0;
  std::string firstPath;
  HeadEnd headEnd = HeadEnd::None;
  std::vector<std::size_t> begunHere;  // the volumes begun in the lines made here
  bool outOfOrder = false;             // the piece ended at a record of a volume before the one being written
  PrintRows body;

 private:
  void KeepName(std::string_view name) {
    // Without names only the first record of a directory gives a line.
    if (!body.namesMode() && !firstNameEnds.empty()) return;
    firstNames.append(name);
    firstNameEnds.push_back(firstNames.size());
  }

  const PrintPass& pass_;
  std::string firstNames;
  std::vector<std::size_t> firstNameEnds;
  const catalogue::KeyRecord* lastKey_ = nullptr;
  std::size_t keyAt_ = 0;
  std::size_t lastAt_ = 0;
  std::string scratch_;
};

}  // namespace

// ---------------------------------------------------------------- PrintFileWriter

PrintFileWriter::PrintFileWriter(const std::string& path, const std::string& tapeId, bool namesMode,
                                 bool realNames)
    : made_(path), out_(made_.workPath(), catalogue::ListWriter::Mode::Append), rows_(namesMode, realNames) {
  made_.PutInPlace(out_.fd());
  rows_.Line(Indent + "REELKEEP - TAPE PRINT");
  rows_.Line("");
  rows_.Line(Indent + "Tape ID is " + tapeId);
}

void PrintFileWriter::Spill(std::size_t atLeast) {
  const std::string_view bytes = rows_.bytes();
  if (bytes.empty() || bytes.size() < atLeast) return;
  out_.Raw(bytes);
  size_ += static_cast<std::int64_t>(bytes.size());
  rows_.Clear();
}

void PrintFileWriter::BeginVolume(const VolumeHeading& volume) {
  rows_.BeginVolume(volume);
  Spill(SpillBytes);
}

void PrintFileWriter::Record(std::string_view path, std::string_view name) {
  rows_.Record(path, name);
  Spill(SpillBytes);
}

bool PrintFileWriter::WriteScan(const catalogue::KeyIndex& keys, const catalogue::ScanQuery& query,
                                const PrintPass& pass, std::size_t& begun) {
  bool inOrder = true;
  auto begin = [&](std::size_t at) {
    if (pass.beginning) pass.beginning(at);
    begun = at + 1;
  };
  // The memory of the pieces' lines, used again from piece to piece.
  std::mutex memoryMutex;
  std::vector<PrintRows::Memory> memory;
  auto giveBack = [&](PrintRows& rows) {
    PrintRows::Memory freed = rows.TakeMemory();
    if (!freed.data) return;
    std::lock_guard lock(memoryMutex);
    memory.push_back(std::move(freed));
  };
  // Writes the lines of one piece after those of the pieces before it;
  // false to end the pass.
  auto write = [&](PiecePrint& piece) {
    if (!piece.any) return true;
    if (piece.firstAt + 1 < begun) return false;
    while (begun <= piece.firstAt) {
      const std::size_t at = begun;
      begin(at);
      rows_.BeginVolume((*pass.volumes)[at]);
    }
    piece.ForEachFirstName([&](std::string_view name) { rows_.Record(piece.firstPath, name); });
    if (piece.headEnd != PiecePrint::HeadEnd::None) {
      if (piece.headEnd == PiecePrint::HeadEnd::Directory) rows_.EndRow();
      for (const std::size_t at : piece.begunHere) begin(at);
      Spill(0);
      const std::string_view body = piece.body.bytes();
      out_.Raw(body);
      size_ += static_cast<std::int64_t>(body.size());
      rows_.Continue(piece.body);
    }
    Spill(SpillBytes);
    return !piece.outOfOrder;
  };
  catalogue::ScanPieces(
      catalogue::DataFileName, keys, query,
      [&] {
        auto piece = std::make_unique<PiecePrint>(pass, rows_.namesMode(), rows_.realNames());
        std::lock_guard lock(memoryMutex);
        if (!memory.empty()) {
          piece->body.UseMemory(std::move(memory.back()));
          memory.pop_back();
        }
        return piece;
      },
      [&](catalogue::PieceHits& hits) {
        PiecePrint& piece = static_cast<PiecePrint&>(hits);
        inOrder = write(piece);
        giveBack(piece.body);
        return inOrder;
      });
  return inOrder;
}

std::int64_t PrintFileWriter::Finish() {
  rows_.End();
  Spill(0);
  out_.CloseUnsynced();
  return size_;
}

}  // namespace rk_pt
