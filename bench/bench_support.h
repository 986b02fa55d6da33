// What every benchmark program needs: a steady clock, seconds, file sizes,
// the peak memory of the process, and a scratch directory to work in.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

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

}  // namespace bench
