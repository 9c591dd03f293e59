// Host threads drive samples at once while FAudio's engine thread ends their
// buffers and a timer thread moves positions: a bounded run meant for the
// ThreadSanitizer build. Every sample played to its end must tell the host.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "audio/faudio/render_tap.h"
#include "engine/records.h"
#include "provider/entries.h"
#include "provider/host_entry_points.h"

namespace {

using namespace std::chrono_literals;

// The host's timer service: a thread fires every started timer about once a
// millisecond. Stopping a timer waits for a tick in progress, so no tick
// follows the stop.
class TimerService {
 public:
  // Each hook is a static function and finds its instance through service, so that pointer is set
  // before the table is filled. The thread starts last.
  void Install() {
    service = this;
    provider::HostEntryPoints& host = provider::hostEntryPoints;
    host.AIL_register_timer = &Register;
    host.AIL_set_timer_user = &SetUser;
    host.AIL_set_timer_frequency = &SetFrequency;
    host.AIL_start_timer = &Start;
    host.AIL_stop_timer = &Stop;
    host.AIL_release_timer_handle = &Release;
    thread = std::thread([this] { Run(); });
  }
  // The join comes before service is cleared, so the thread has ended by then. It may take one
  // more pass and a 1 ms sleep to see quit.
  void Uninstall() {
    quit = true;
    thread.join();
    provider::hostEntryPoints = provider::HostEntryPoints{};
    service = nullptr;
  }
  // Counts callbacks, not passes: two running timers add 2 in one pass.
  int Ticks() const { return ticks; }
  // Counts a timer from Register to Release, running or not.
  std::size_t Registered() {
    std::lock_guard guard(lock);
    return timers.size();
  }

 private:
  // A new timer is stopped and has user value 0; Run skips it until Start.
  struct Timer {
    provider::TimerCallback callback;
    HostWord user = 0;
    bool running = false;
  };

  // Callbacks run with the lock held, and that is what makes Stop wait for a tick in progress. The
  // mutex is not recursive, so a callback must not call these hooks, and a caller of a hook must
  // not hold a lock that the callback needs.
  void Run() {
    while (!quit) {
      {
        std::lock_guard guard(lock);
        for (auto& [handle, timer] : timers) {
          if (timer.running) {
            timer.callback(timer.user);
            ++ticks;
          }
        }
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  // Handles count up from 1 and are not reused after a release, so 0 never names a timer.
  static engine::HostTimer HOSTCALL Register(provider::TimerCallback callback) {
    std::lock_guard guard(service->lock);
    const engine::HostTimer handle = ++service->lastHandle;
    service->timers[handle] = Timer{callback};
    return handle;
  }
  static void HOSTCALL SetUser(engine::HostTimer handle, HostWord user) {
    std::lock_guard guard(service->lock);
    // at() throws for an unknown handle, where operator[] would quietly add a timer without a
    // callback.
    service->timers.at(handle).user = user;
  }
  // The rate is ignored: Run fires each running timer once per pass.
  static void HOSTCALL SetFrequency(engine::HostTimer, std::uint32_t) {}
  static void HOSTCALL Start(engine::HostTimer handle) {
    std::lock_guard guard(service->lock);
    service->timers.at(handle).running = true;
  }
  static void HOSTCALL Stop(engine::HostTimer handle) {
    std::lock_guard guard(service->lock);
    service->timers.at(handle).running = false;
  }
  static void HOSTCALL Release(engine::HostTimer handle) {
    std::lock_guard guard(service->lock);
    service->timers.erase(handle);
  }

  // The hooks get no instance argument, so one service at a time can be installed.
  static TimerService* service;
  std::mutex lock;
  std::map<engine::HostTimer, Timer> timers;
  engine::HostTimer lastHandle = 0;
  std::atomic<bool> quit{false};
  std::atomic<int> ticks{0};
  std::thread thread;
};
TimerService* TimerService::service = nullptr;

constexpr int kHostThreads = 4;
constexpr int kSlotsPerThread = 4;
constexpr int kIterations = 250;

// One end-of-sample counter per slot; the value handed to the host's
// callback is the counter's index.
std::atomic<int> endCounts[kHostThreads * kSlotsPerThread];
// Thread 2's slot 3 has the value 2 * 4 + 3 = 11. The count is atomic because the engine's worker
// raises it while a host thread polls it.
void HOSTCALL CountEnd(HostWord value) { ++endCounts[value]; }

TEST(EngineStress, SamplesDrivenFromManyThreadsAllReportTheirEnd) {
  audio::faudio::UseOfflineDevice();
  TimerService timerService;
  timerService.Install();
  engine::SetAudioPlatform(nullptr);
  ASSERT_EQ(M3D_activate(1), 0);

  // Short sounds: each plays out within a mixing quantum or two. The first is
  // shared by every thread, which exercises the same-data limit.
  std::vector<std::int16_t> shared(64, 2000);
  // One buffer per host thread, used by that thread's four slots. The byte lengths passed on are
  // twice the element counts: 600 here, 128 for the shared sound.
  std::vector<std::vector<std::int16_t>> own(kHostThreads, std::vector<std::int16_t>(300, 1000));

  std::atomic<bool> stopListener{false};
  std::thread listenerMover([&] {
    const HostWord listener = M3D_3D_open_listener();
    float x = 0;
    while (!stopListener) {
      M3D_set_3D_position(listener, x, 0, 0);
      M3D_set_3D_velocity_vector(listener, 0.001f, 0, 0);
      M3D_3D_auto_update_position(listener, 1);
      x += 0.1f;
      std::this_thread::sleep_for(200us);
    }
    // Left on: teardown stops it.
    M3D_3D_auto_update_position(listener, 1);
  });

  // A failed allocation counts as a lost end too, so one check after the joins covers both.
  std::atomic<int> lostEnds{0};
  std::atomic<int> confirmedEnds{0};
  std::vector<std::thread> hosts;
  for (int t = 0; t < kHostThreads; ++t) {
    hosts.emplace_back([&, t] {
      // A fixed seed per thread repeats the same choices in each run; only the interleaving of the
      // threads changes.
      std::mt19937 random(static_cast<unsigned>(t + 1));
      std::vector<HostWord> slots;
      for (int i = 0; i < kSlotsPerThread; ++i) {
        const HostWord slot = M3D_allocate_3D_sample_handle();
        if (slot == 0) {
          ++lostEnds;
          return;
        }
        M3D_set_3D_EOS(static_cast<HostWord>(t * kSlotsPerThread + i), slot, &CountEnd);
        M3D_set_3D_sample_loop_count(slot, 1);
        M3D_set_3D_sample_volume(slot, HostVolume(1));
        slots.push_back(slot);
      }
      // The record is local to the thread but its data pointer is the same in all of them. Both
      // records outlive the slots, which are released before the lambda returns.
      const engine::HostSoundRecord sharedSound{
          1, shared.data(), static_cast<std::uint32_t>(shared.size() * 2), 22050, 0, 1};
      const engine::HostSoundRecord ownSound{
          1, own[t].data(), static_cast<std::uint32_t>(own[t].size() * 2), 22050, 0, 1};
      for (int n = 0; n < kIterations; ++n) {
        const int index = static_cast<int>(random() % kSlotsPerThread);
        const HostWord slot = slots[index];
        // Start has two of the twelve cases, so it is drawn about twice as often as the others.
        switch (random() % 12) {
          case 0:
            M3D_set_3D_sample_data(slot, random() % 2 ? &sharedSound : &ownSound);
            break;
          case 1:
          case 2:
            M3D_start_3D_sample(slot);
            break;
          case 3:
            M3D_stop_3D_sample(slot);
            break;
          case 4:
            M3D_resume_3D_sample(slot);
            break;
          case 5:
            M3D_end_3D_sample(slot);
            break;
          case 6:
            M3D_set_3D_position(slot, static_cast<float>(n % 7), 0, 1);
            break;
          case 7:
            M3D_set_3D_velocity_vector(slot, 0.01f, 0, 0);
            break;
          case 8:
            M3D_3D_auto_update_position(slot, static_cast<std::int32_t>(random() % 2));
            break;
          case 9:
            M3D_3D_update_position(slot, 5.0f);
            break;
          case 10:
            M3D_3D_sample_status(slot);
            M3D_active_3D_sample_count();
            break;
          case 11: {
            // Played to its end, the sample must report it.
            if (M3D_set_3D_sample_data(slot, &ownSound) != 1) break;
            // Read before the start, because a short sample may report its end before the next
            // statement runs.
            const int before = endCounts[t * kSlotsPerThread + index];
            M3D_start_3D_sample(slot);
            // The status changes in the platform's report, the host hears of
            // it from the engine's worker just after.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            // The wait needs both signs, as the status may change before the count does. The
            // deadline turns a missing callback into a lost end instead of an endless loop.
            while ((M3D_3D_sample_status(slot) != engine::kSlotDone ||
                    endCounts[t * kSlotsPerThread + index] == before) &&
                   std::chrono::steady_clock::now() < deadline) {
              std::this_thread::sleep_for(100us);
            }
            // Checked again because the loop also ends at the deadline. No other host thread
            // drives this slot, so nothing restarts it in between.
            if (M3D_3D_sample_status(slot) == engine::kSlotDone &&
                endCounts[t * kSlotsPerThread + index] > before) {
              ++confirmedEnds;
            } else {
              ++lostEnds;
            }
            break;
          }
        }
      }
      for (HostWord slot : slots) M3D_release_3D_sample_handle(slot);
    });
  }
  // The hosts are joined first, so the listener keeps moving for as long as they run.
  for (std::thread& host : hosts) host.join();
  stopListener = true;
  listenerMover.join();

  EXPECT_EQ(lostEnds, 0);
  // Without this the test would pass even if case 11 never got its sound accepted.
  EXPECT_GT(confirmedEnds, 0);
  EXPECT_GT(timerService.Ticks(), 0);
  EXPECT_EQ(M3D_active_3D_sample_count(), 0);
  // Read before the deactivation, while the listener's update still holds a timer.
  const std::size_t running = timerService.Registered();
  EXPECT_GE(running, 1u) << "the listener's automatic update is on";
  EXPECT_EQ(M3D_activate(0), 0);
  EXPECT_EQ(timerService.Registered(), 0u)
      << "every timer stopped and released, the listener's too (" << running << " before)";
  // Must follow M3D_activate(0), whose teardown still calls the stop and release hooks through
  // service.
  timerService.Uninstall();
}

}  // namespace
