// Work done in pieces on a few threads and handed back in order.
//
// Pieces 0 to n - 1 are each made into a result by `work` on one of the
// threads; the caller takes the results one by one in piece order. At most
// `ahead` pieces are being worked on or waiting to be taken at a time, so
// memory is bounded whatever n is. With no threads (none asked for, or none
// to be had), each piece is worked on in the caller's thread when it asks
// for it. A result taken can be given
// back to be used again for a later piece, so that its memory is neither
// given back to the system nor asked for anew.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace catalogue {

template <class Result>
class InOrder {
 public:
  // Makes the result of piece `piece`, in `reuse` when that is not null.
  using Work = std::function<std::unique_ptr<Result>(std::size_t piece, std::unique_ptr<Result> reuse)>;

  InOrder(std::size_t pieces, int threads, std::size_t ahead, Work work)
      : work_(std::move(work)), pieces_(pieces), window_(std::max<std::size_t>(ahead, 1)) {
    wakeRoom_ = std::max<std::size_t>(1, window_ / 4);
    results_.resize(window_);
    // With fewer threads to be had than asked for, those made do the work
    // (with none, the caller's thread does it).
    try {
      for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work_(); });
    } catch (const std::system_error&) {
    }
  }
  ~InOrder() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    room_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }
  InOrder(const InOrder&) = delete;
  InOrder& operator=(const InOrder&) = delete;

  // The result of the next piece in order once it is made; nullptr after
  // the last. `done`, the result taken before (when not null), is kept to
  // be used again.
  std::unique_ptr<Result> Next(std::unique_ptr<Result> done = {}) {
    if (taken_ >= pieces_) return nullptr;
    if (workers_.empty()) return work_(taken_++, std::move(done));
    std::unique_ptr<Result> result;
    bool wake = false;
    {
      std::unique_lock lock(mutex_);
      if (done) spare_.push_back(std::move(done));
      made_.wait(lock, [&] { return results_.front() != nullptr; });
      result = std::move(results_.front());
      results_.pop_front();
      results_.emplace_back();
      ++taken_;
      // A thread that waits for room is woken once there is room for a few
      // pieces, which it then works on one after another: waking a thread
      // costs the caller more than taking a piece, and when the caller is
      // what holds the work back the threads would otherwise be woken for
      // every piece. Every piece handed out so far is being worked on by a
      // thread that does not wait, so the caller never waits for a piece no
      // thread will take.
      wake = taken_ + window_ - next_ >= wakeRoom_;
    }
    if (wake) room_.notify_one();
    return result;
  }

 private:
  void Work_() {
    for (;;) {
      std::size_t piece;
      std::unique_ptr<Result> result;
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return stop_ || (next_ < pieces_ && next_ < taken_ + window_); });
        if (stop_ || next_ >= pieces_) return;
        piece = next_++;
        if (!spare_.empty()) {
          result = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      result = work_(piece, std::move(result));
      {
        std::lock_guard lock(mutex_);
        results_[piece - taken_] = std::move(result);
      }
      made_.notify_one();  // only the caller waits for a piece
    }
  }

  Work work_;
  std::size_t pieces_;
  std::size_t window_;
  std::size_t wakeRoom_ = 1;  // the room for pieces that wakes a waiting thread
  std::mutex mutex_;
  // Waited on by the caller for the next piece, and by the threads for room
  // in the window: apart, so that taking a piece wakes one thread, not every
  // one of them.
  std::condition_variable made_, room_;
  std::deque<std::unique_ptr<Result>> results_;  // pieces taken_ .. taken_ + window_ - 1
  std::vector<std::unique_ptr<Result>> spare_;   // taken, to be used again
  std::size_t next_ = 0;
  std::size_t taken_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace catalogue
