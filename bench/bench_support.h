// What every benchmark program needs: a steady clock, seconds, file sizes,
// the peak memory of the process, a scratch directory to work in, and the
// timing of shell commands and programs with the median of several runs.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
inline double Seconds(Clock::time_point since) { return Seconds(Clock::now() - since); }

inline double Megabytes(const char* file) {
  return static_cast<double>(std::filesystem::file_size(file)) / 1e6;
}

// The largest resident size the process has had, in kilobytes.
inline long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Makes `given` (or, when it is empty, a new directory under the temporary
// directory named after `name`) the current directory and returns it; empty
// when no directory could be made.
inline std::string EnterScratchDirectory(const std::string& given, const std::string& name) {
  std::string dir = given;
  if (dir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) return "";
    dir = pattern;
  } else {
    std::filesystem::create_directories(dir);
  }
  std::filesystem::current_path(dir);
  return dir;
}

// Runs a shell command and returns how long it took. A run that fails (an
// exit status above `allowed`) ends the benchmark, since its time would
// mean nothing.
inline double TimeCommand(const std::string& command, int allowed = 0) {
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  const double took = Seconds(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) > allowed) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return took;
}

// Runs a program (argv[0] looked up on PATH) with its standard output sent
// to /dev/null and returns how long it took; a run that fails ends the
// benchmark.
inline double TimeProgram(const std::vector<std::string>& argv) {
  // What the benchmark has printed goes out first, or the child would print
  // it again when it replaces its standard output.
  std::fflush(nullptr);
  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::_Exit(127);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const double took = Seconds(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
    std::exit(1);
  }
  return took;
}

inline double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace bench
