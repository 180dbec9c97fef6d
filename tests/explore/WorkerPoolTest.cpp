#include "explore/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace twk {
namespace {

TEST(WorkerPoolTest, KeepsThreadsForLaterWorkAndAddsOnesWhenAllAreBusy) {
  TWorkerPool Pool;
  std::thread::id First, Second;
  Pool.Run([&] { First = std::this_thread::get_id(); }).wait();
  // The thread of the finished work waits for the next: no new one.
  // (A thread is back waiting a moment after its work's future is ready.)
  auto AwaitIdle = [&Pool] {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Pool.IdleCount() == 0 && std::chrono::steady_clock::now() < Deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  AwaitIdle();
  Pool.Run([&] { Second = std::this_thread::get_id(); }).wait();
  EXPECT_EQ(Pool.ThreadCount(), 1u);
  EXPECT_EQ(First, Second);
  AwaitIdle();

  // Work that waits for other work gets a thread of its own, or it would never end.
  std::atomic<int> Arrived{0};
  std::set<std::thread::id> Seen;
  std::mutex SeenLock;
  std::vector<std::future<void>> Done;
  for (int I = 0; I < 4; ++I)
    Done.push_back(Pool.Run([&] {
      {
        std::lock_guard<std::mutex> Guard(SeenLock);
        Seen.insert(std::this_thread::get_id());
      }
      ++Arrived;
      while (Arrived < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
  for (std::future<void>& D : Done) D.wait();
  EXPECT_EQ(Seen.size(), 4u);
  EXPECT_EQ(Pool.ThreadCount(), 4u);
}

TEST(WorkerPoolTest, AnExceptionReachesTheFutureAndTheThreadServesOn) {
  TWorkerPool Pool;
  std::future<void> Failed = Pool.Run([] { throw std::runtime_error("broken"); });
  EXPECT_THROW(Failed.get(), std::runtime_error);
  bool Ran = false;
  Pool.Run([&] { Ran = true; }).wait();
  EXPECT_TRUE(Ran);
}

TEST(WorkerPoolTest, DestroyingWaitsForWorkGiven) {
  std::atomic<int> Ended{0};
  {
    TWorkerPool Pool;
    for (int I = 0; I < 3; ++I)
      Pool.Run([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ++Ended;
      });
  }
  EXPECT_EQ(Ended, 3);
}

}  // namespace
}  // namespace twk
