// What every benchmark program needs: a steady clock, seconds, file sizes,
// the peak memory of the process, a scratch directory to work in, and the
// timing of shell commands and programs with the median of several runs.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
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

// The system's load average over the last minute.
inline double LoadAverage() {
  double load = 0;
  if (std::FILE* in = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(in, "%lf", &load) != 1) load = 0;
    std::fclose(in);
  }
  return load;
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

// What one run of a program gave: how long it took, the largest resident
// size it had (in kilobytes) and its exit status (128 + the signal when a
// signal ended it).
struct ProgramRun {
  double seconds = 0;
  long peakKilobytes = 0;
  int status = 0;
};

// Runs a program (argv[0] looked up on PATH) with its standard output sent
// to `output` (a file made anew, /dev/null by default) and the variables of
// `environment` ("NAME=value") set for it, without a shell between.
inline ProgramRun RunProgram(const std::vector<std::string>& argv,
                             const std::vector<std::string>& environment = {},
                             const std::string& output = "/dev/null") {
  // The arguments and the environment are made before the fork, so that the
  // child only opens its output and runs the program.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry = *e;
    const bool replaced = std::any_of(environment.begin(), environment.end(), [&](const std::string& given) {
      return entry.substr(0, entry.find('=') + 1) == std::string_view(given).substr(0, given.find('=') + 1);
    });
    if (!replaced) env.push_back(*e);
  }
  for (const std::string& given : environment) env.push_back(const_cast<char*>(given.c_str()));
  env.push_back(nullptr);
  // What the benchmark has printed goes out first, or the child would print
  // it again when it replaces its standard output.
  std::fflush(nullptr);
  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || ::dup2(out, 1) < 0) ::_exit(127);
    ::execvpe(args[0], args.data(), env.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  ProgramRun run;
  run.seconds = Seconds(start);
  run.peakKilobytes = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// Runs a program with its standard output sent to /dev/null and returns how
// long it took; a run that fails ends the benchmark.
inline double TimeProgram(const std::vector<std::string>& argv) {
  const ProgramRun run = RunProgram(argv);
  if (run.status != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), run.status);
    std::exit(1);
  }
  return run.seconds;
}

inline double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace bench
