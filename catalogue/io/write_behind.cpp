/*
 * Turns the latest end offset the writer reports into back-to-back ranges for StartWriteback, on a
 * worker thread or, without one, inside WrittenTo.
 */
#include "catalogue/io/write_behind.h"

#include <system_error>

#include "catalogue/io/file_layer.h"

namespace catalogue {

WriteBehind::WriteBehind(int fd) : fd_(fd) {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // Started inline.
  }
}

WriteBehind::~WriteBehind() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  // Run may still be using the descriptor until this returns, so the owner must close it only
  // afterwards.
  if (thread_.joinable()) thread_.join();
}

void WriteBehind::WrittenTo(std::int64_t end) {
  if (!thread_.joinable()) {
    file_layer::StartWriteback(fd_, started_, end - started_);
    started_ = end;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    written_ = end;
  }
  wake_.notify_one();
}

void WriteBehind::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || written_ > started_; });
    if (stop_) return;  // what is left, the sync writes
    // Ends reported during a call merge: with started_ at 4 and written_ moved to 6, then 9, the
    // next range is 4 to 9.
    const std::int64_t from = started_, to = written_;
    started_ = to;
    // Released for the call, so that WrittenTo never waits for the file system.
    lock.unlock();
    file_layer::StartWriteback(fd_, from, to - from);
    lock.lock();
  }
}

}  // namespace catalogue
