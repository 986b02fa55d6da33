// The print file: the complete listing of one tape or one volume, written
// while the data file is read, so that nothing of the catalogue is held in
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalogue/format/list_form.h"
#include "catalogue/scan/scan_engine.h"
#include "platform/new_file.h"

namespace rk_pt {

// The print file's name: the Tape ID with up to six blanks taken out (each
// time the first one), then "." and the volume choice ("ALL" for "A").
// Characters that would take the file out of the current directory or cut
// its name short ("/" and control characters) become "_".
std::string PrintFileName(const std::string& tapeId, const std::string& volumeChoice);

// Text written at the start of every directory and name row.
inline const std::string Indent(8, ' ');

// What heads one volume: the text after "#", its date and time.
struct VolumeHeading {
  std::string text, date, time;
};

// The width of a printed line, in characters.
constexpr std::size_t PrintWidth = 80;

// Lines of the print file made in memory, with what the next line depends
// on: the directory written last and the names on the open row.
//
// With real names (`realNames`) the lines fit the print width: a row takes
// names at the columns of the DOS names (every 14 characters) while the
// next fits, two blanks at least between them, and is ended when one does
// not; a name or directory too wide for a line is cut over lines that
// begin with two more blanks, a directory so that " (cont.)" still fits
// after each of its lines. Widths are counted in characters of UTF-8.
class PrintRows {
 public:
  explicit PrintRows(bool namesMode, bool realNames = false) : namesMode_(namesMode), realNames_(realNames) {}

  // A line of its own, ended with CR LF.
  void Line(std::string_view text);
  // The lines that open a volume: its heading and the dashes.
  void BeginVolume(const VolumeHeading& volume);
  // One data record of the volume being written, its path resolved. A
  // name of 14 characters or more (a real name) is followed by two blanks
  // on its row.
  void Record(std::string_view path, std::string_view name);
  // In names mode, the line end that finishes the open row, when one is
  // open, as a new directory begins.
  void EndRow();
  // The closing form feed line (an open row is not finished first: the
  // form feed ends it).
  void End();

  bool namesMode() const { return namesMode_; }
  bool realNames() const { return realNames_; }
  std::string_view bytes() const { return {data_.get(), size_}; }
  void Clear() { size_ = 0; }
  // The state of `other`, whose lines follow these.
  void Continue(const PrintRows& other);
  // As a new directory begins with `path` after a row of names of the
  // directory before.
  void AfterDirectory(std::string_view path);

  // The memory that holds the lines, given to other rows once these are
  // written, so that it is not asked of the system again for each.
  struct Memory {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
  };
  Memory TakeMemory();
  void UseMemory(Memory memory);

 private:
  // Room for `count` more bytes at the end.
  char* Room(std::size_t count);
  void Append(std::string_view text);
  void EndLine() { Append("\r\n"); }
  // The name on a row of real names.
  void RealName(std::string_view name);
  // Lines of `text` after the indent, at most `first` characters on the
  // first and `more` on each of the others.
  void Wrapped(std::string_view text, std::size_t first, std::size_t more);

  bool namesMode_;
  bool realNames_;
  std::size_t rowWidth_ = 0;  // with real names: the characters of the open row after the indent
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0, capacity_ = 0;
  std::string lastPath_;
  bool havePath_ = false;  // a directory was written for this volume
  int columns_ = 0;        // names already on the open row
};

// One pass over the data file: the volumes in the order they are printed,
// and where the KeyId of each record looked for stands among them.
struct PrintPass {
  const std::vector<VolumeHeading>* volumes = nullptr;
  const std::unordered_map<std::string_view, std::size_t>* position = nullptr;
  // The path and name a record is printed with, when not those of the
  // catalogue, made in `scratch` when they are not in the catalogue's
  // memory. Called on the scan's threads.
  std::function<std::pair<std::string_view, std::string_view>(const catalogue::ScanHit& hit,
                                                              std::string& scratch)>
      printedAs;
  // Called before a volume's lines are written, on the calling thread (the
  // progress message).
  std::function<void(std::size_t at)> beginning;
};

class PrintFileWriter {
 public:
  // Creates (or replaces) the file and writes the title lines; with
  // `realNames` the lines are laid out for the real paths and names.
  PrintFileWriter(const std::string& path, const std::string& tapeId, bool namesMode, bool realNames = false);

  // The lines that open a volume.
  void BeginVolume(const VolumeHeading& volume);
  // One data record of the volume being written, its path resolved.
  void Record(std::string_view path, std::string_view name);
  // The records `query` finds, the lines of each piece of the data file
  // made on the thread that scans it and written in the order of the file.
  // `begun` volumes of the pass are already begun; those up to each
  // record's are begun as it comes, and `begun` counts them. False, and the
  // pass ended there, when a record comes for a volume before the one
  // being written (a data file not in the key file's order).
  bool WriteScan(const catalogue::KeyIndex& keys, const catalogue::ScanQuery& query, const PrintPass& pass,
                 std::size_t& begun);
  // The closing form feed line; closes the file and returns its size in
  // bytes. The file is not made durable: it is made anew from the
  // catalogue each time.
  std::int64_t Finish();

 private:
  // Writes the lines made so far once there are many.
  void Spill(std::size_t atLeast);

  // Made new, so that a link planted at its name is replaced, never
  // written through.
  platform::MadeNewFile made_;
  catalogue::ListWriter out_;
  PrintRows rows_;
  std::int64_t size_ = 0;
};

}  // namespace rk_pt
