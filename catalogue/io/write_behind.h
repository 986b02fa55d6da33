// Starting the write-out of a file as it is written.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace catalogue {

// Starts the write-out of the bytes of a file as they are written, on a
// thread of its own: the writer goes on copying while the disk is fed, and
// the sync that makes the file durable finds little left to write. (Started
// on the writer's own thread, the write-out's work in the file system slows
// the copy: see bench_catalogue's deletion.) Without a thread to be had, the
// writer starts it itself.
class WriteBehind {
 public:
  explicit WriteBehind(int fd);
  // Stops the thread; what is not yet started, the sync writes.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // The bytes before `end` are written.
  void WrittenTo(std::int64_t end);

 private:
  void Run();

  int fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::int64_t written_ = 0, started_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace catalogue
