// The recursive lock: re-entrant on its holder's thread, exclusive across
// threads, and a waiting thread gets in once it is left. Natively this is
// the engine's own lock; on Windows the critical section it stands for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "os/os.h"

namespace {

using os::Lock;

// Threads that each add to a plain counter many times, taking the lock
// twice (the inner one re-entrant): a lost increment means two threads were
// inside at once, a hang that a leave did not wake a waiter.
TEST(LockTest, ReentrantOnItsThreadAndExclusiveAcrossThreads) {
  Lock lock;
  constexpr int kThreads = 4;
  constexpr int kRounds = 50000;
  long counter = 0;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        lock.Enter();
        lock.Enter();
        if (inside.fetch_add(1) != 0) overlapped = true;
        counter = counter + 1;
        inside.fetch_sub(1);
        lock.Leave();
        // Still held after the inner leave: nobody else may be inside.
        if (inside.load() != 0) overlapped = true;
        lock.Leave();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

TEST(LockTest, AThreadWaitingForTheLockGetsItWhenTheHolderLeaves) {
  Lock lock;
  lock.Enter();
  std::atomic<bool> trying{false};
  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    trying = true;
    lock.Enter();
    entered = true;
    lock.Leave();
  });
  while (!trying.load()) std::this_thread::yield();
  // Long enough for the waiter to have gone to sleep on the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered.load());
  lock.Leave();
  waiter.join();
  EXPECT_TRUE(entered.load());
}

}  // namespace
