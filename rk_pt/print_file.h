// The print file: the complete listing of one tape or one volume, written
// line by line while the data file is read, so that nothing of the catalogue
// is held in memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/list_form.h"

namespace rk_pt {

// The print file's name: the Tape ID with up to six blanks taken out (each
// time the first one), then "." and the volume choice ("ALL" for "A").
// Characters that would take the file out of the current directory or cut
// its name short ("/" and control characters) become "_".
std::string PrintFileName(const std::string& tapeId, const std::string& volumeChoice);

// Text written at the start of every directory and name row.
inline const std::string Indent(8, ' ');

class PrintFileWriter {
 public:
  // Creates (or replaces) the file and writes the title lines.
  PrintFileWriter(const std::string& path, const std::string& tapeId, bool namesMode);

  // The lines that open a volume: its heading and the dashes. volumeText is
  // what stands after "#".
  void BeginVolume(const std::string& volumeText, const std::string& date, const std::string& time);
  // One data record of the volume being written, its path resolved. A
  // name of 14 characters or more (a real name) is followed by two blanks
  // on its row.
  void Record(std::string_view path, std::string_view name);
  // The closing form feed line; closes the file and returns its size in
  // bytes.
  std::int64_t Finish();

 private:
  void Write(std::string_view bytes);
  void EndLine() { Write("\r\n"); }

  catalogue::ListWriter out_;
  bool namesMode_;
  std::int64_t size_ = 0;
  std::string lastPath_;
  bool havePath_ = false;  // a directory was written for this volume
  int columns_ = 0;        // names already on the open row
};

}  // namespace rk_pt
