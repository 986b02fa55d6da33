// DOS names for the members of one folder: every member gets a DOS name of
// its own, a DOS name is kept, the names do not depend on the order the
// members come in, and "*.*" matches every one.
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "tape/dos_names.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::string pattern(input.Piece('/'));
  std::vector<std::string> pieces = input.Pieces('/');
  std::set<std::string> distinct;
  std::vector<std::string_view> names;
  for (const std::string& piece : pieces)
    if (!piece.empty() && distinct.insert(piece).second) names.push_back(piece);

  const std::vector<std::string> shown = tape::AssignDosNames(names);
  FUZZ_CHECK(shown.size() == names.size());
  std::map<std::string_view, std::string> byName;
  std::set<std::string> taken;
  for (std::size_t i = 0; i < names.size(); ++i) {
    FUZZ_CHECK(tape::IsDosName(shown[i]));
    FUZZ_CHECK(taken.insert(shown[i]).second);
    if (tape::IsDosName(names[i])) FUZZ_CHECK(shown[i] == names[i]);
    FUZZ_CHECK(tape::MatchesDosPattern("*.*", shown[i]));
    tape::MatchesDosPattern(pattern, shown[i]);
    byName[names[i]] = shown[i];
  }
  std::vector<std::string_view> reversed(names.rbegin(), names.rend());
  const std::vector<std::string> again = tape::AssignDosNames(reversed);
  for (std::size_t i = 0; i < reversed.size(); ++i) FUZZ_CHECK(again[i] == byName[reversed[i]]);
  return 0;
}
