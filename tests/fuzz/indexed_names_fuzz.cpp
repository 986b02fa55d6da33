// The search through the name index against the scan of the whole file:
// for any data file (the input's bytes, or a catalogue of odd lines the
// input draws), an index built over some of it, then perhaps damaged or
// left behind by a change of the file, and any query the index serves, run
// any way, the finds with the index are the scan's finds, in its order,
// with the same error.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "catalogue/store/file_names.h"
#include "tests/catalogue/indexed_reference.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace ix = catalogue_test::indexed;

// A folder of its own for the catalogue files, made once (the current
// folder stays: the fuzzer reads its inputs from paths relative to it).
void EnterScratch() {
  static const bool made = [] {
    // In memory where the machine has a folder for that: the index's
    // writes are synced.
    const std::filesystem::path base =
        ::access("/dev/shm", W_OK) == 0 ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    std::string pattern = (base / "rk-fuzz-index-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    ix::DataPath = pattern + "/spooldb.dat";
    ix::KeyPath = pattern + "/spooldb.key";
    ix::WriteKeys();
    return true;
  }();
  (void)made;
}

void Overwrite(const std::string& path, std::uint64_t at, char byte) {
  FILE* out = std::fopen(path.c_str(), "r+b");
  if (!out) return;
  std::fseek(out, 0, SEEK_END);
  const long size = std::ftell(out);
  if (size > 0) {
    std::fseek(out, static_cast<long>(at % static_cast<std::uint64_t>(size)), SEEK_SET);
    std::fputc(byte, out);
  }
  std::fclose(out);
}

}  // namespace

// The input: a choice byte, then the bytes the choices are drawn from; with
// the choice's low bit the data file is the input's bytes after the first
// NUL, else a catalogue drawn.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EnterScratch();
  fuzz::Input input(data, size);
  const std::uint8_t choice = input.Byte();
  std::string choices(input.Piece('\0'));
  const std::string raw(input.Rest());
  std::size_t next = 0;
  const ix::Draw draw = [&](std::uint32_t n) -> std::uint32_t {
    if (n == 0) return 0;
    std::uint32_t value = 0;
    for (int k = 0; k < 3 && next < choices.size(); ++k)
      value = value << 8 | static_cast<unsigned char>(choices[next++]);
    return value % n;
  };
  const std::string dat = choice & 1 ? ix::Header + raw : ix::Catalogue(draw, 1 + draw(200));
  {
    FILE* out = std::fopen(ix::DataPath.c_str(), "wb");
    std::fwrite(dat.data(), 1, dat.size(), out);
    std::fclose(out);
  }
  const ix::Built built = ix::DrawBuilt(draw, dat);
  try {
    ix::BuildIndex(built);
  } catch (const platform::RuntimeError&) {
    // A build that fails leaves no index, or the one before.
  }
  switch ((choice >> 1) & 7) {
    case 1: {  // lines added behind it
      FILE* out = std::fopen(ix::DataPath.c_str(), "ab");
      const std::string more = ix::Catalogue(draw, 1 + draw(20)).substr(ix::Header.size());
      std::fwrite(more.data(), 1, more.size(), out);
      std::fclose(out);
      break;
    }
    case 2:  // a byte of the bodies changed
      Overwrite(catalogue::NameIndexPathOf(ix::DataPath), draw(1 << 20), static_cast<char>(draw(256)));
      break;
    case 3:  // a byte of the manifest changed
      Overwrite(catalogue::NameIndexManifestPathOf(ix::DataPath), draw(1 << 16), static_cast<char>(draw(256)));
      break;
    case 4:  // a byte of the data changed in place, where the index samples it or after
      if (built.covered > 0 && draw(2))
        Overwrite(ix::DataPath, built.covered - 1 - draw(static_cast<std::uint32_t>(std::min<std::uint64_t>(4096, built.covered))),
                  static_cast<char>(draw(256)));
      else if (dat.size() > built.covered)
        Overwrite(ix::DataPath, built.covered + draw(static_cast<std::uint32_t>(dat.size() - built.covered)),
                  static_cast<char>(draw(256)));
      break;
    default:
      break;
  }
  const catalogue::KeyIndex keys = catalogue::KeyIndex::Read(ix::KeyPath);
  for (int i = 0; i < 3; ++i) {
    const ix::DrawnQuery q = ix::Query(draw);
    const std::string diff = ix::Differs(keys, q, ix::DrawWay(draw));
    if (!diff.empty()) std::fprintf(stderr, "%s\n", diff.c_str());
    FUZZ_CHECK(diff.empty());
  }
  return 0;
}
