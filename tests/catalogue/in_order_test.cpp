#include "catalogue/io/in_order.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using catalogue::InOrder;

struct Piece {
  std::size_t number = 0;
  std::thread::id by;
};

// Takes every piece and returns their numbers in the order taken.
std::vector<std::size_t> TakeAll(InOrder<Piece>& order) {
  std::vector<std::size_t> taken;
  std::unique_ptr<Piece> piece;
  while ((piece = order.Next(std::move(piece)))) taken.push_back(piece->number);
  return taken;
}

std::vector<std::size_t> ZeroTo(std::size_t n) {
  std::vector<std::size_t> numbers(n);
  for (std::size_t i = 0; i < n; ++i) numbers[i] = i;
  return numbers;
}

TEST(InOrder, HandsThePiecesBackInOrderWithNoMoreAheadThanAllowed) {
  constexpr std::size_t Pieces = 60, Ahead = 3;
  std::atomic<std::size_t> begun{0}, taken{0}, mostAhead{0};
  InOrder<Piece> order(Pieces, 4, Ahead, [&](std::size_t n, std::unique_ptr<Piece> reuse) {
    const std::size_t ahead = ++begun - taken.load();
    for (std::size_t seen = mostAhead.load(); ahead > seen && !mostAhead.compare_exchange_weak(seen, ahead);) {
    }
    // Later pieces done sooner than earlier ones.
    std::this_thread::sleep_for(std::chrono::microseconds((Pieces - n) % 7 * 200));
    if (!reuse) reuse = std::make_unique<Piece>();
    reuse->number = n;
    return reuse;
  });
  std::vector<std::size_t> seen;
  std::unique_ptr<Piece> piece;
  while ((piece = order.Next(std::move(piece)))) {
    seen.push_back(piece->number);
    ++taken;
  }
  EXPECT_EQ(seen, ZeroTo(Pieces));
  // The one piece the caller takes next may be begun while `Ahead` wait.
  EXPECT_LE(mostAhead.load(), Ahead + 1);
}

TEST(InOrder, WithoutThreadsToBeHadTheCallerDoesEveryPiece) {
  // In a child whose address space leaves no room for a thread's stack.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (2 << 20);
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    // A stack freed by an earlier test of this process may be used again.
    try {
      std::thread([] {}).join();
      _exit(3);
    } catch (const std::system_error&) {
    }
    const std::thread::id caller = std::this_thread::get_id();
    bool allByCaller = true;
    InOrder<Piece> order(20, 4, 6, [&](std::size_t n, std::unique_ptr<Piece> reuse) {
      if (!reuse) reuse = std::make_unique<Piece>();
      reuse->number = n;
      allByCaller = allByCaller && std::this_thread::get_id() == caller;
      return reuse;
    });
    _exit(TakeAll(order) == ZeroTo(20) && allByCaller ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "a thread could still be made";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
