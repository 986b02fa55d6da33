#include "rk_pt/print_file.h"

namespace rk_pt {

namespace {

constexpr int BlanksTakenOut = 6;
constexpr int NamesPerRow = 5;
constexpr std::size_t NameWidth = 14;
constexpr std::size_t DashCount = 68;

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

PrintFileWriter::PrintFileWriter(const std::string& path, const std::string& tapeId, bool namesMode)
    : out_(path, catalogue::ListWriter::Mode::Create), namesMode_(namesMode) {
  Write(Indent + "REELKEEP - TAPE PRINT");
  EndLine();
  EndLine();
  Write(Indent + "Tape ID is " + tapeId);
  EndLine();
}

void PrintFileWriter::Write(std::string_view bytes) {
  out_.Raw(bytes);
  size_ += static_cast<std::int64_t>(bytes.size());
}

void PrintFileWriter::BeginVolume(const std::string& volumeText, const std::string& date,
                                  const std::string& time) {
  // In names mode this line end finishes the open row of the volume before,
  // or gives an empty line when no row is open.
  if (namesMode_) EndLine();
  EndLine();
  Write(Indent + "Volume #" + volumeText + "  Created on " + date + " at " + time);
  EndLine();
  Write(Indent + std::string(DashCount, '-'));
  EndLine();
  columns_ = 0;
  havePath_ = false;
}

void PrintFileWriter::Record(std::string_view path, std::string_view name) {
  if (!havePath_ || path != lastPath_) {
    if (namesMode_) {
      if (columns_ > 0) EndLine();
      EndLine();
    }
    Write(Indent);
    Write(path);
    EndLine();
    lastPath_.assign(path);
    havePath_ = true;
    columns_ = 0;
  }
  if (!namesMode_) return;
  ++columns_;
  if (columns_ < NamesPerRow) {
    if (columns_ == 1) Write(Indent);
    Write(name);
    // A name as wide as the column or wider (a real name) keeps two blanks
    // from the next.
    static const std::string blanks(NameWidth, ' ');
    Write(std::string_view(blanks).substr(0, name.size() < NameWidth ? NameWidth - name.size() : 2));
  } else {
    Write(name);
    EndLine();
    columns_ = 0;
  }
}

std::int64_t PrintFileWriter::Finish() {
  // An open row is not finished first: the form feed ends it.
  Write("\f");
  EndLine();
  out_.Close();
  return size_;
}

}  // namespace rk_pt
