/*
 * Checks a timer service that calls registered callbacks, either from its own thread or through a
 * direct call to Tick. The callbacks only store into atomics at file scope, which the tests
 * compare before and after a stop. The service is built on a lock owned by the fixture, so a test
 * can hold that lock and watch the ticks wait.
 */
#include "host/timers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace {

std::atomic<int> firedA{0};
std::atomic<HostWord> userA{0};
std::atomic<int> firedB{0};

void HOSTCALL CallbackA(HostWord user) {
  userA = user;
  ++firedA;
}
void HOSTCALL CallbackB(HostWord) { ++firedB; }

class TimerServiceTest : public ::testing::Test {
 protected:
  // The counters outlive each test, so they are cleared here.
  void SetUp() override {
    firedA = 0;
    firedB = 0;
    userA = 0;
  }
  // Declared before timers, which is built from it: members are constructed in this order and
  // destroyed in reverse.
  std::recursive_mutex apiLock;
  host::TimerService timers{apiLock};
};

TEST_F(TimerServiceTest, TickFiresOnlyStartedTimersWithTheirUserValue) {
  const provider::HostTimer a = timers.Register(&CallbackA);
  const provider::HostTimer b = timers.Register(&CallbackB);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, a);
  EXPECT_EQ(timers.Register(nullptr), 0);
  timers.SetUser(a, 0x77);
  timers.SetFrequency(a, 0);  // a frequency of 0 is never fired by the thread
  timers.Start(a);
  timers.Tick();
  EXPECT_EQ(firedA, 1);
  EXPECT_EQ(userA, 0x77u);
  EXPECT_EQ(firedB, 0);
  timers.Stop(a);
  timers.Tick();
  EXPECT_EQ(firedA, 1);
  timers.Release(a);
  timers.Start(a);  // released: ignored
  timers.Tick();
  EXPECT_EQ(firedA, 1);
  // Releasing a leaves only b; the refused null callback was not counted.
  EXPECT_EQ(timers.Count(), 1);
}

TEST_F(TimerServiceTest, ThreadFiresStartedTimersAtTheirFrequency) {
  const provider::HostTimer a = timers.Register(&CallbackA);
  timers.SetUser(a, 5);
  timers.SetFrequency(a, 200);
  timers.Start(a);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (firedA < 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  timers.Stop(a);
  EXPECT_GE(firedA, 5);
  EXPECT_EQ(userA, 5u);
  // Read after Stop has returned, so a tick still under way then would show up as a change.
  const int afterStop = firedA;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(firedA, afterStop);
}

std::atomic<int> ticksInsideTheLock{0};
void HOSTCALL CountTick(HostWord) { ++ticksInsideTheLock; }

// Every tick runs inside the host's API lock, and a thread inside that lock
// stops the last timer (which ends the service's thread) without waiting
// for a tick that waits for the lock.
TEST_F(TimerServiceTest, TicksRunInsideTheApiLockAndAStopInsideItNeverHangs) {
  ticksInsideTheLock = 0;
  const provider::HostTimer a = timers.Register(&CountTick);
  timers.SetFrequency(a, 1000);
  timers.Start(a);
  while (ticksInsideTheLock < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (int round = 0; round < 20; ++round) {
    apiLock.lock();
    // Read once the lock is held: a tick that was running has finished and the next must wait.
    const int before = ticksInsideTheLock;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    EXPECT_EQ(ticksInsideTheLock, before) << "no tick while another thread holds the lock";
    // This thread queues for the lock while the main one holds it, so after the unlock it may
    // compete with a waiting tick.
    auto stopped = std::async(std::launch::async, [&] {
      std::lock_guard inside(apiLock);
      timers.Stop(a);
    });
    apiLock.unlock();
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const int afterStop = ticksInsideTheLock;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ticksInsideTheLock, afterStop);
    timers.Start(a);
    // Waits for a fresh tick, so the next round again stops a timer that is really firing.
    while (ticksInsideTheLock == afterStop)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  timers.Stop(a);
}

// The count of 0 shows that setting or starting an unknown handle does not create a timer.
TEST_F(TimerServiceTest, GarbageHandlesAreIgnored) {
  for (provider::HostTimer bad : {0, -1, 99}) {
    timers.SetUser(bad, 1);
    timers.SetFrequency(bad, 10);
    timers.Start(bad);
    timers.Stop(bad);
    timers.Release(bad);
  }
  timers.Tick();
  EXPECT_EQ(timers.Count(), 0);
}

}  // namespace
