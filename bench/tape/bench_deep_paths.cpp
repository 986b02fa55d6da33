// Listing and restoring volumes of very deep paths: `tape search *.*
// /p/s/v=1` against `tar -tvf` of the same archive, and a restore of the
// whole volume (`tape RESTORE` of the root to D:, /O/P/S/V=1) against
// `tar -xf`, each run as a program with its output
// sent to /dev/null; the time and the peak resident memory of each, best
// of a few runs.
//
//   bench_deep_paths [RUNS] [TAPE PROGRAM]   default 3 runs, the tape program built beside it
//
// The volumes, each a gzip-compressed pax archive:
//   - one file 60,000 folders deep, and one 100,000 deep (a few hundred
//     bytes compressed), named by its path alone;
//   - 4,000 files, each in a folder of its own 2,000 folders deep below
//     one chain of folders;
//   - one file 2,000 folders deep with every folder a member of its own,
//     as tar writes a real tree.
// Each run has at most 4 GB of address space; one that does not end in
// 120 seconds is stopped and told as such.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

namespace fs = std::filesystem;

void WriteVolume(const fs::path& path, const std::vector<std::string>& files) {
  archive* out = archive_write_new();
  archive_write_set_format_pax_restricted(out);
  archive_write_add_filter_gzip(out);
  if (archive_write_open_filename(out, path.c_str()) != ARCHIVE_OK) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  archive_entry* entry = archive_entry_new();
  for (const std::string& name : files) {
    archive_entry_clear(entry);
    archive_entry_copy_pathname(entry, name.c_str());
    // A name that ends in "/" is a folder.
    archive_entry_set_filetype(entry, name.back() == '/' ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, name.back() == '/' ? 0755 : 0644);
    archive_entry_set_size(entry, 0);
    archive_entry_set_mtime(entry, 800000000, 0);
    archive_write_header(out, entry);
  }
  archive_entry_free(entry);
  archive_write_close(out);
  archive_write_free(out);
}

std::string Chain(std::size_t depth) {
  std::string path;
  path.reserve(depth * 2);
  for (std::size_t i = 0; i < depth; ++i) path += "d/";
  return path;
}

struct Run {
  double seconds = 0;
  long peakKilobytes = 0;
  bool finished = false;
  int status = 0;
};

// Runs the program with its output to /dev/null; stops it after `limit` seconds.
Run RunProgram(const std::vector<std::string>& argv, int limit) {
  std::fflush(nullptr);
  const auto start = bench::Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0) std::_Exit(126);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // At most 4 GB of address space, as a machine of modest means has.
    const rlimit space{4ul << 30, 4ul << 30};
    ::setrlimit(RLIMIT_AS, &space);
    ::alarm(static_cast<unsigned>(limit));
    ::execvp(args[0], args.data());
    std::_Exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  Run run;
  run.seconds = bench::Seconds(start);
  run.peakKilobytes = usage.ru_maxrss;
  run.finished = !(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

Run Best(const std::vector<std::string>& argv, int runs) {
  Run best;
  for (int i = 0; i < runs; ++i) {
    Run run = RunProgram(argv, 120);
    if (i == 0 || run.seconds < best.seconds) best = run;
    if (!run.finished) break;
  }
  return best;
}

void Show(const char* what, const Run& run) {
  std::printf("  %-28s %8.3f s %9.1f MB peak%s", what, run.seconds,
              static_cast<double>(run.peakKilobytes) / 1024, run.finished ? "" : " (stopped after 120 s)");
  if (run.finished && run.status != 0) std::printf(" (exit %d)", run.status);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  const std::string tape = argc > 2 ? argv[2] : TAPE_BINARY;
  std::string pattern = (fs::temp_directory_path() / "bench-deep-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path base = pattern;

  // Each volume is written by a child process, so that this one stays
  // small: a program it starts begins with its memory.
  struct Case {
    const char* name;
    void (*files)(std::vector<std::string>&);
  };
  const Case cases[] = {
      {"one file 60,000 deep", [](std::vector<std::string>& files) { files = {Chain(60000) + "f.txt"}; }},
      {"one file 100,000 deep", [](std::vector<std::string>& files) { files = {Chain(100000) + "f.txt"}; }},
      {"4,000 files 2,000 deep",
       [](std::vector<std::string>& files) {
         const std::string top = Chain(1998);
         for (int i = 0; i < 4000; ++i) files.push_back(top + "p" + std::to_string(i) + "/f.txt");
       }},
      {"2,000 folders deep, each a member",
       [](std::vector<std::string>& files) {
         for (std::size_t depth = 1; depth <= 2000; ++depth) files.push_back(Chain(depth));
         files.push_back(Chain(2000) + "f.txt");
       }},
  };
  for (const Case& c : cases) {
    const fs::path drive = base / "drive";
    fs::remove_all(drive);
    fs::create_directories(drive);
    const fs::path volume = drive / "VOL0001.TGZ";
    std::fflush(nullptr);
    if (const pid_t writer = ::fork(); writer == 0) {
      std::vector<std::string> files;
      c.files(files);
      WriteVolume(volume, files);
      std::_Exit(0);
    } else {
      ::waitpid(writer, nullptr, 0);
    }
    std::printf("%s (%.0f bytes):\n", c.name, static_cast<double>(fs::file_size(volume)));
    ::setenv("RK_TAPE_DRIVE", drive.c_str(), 1);
    const Run tar = Best({"tar", "-tvf", volume.string()}, runs);
    const Run listed = Best({tape, "search", "*.*", "/p/s/v=1"}, runs);
    Show("tar -tvf", tar);
    Show("tape search *.* /p/s/v=1", listed);
    if (tar.finished && listed.finished)
      std::printf("  ratio tape / tar: %.2f\n", listed.seconds / tar.seconds);
    const fs::path out = base / "out";
    fs::create_directories(out);
    ::setenv("RK_DRIVES", ("D=" + out.string()).c_str(), 1);
    const Run extracted = Best({"tar", "-xf", volume.string(), "-C", out.string()}, runs);
    const Run restored = Best({tape, "RESTORE", "\\", "D:\\", "/O/P/S/V=1"}, runs);
    Show("tar -xf", extracted);
    Show("tape RESTORE \\ D:\\ /O/P/S", restored);
    fs::remove_all(out);
  }
  fs::remove_all(base);
  return 0;
}
