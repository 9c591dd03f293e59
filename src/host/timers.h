// The host's timer service: timers fire their callback with their user
// value at their frequency, on the service's own thread, while started.
// Every tick runs inside the host library's API lock, so a thread that holds
// that lock knows no tick is under way; the service's thread never blocks on
// that lock either (it tries it), so a thread inside it may stop the last
// timer and wait for the service's thread to end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "provider/host_entry_points.h"

namespace host {

class TimerService {
 public:
  explicit TimerService(std::recursive_mutex& apiLock) : apiLock_(apiLock) {}
  ~TimerService();
  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;

  // 0 when the callback is null.
  provider::HostTimer Register(provider::TimerCallback callback);
  void SetUser(provider::HostTimer timer, HostWord user);
  void SetFrequency(provider::HostTimer timer, std::uint32_t hertz);
  void Start(provider::HostTimer timer);
  void Stop(provider::HostTimer timer);
  void Release(provider::HostTimer timer);
  // Fires every started timer once on the calling thread.
  void Tick();
  // Manual: timers fire only through Tick, never on the service's thread
  // (an offline renderer ticks them by rendered time).
  void SetManual(bool manual);
  std::int32_t Count();
  // Stops and releases every timer and ends the thread.
  void Reset();

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    bool inUse = false;
    bool started = false;
    provider::TimerCallback callback = nullptr;
    HostWord user = 0;
    std::uint32_t hertz = kDefaultHertz;
    Clock::time_point due{};
  };
  // A timer that is never given a frequency fires 100 times a second.
  static constexpr std::uint32_t kDefaultHertz = 100;

  Timer* Find(provider::HostTimer timer);
  bool AnyStarted() const;
  void EnsureThread(std::unique_lock<std::mutex>& lock);
  void StopThreadIfIdle(std::unique_lock<std::mutex>& lock);
  // Tells the thread to end and, unless called on it, waits until it has.
  void QuitThread(std::unique_lock<std::mutex>& lock);
  void JoinThread(std::unique_lock<std::mutex>& lock);
  void Run();

  // Takes the API lock for the tick of timer `index` unless the thread is
  // told to quit or the timer stops meanwhile. Called and returns with
  // `lock` held; true when the API lock is held and the tick is still due.
  bool EnterApiLockForTick(std::unique_lock<std::mutex>& lock, std::size_t index,
                           provider::TimerCallback callback);

  std::recursive_mutex& apiLock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Timer> timers_;
  std::thread thread_;
  bool quit_ = false;
  bool manual_ = false;
};

}  // namespace host
