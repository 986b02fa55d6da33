#include "platform/cut_on_exit.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

// A few places, read by a signal handler without a lock: a program writes
// one such file at a time.
constexpr int Places = 4;
std::atomic<int> g_files[Places] = {-1, -1, -1, -1};

}  // namespace

bool CutOnExit(int fd) {
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(CutFilesNow); });
  for (std::atomic<int>& place : g_files) {
    int free = -1;
    if (place.compare_exchange_strong(free, fd)) return true;
  }
  return false;
}

void NoCutOnExit(int fd) {
  for (std::atomic<int>& place : g_files) {
    int held = fd;
    place.compare_exchange_strong(held, -1);
  }
}

void CutFilesNow() {
  for (std::atomic<int>& place : g_files) {
    const int fd = place.load();
    if (fd < 0) continue;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && ::ftruncate(fd, at) != 0) {
      // Nothing more can be done while the program ends.
    }
  }
}

}  // namespace platform
