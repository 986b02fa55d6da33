// Listing a volume of one million members: `tape search *.* /p/s/v=1` (the
// catalogue's call) against `tar -tvf` on the same archive, each run as a
// program with its output sent to /dev/null, best of a few runs.
//
//   bench_tape [MEMBERS] [RUNS]      default 1000000 members, 3 runs
//
// The archive is made with libarchive directly: 1000 folders of empty
// members, one in ten of them with a long name that needs an alias.
#include <archive.h>
#include <archive_entry.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

double RunSeconds(const std::vector<std::string>& argv, const char* tapeDrive) {
  auto start = std::chrono::steady_clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    if (tapeDrive) ::setenv("RK_TAPE_DRIVE", tapeDrive, 1);
    std::freopen("/dev/null", "w", stdout);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
    std::exit(1);
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const long members = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "bench-tape-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path drive = pattern;
  const fs::path volume = drive / "VOL0001.TAR";

  auto made = std::chrono::steady_clock::now();
  archive* out = archive_write_new();
  archive_write_set_format_pax_restricted(out);
  if (archive_write_open_filename(out, volume.c_str()) != ARCHIVE_OK) return 1;
  archive_entry* entry = archive_entry_new();
  const long perFolder = 1000;
  char name[128];
  for (long i = 0; i < members; ++i) {
    if (i % perFolder == 0) {
      std::snprintf(name, sizeof name, "folder%04ld", i / perFolder);
      archive_entry_clear(entry);
      archive_entry_copy_pathname(entry, name);
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
      archive_entry_set_mtime(entry, 800000000 + i, 0);
      archive_write_header(out, entry);
    }
    if (i % 10 == 0)
      std::snprintf(name, sizeof name, "folder%04ld/Quarterly report number %07ld.xls", i / perFolder, i);
    else
      std::snprintf(name, sizeof name, "folder%04ld/F%07ld.TXT", i / perFolder, i);
    archive_entry_clear(entry);
    archive_entry_copy_pathname(entry, name);
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, 0);
    archive_entry_set_mtime(entry, 800000000 + i, 0);
    archive_write_header(out, entry);
  }
  archive_entry_free(entry);
  archive_write_close(out);
  archive_write_free(out);
  std::printf("archive: %ld members, %.0f MB, made in %.2f s\n", members,
              static_cast<double>(fs::file_size(volume)) / 1e6,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count());

  std::fflush(stdout);
  double tapeBest = 1e9, tarBest = 1e9;
  for (int run = 0; run < runs; ++run) {
    tarBest = std::min(tarBest, RunSeconds({"tar", "-tvf", volume.string()}, nullptr));
    tapeBest = std::min(tapeBest, RunSeconds({TAPE_BINARY, "search", "*.*", "/p/s/v=1"}, drive.c_str()));
  }
  std::printf("tar -tvf:                       %.3f s\n", tarBest);
  std::printf("tape search *.* /p/s/v=1:       %.3f s\n", tapeBest);
  std::printf("ratio tape / tar:               %.2f (goal: 1.00 or less)\n", tapeBest / tarBest);
  if (std::getenv("BENCH_TAPE_KEEP"))
    std::printf("kept %s\n", drive.c_str());
  else
    fs::remove_all(drive);
  return 0;
}
