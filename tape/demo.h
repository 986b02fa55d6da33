// The demo tape: three volumes of generated content (nothing is copied from
// anywhere), the same bytes every time.
#pragma once

#include <iosfwd>
#include <string>

namespace tape {

inline constexpr const char* kDemoLabel = "DEMO";

// Makes the demo tape in `folder` (made when missing; it must hold no
// volumes yet). Returns the exit status.
int MakeDemoTape(const std::string& folder, std::ostream& out, std::ostream& err);

}  // namespace tape
