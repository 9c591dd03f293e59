// Every kind of thread at once, through the registered entries and inside the
// host library's lock, as a real host makes every call: host threads
// driving their own samples, a thread moving the listener, the host's timers
// ticking, and end-of-sample callbacks that end, restart, rebind and release
// their sample or switch its automatic update off, from the platform's own
// thread. Midway the engine is taken down and activated again while all of
// it goes on. Natively on FAudio (also under ThreadSanitizer) the voices are
// counted; under Wine the real DLL runs on Wine's XAudio2.
//
// It passes when nothing hangs (a watchdog ends the run), every sample
// played undisturbed reports its end exactly once, no more ends are reported
// than samples were started, and every voice made is destroyed once, never
// on the engine thread and never called after.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "host/client.h"
#include "host_calls.h"
#include "provider/entries.h"
#include "provider/host_volume.h"
#include "stress_counts.h"

namespace {

using namespace std::chrono_literals;

using provider_test::kFlavour;
constexpr int kHostThreads = 4;
constexpr int kSamplesPerThread = 3;
constexpr int kRecords = kHostThreads * kSamplesPerThread;
constexpr int kIterations = 600;
constexpr std::uint32_t kRate = 22050;
constexpr auto kWatchdog = 120s;

using HostSound = engine::HostSoundRecord;

using provider_test::Call;
using provider_test::Entry;

using EndCallback = void(HOSTCALL*)(HostWord value);

// 20 ms of sound, shared by every sample.
std::vector<std::int16_t> shortData(kRate / 50, 3000);
const HostSound shortSound{1,
                           shortData.data(),
                           static_cast<std::uint32_t>(shortData.size() * sizeof(std::int16_t)),
                           kRate,
                           0,
                           1};

// One sample a host thread drives; the value its callback gets is its index.
struct Record {
  std::atomic<HostWord> handle{0};
};
Record records[kRecords];
std::atomic<int> starts{0};
std::atomic<int> ends{0};
std::atomic<unsigned> callbackTurn{0};

void Start(HostWord sample) {
  ++starts;
  Call("M3D_start_3D_sample", sample);
}

// What a game does from its end-of-sample callback, in turn.
void HOSTCALL ActOnEnd(HostWord value) {
  ++ends;
  Record& record = records[value % kRecords];
  const HostWord sample = record.handle;
  if (sample == 0) return;
  switch (callbackTurn++ % 8) {
    case 0:
      Call("M3D_end_3D_sample", sample);
      break;
    case 1:
      Start(sample);
      break;
    case 2:
      Call<std::int32_t>("M3D_set_3D_sample_data", sample, &shortSound);
      break;
    case 3:
      record.handle = 0;
      Call("M3D_release_3D_sample_handle", sample);
      break;
    case 4:
      Call("M3D_3D_auto_update_position", sample, std::int32_t{0});
      break;
    case 5:
      Call("M3D_set_3D_sample_data", sample, &shortSound);
      Start(sample);
      break;
    default:
      Call<std::uint32_t>("M3D_3D_sample_status", sample);
      break;
  }
}

// Each thread's probe lives in a slot of its own, allocated while no thread
// holds a handle: a handle copied before another thread released its slot
// may name any slot handed out later, never a probe. After the teardown
// the threads let go of every handle and wait until the probes are there.
// A probe that overlaps the teardown proves nothing either way.
std::atomic<int> teardowns{0};
std::atomic<bool> holdThreads{false};
std::atomic<int> threadsHeld{0};  // or done with all their work
std::atomic<int> progress{0};
HostWord probeSlots[kHostThreads];

// The probes' callbacks only count.
std::atomic<int> probeEnds[kHostThreads];
void HOSTCALL CountProbeEnd(HostWord value) {
  ++ends;
  ++probeEnds[value];
}

// A handle of the live table for the record, allocated afresh when the
// record has none or its slot went with a teardown.
HostWord Ensure(Record& record, int index) {
  HostWord sample = record.handle;
  if (sample != 0 && Call<std::uint32_t>("M3D_3D_sample_status", sample) != 0) return sample;
  sample = Call<HostWord>("M3D_allocate_3D_sample_handle");
  if (sample == 0) return 0;
  host::SetEndOfSample(Entry("M3D_set_3D_EOS"), sample, static_cast<HostWord>(index), &ActOnEnd);
  Call("M3D_set_3D_sample_loop_count", sample, std::int32_t{1});
  record.handle = sample;
  return sample;
}

void AllocateProbes() {
  for (int t = 0; t < kHostThreads; ++t) {
    const HostWord probe = Call<HostWord>("M3D_allocate_3D_sample_handle");
    probeSlots[t] = probe;
    host::SetEndOfSample(Entry("M3D_set_3D_EOS"), probe, static_cast<HostWord>(t), &CountProbeEnd);
    Call("M3D_set_3D_sample_loop_count", probe, std::int32_t{1});
  }
}

// Plays the thread's probe to its end, undisturbed: exactly one report.
// Returns 1 when it did, 0 when it did not, -1 when a teardown came between.
int ProbePlaysToItsEnd(int thread, HostWord probe) {
  const int teardownsBefore = teardowns;
  if (teardownsBefore % 2 != 0) return -1;
  if (Call<std::int32_t>("M3D_set_3D_sample_data", probe, &shortSound) != 1) return -1;
  const int before = probeEnds[thread];
  ++starts;
  Call("M3D_start_3D_sample", probe);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (probeEnds[thread] == before && teardowns == teardownsBefore &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200us);
  }
  std::this_thread::sleep_for(30ms);
  const bool once =
      probeEnds[thread] == before + 1 && Call<std::uint32_t>("M3D_3D_sample_status", probe) == 2;
  if (teardowns != teardownsBefore) return -1;
  return once ? 1 : 0;
}

void DriveSamples(int thread, std::atomic<int>& failedProbes, std::atomic<int>& probes) {
  std::mt19937 random(static_cast<unsigned>(1000 + thread));
  for (int n = 0; n < kIterations; ++n, ++progress) {
    if (holdThreads) {
      for (int i = 0; i < kSamplesPerThread; ++i)
        records[thread * kSamplesPerThread + i].handle = 0;
      ++threadsHeld;
      while (holdThreads) std::this_thread::sleep_for(100us);
    }
    const HostWord probe = probeSlots[thread];
    const int index = thread * kSamplesPerThread + static_cast<int>(random() % kSamplesPerThread);
    Record& record = records[index];
    const HostWord sample = Ensure(record, index);
    if (sample == 0) continue;
    const float f = static_cast<float>(random() % 100) / 10.0f;
    switch (random() % 16) {
      case 0:
      case 1:
        Call<std::int32_t>("M3D_set_3D_sample_data", sample, &shortSound);
        break;
      case 2:
      case 3:
        Start(sample);
        break;
      case 4:
        Call("M3D_stop_3D_sample", sample);
        break;
      case 5:
        Call("M3D_resume_3D_sample", sample);
        break;
      case 6:
        Call("M3D_end_3D_sample", sample);
        break;
      case 7:
        record.handle = 0;
        Call("M3D_release_3D_sample_handle", sample);
        break;
      case 8:
        Call("M3D_set_3D_position", sample, f, 0.0f, 1.0f);
        Call("M3D_set_3D_velocity_vector", sample, 0.01f, 0.0f, f / 100.0f);
        break;
      case 9:
        Call("M3D_3D_auto_update_position", sample, static_cast<std::int32_t>(random() % 2));
        break;
      case 10:
        Call("M3D_set_3D_sample_volume", sample, HostVolume(1));
        Call("M3D_set_3D_sample_playback_rate", sample, static_cast<std::int32_t>(11025 + n));
        break;
      case 11:
        Call("M3D_set_3D_sample_cone", sample, 90.0f, 180.0f, std::int32_t{64});
        Call("M3D_set_3D_sample_distances", sample, 100.0f, 1.0f + f);
        break;
      case 12:
        Call("M3D_set_3D_sample_occlusion", sample, f / 10.0f);
        Call("M3D_set_3D_sample_obstruction", sample, f / 20.0f);
        Call("M3D_set_3D_sample_effects_level", sample, f / 10.0f);
        break;
      case 13:
        Call<std::uint32_t>("M3D_3D_sample_status", sample);
        Call<std::int32_t>("M3D_active_3D_sample_count");
        break;
      case 14: {
        const int result = ProbePlaysToItsEnd(thread, probe);
        if (result >= 0) ++probes;
        if (result == 0) ++failedProbes;
      } break;
      default:
        Call("M3D_3D_update_position", sample, 5.0f);
        break;
    }
  }
  for (int i = 0; i < kSamplesPerThread; ++i) {
    Record& record = records[thread * kSamplesPerThread + i];
    const HostWord sample = record.handle.exchange(0);
    if (sample != 0) Call("M3D_release_3D_sample_handle", sample);
  }
  Call("M3D_release_3D_sample_handle", probeSlots[thread]);
  ++threadsHeld;
}

// Ends the process when the run hangs: a test that waits for ever tells
// nothing.
class Watchdog {
 public:
  Watchdog()
      : thread([this] {
          std::unique_lock lock(mutex);
          if (!done.wait_for(lock, kWatchdog, [this] { return finished; })) {
            std::fprintf(stderr, "the stress run hangs\n");
            std::fflush(stderr);
            std::_Exit(3);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex);
      finished = true;
    }
    done.notify_all();
    thread.join();
  }

 private:
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread thread;
};

TEST(EntryStress, EveryThreadAtOnceNeitherHangsNorLosesAVoice) {
  Watchdog watchdog;
  stresstest::InstallCounting();
  ASSERT_NE(host::LoadHostLibrary(host::Variant::kComplete), nullptr);
  ASSERT_NE(host::LoadProviderLibrary(kFlavour), nullptr);
  ASSERT_EQ(Call<std::int32_t>("M3D_startup"), 0);
  ASSERT_EQ(Call<std::int32_t>("M3D_activate", std::int32_t{1}), 0);

  std::atomic<bool> quit{false};
  std::thread listenerMover([&] {
    const HostWord listener = Call<HostWord>("M3D_3D_open_listener");
    float x = 0;
    for (int n = 0; !quit; ++n) {
      Call("M3D_set_3D_position", listener, x, 0.0f, 0.0f);
      Call("M3D_set_3D_orientation", listener, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f);
      Call("M3D_set_3D_velocity_vector", listener, 0.001f, 0.0f, 0.0f);
      Call("M3D_3D_auto_update_position", listener, static_cast<std::int32_t>(n % 2));
      x += 0.1f;
      std::this_thread::sleep_for(300us);
    }
    // Left on: teardown stops it.
    Call("M3D_3D_auto_update_position", listener, std::int32_t{1});
  });
  // Besides the timer service's own thread at the timers' 10 Hz, ticks as
  // often as a busy host would.
  std::thread ticker([&] {
    while (!quit) {
      host::HostControl()->TickTimers();
      std::this_thread::sleep_for(500us);
    }
  });

  AllocateProbes();
  std::atomic<int> failedProbes{0};
  std::atomic<int> probes{0};
  std::vector<std::thread> hosts;
  for (int t = 0; t < kHostThreads; ++t) {
    hosts.emplace_back([&, t] { DriveSamples(t, failedProbes, probes); });
  }
  // Down and up again halfway, while every thread goes on.
  while (progress < kHostThreads * kIterations / 2) std::this_thread::sleep_for(1ms);
  ++teardowns;
  EXPECT_EQ(Call<std::int32_t>("M3D_activate", std::int32_t{0}), 0);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(Call<std::int32_t>("M3D_activate", std::int32_t{1}), 0);
  // Every thread lets go of its handles; a report still on its way from a
  // voice of the new engine finds its record without a handle.
  holdThreads = true;
  while (threadsHeld < kHostThreads) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(100ms);
  AllocateProbes();
  ++teardowns;
  holdThreads = false;

  for (std::thread& h : hosts) h.join();
  quit = true;
  listenerMover.join();
  ticker.join();

  EXPECT_EQ(failedProbes, 0) << "of " << probes << " samples played undisturbed";
  EXPECT_GT(probes, 0);
  EXPECT_LE(ends, starts) << "more ends reported than samples started";
  // Handles let go of across the teardown may be left allocated; the next
  // teardown takes them all back.
  const int running = host::HostControl()->TimerCount();
  EXPECT_GE(running, 1) << "the listener's automatic update is on";
  EXPECT_EQ(Call<std::int32_t>("M3D_activate", std::int32_t{0}), 0);
  const int afterTeardown = host::HostControl()->TimerCount();
  EXPECT_EQ(afterTeardown, 0) << "every timer stopped and released, the listener's too (" << running
                              << " before)";
  ASSERT_EQ(Call<std::int32_t>("M3D_activate", std::int32_t{1}), 0);
  for (int i = 0; i < 64; ++i) EXPECT_NE(Call<HostWord>("M3D_allocate_3D_sample_handle"), 0u);
  EXPECT_EQ(Call<std::int32_t>("M3D_activate", std::int32_t{0}), 0);
  // Switched on while no engine is active, the listener's update still ends
  // with the last shut-down.
  const HostWord listener = Call<HostWord>("M3D_3D_open_listener");
  Call("M3D_3D_auto_update_position", listener, std::int32_t{1});
  EXPECT_EQ(host::HostControl()->TimerCount(), 1);
  EXPECT_EQ(Call<std::int32_t>("M3D_shutdown"), 0);
  const int afterShutdown = host::HostControl()->TimerCount();
  EXPECT_EQ(afterShutdown, 0) << "a timer left after the last shut-down";
  std::printf("host timers: %d running before teardown, %d after it, %d after the last shut-down\n",
              running, afterTeardown, afterShutdown);

  const stresstest::VoiceCounts counts = stresstest::Counts();
  if (counts.counted) {
    EXPECT_GT(counts.created, 0);
    EXPECT_EQ(counts.created, counts.destroyed);
    EXPECT_EQ(counts.alive, 0);
    EXPECT_EQ(counts.callsOnDeadVoices, 0) << counts.firstFault;
    EXPECT_EQ(counts.forbiddenOnEngineThread, 0) << counts.firstFault;
  }
  std::printf("%d samples started, %d ends, %d undisturbed probes", starts.load(), ends.load(),
              probes.load());
  if (counts.counted) {
    std::printf("; voices made %d, destroyed %d", counts.created, counts.destroyed);
  }
  std::printf("\n");
  stresstest::RemoveCounting();
}

// Start-ups and shut-downs from several host threads at once: none is lost,
// and the last shut-down, when several race to be it, takes the engine down
// once.
TEST(EntryStress, StartUpsAndShutDownsFromManyThreadsKeepOneBalance) {
  Watchdog watchdog;
  ASSERT_NE(host::LoadHostLibrary(host::Variant::kComplete), nullptr);
  ASSERT_NE(host::LoadProviderLibrary(kFlavour), nullptr);
  ASSERT_EQ(Call<std::int32_t>("M3D_startup"), 0);
  ASSERT_EQ(Call<std::int32_t>("M3D_activate", std::int32_t{1}), 0);
  std::atomic<int> wrong{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kHostThreads; ++t) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int n = 0; n < 500; ++n) {
        if (Call<std::int32_t>("M3D_startup") != 2) ++wrong;
        if (Call<std::int32_t>("M3D_shutdown") != 0) ++wrong;
      }
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  threads.clear();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(Call<std::int32_t>("M3D_activate", std::int32_t{1}), 2) << "the engine went down";

  // Four start-ups in all; four threads shut down at once.
  for (int i = 1; i < kHostThreads; ++i) EXPECT_EQ(Call<std::int32_t>("M3D_startup"), 2);
  go = false;
  for (int t = 0; t < kHostThreads; ++t) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      if (Call<std::int32_t>("M3D_shutdown") != 0) ++wrong;
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(Call<std::int32_t>("M3D_activate", std::int32_t{0}), 8) << "the engine is still up";
  EXPECT_EQ(Call<std::int32_t>("M3D_shutdown"), 8) << "a start-up left over";
  const char* error = Call<const char*>("M3D_error");
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error, "Not initialized");
}

}  // namespace
