// Paged printing of a print file: numbered pages, each opened by the
// listing's title lines and the heading of the volume it belongs to; a new
// volume (and in names mode a new directory) moved to a new page when the
// page is nearly full; continued volumes and directories marked " (cont.)".
#pragma once

#include <string>
#include <string_view>

#include "catalogue/format/list_form.h"

namespace rk_pt {

// Where the printed lines go (each is ended with CR LF there).
class PageOutput {
 public:
  virtual ~PageOutput() = default;
  // A line of a page header, a page break or the first page's head.
  virtual void Frame(const std::string& line) = 0;
  // A body line. False when it could not be printed: printing stops.
  virtual bool Body(std::string_view line) = 0;
};

// Prints the print file read by `file` (not yet read from). Returns false
// when a body line failed; the rest is then left unread. A print file of
// real names (`realNames`) has its directories with "/" and may have a
// directory over several lines (PrintRows): a page that goes on with a
// directory repeats all its lines, in names mode and without.
bool PrintPages(catalogue::LineReader& file, bool namesMode, PageOutput& out, bool realNames = false);

}  // namespace rk_pt
