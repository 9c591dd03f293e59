// End-of-sample callbacks as games use them, through the host library and the
// registered entries on the platform's own audio (FAudio natively, Wine's
// XAudio2 under Wine): chains of sounds started from callbacks, a game timer
// stopped from a callback, and host threads holding the host's lock while
// callbacks restart and rebind. Each case fails on a hang through a
// watchdog that ends the program, since a hung thread cannot be unwound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "host/client.h"
#include "host_calls.h"
#include "os/os.h"
#include "provider/entries.h"

namespace {

using namespace std::chrono_literals;

using provider_test::kFlavour;
constexpr std::uint32_t kRate = 22050;
using HostSound = engine::HostSoundRecord;
using EndCallback = void(HOSTCALL*)(HostWord value);

using provider_test::Call;
using provider_test::Entry;

template <typename Function>
Function HostFunction(const char* name) {
  const os::Proc proc = os::GetProcAddress(os::GetModuleHandleW(u"Mss32.dll"), name);
  if (proc == nullptr) {
    std::fprintf(stderr, "no host function %s\n", name);
    std::abort();
  }
  return reinterpret_cast<Function>(proc);
}

// Ends the program when a case does not finish in time: its threads hang.
class Watchdog {
 public:
  explicit Watchdog(const char* what, std::chrono::seconds limit) {
    thread_ = std::thread([this, what, limit] {
      const auto deadline = std::chrono::steady_clock::now() + limit;
      while (!done_ && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
      }
      if (done_) return;
      std::fprintf(stderr, "HANG: %s did not finish within %lld s\n", what,
                   static_cast<long long>(limit.count()));
      std::fflush(stderr);
      std::_Exit(3);
    });
  }
  ~Watchdog() {
    done_ = true;
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// 10 ms of sound: short enough for long chains, long enough to be heard.
std::vector<std::int16_t> shortData(kRate / 100, 2000);
const HostSound shortSound{1,
                           shortData.data(),
                           static_cast<std::uint32_t>(shortData.size() * sizeof(std::int16_t)),
                           kRate,
                           0,
                           1};

// The game's end-of-sample callback, handed on by the host library.
void SetEndOfSample(HostWord sample, HostWord value, EndCallback callback) {
  ASSERT_TRUE(host::SetEndOfSample(Entry("M3D_set_3D_EOS"), sample, value, callback));
}

class CallbackChains : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = host::LoadHostLibrary(host::Variant::kComplete);
    ASSERT_NE(host_, nullptr);
    provider_ = host::LoadProviderLibrary(kFlavour);
    ASSERT_NE(provider_, nullptr);
    ASSERT_EQ(Call<std::int32_t>("M3D_startup"), 0);
    ASSERT_EQ(Call<std::int32_t>("M3D_activate", std::int32_t{1}), 0);
  }
  void TearDown() override {
    Call<std::int32_t>("M3D_activate", std::int32_t{0});
    Call<std::int32_t>("M3D_shutdown");
    os::FreeLibrary(provider_);
    os::FreeLibrary(host_);
  }

  HostWord Bound(const HostSound* sound = &shortSound) {
    const auto sample = Call<HostWord>("M3D_allocate_3D_sample_handle");
    EXPECT_NE(sample, 0u);
    EXPECT_EQ(Call<std::int32_t>("M3D_set_3D_sample_data", sample, sound), 1);
    Call("M3D_set_3D_sample_loop_count", sample, std::int32_t{1});
    return sample;
  }

  os::Module host_ = nullptr;
  os::Module provider_ = nullptr;
};

// ---- Every slot rebinds and restarts its sample from its callback ----------
constexpr int kChainSlots = 64;
constexpr int kChainLinks = 12;
HostWord chainSlots[kChainSlots];
// Data of its own for each slot: more than three slots playing the same data
// refuse a fourth bind of it.
std::vector<std::int16_t> chainData[kChainSlots];
HostSound chainSounds[kChainSlots];
std::atomic<int> chainEnds[kChainSlots];
std::atomic<int> chainTotal{0};
std::atomic<int> chainRefusals{0};

void HOSTCALL NextLink(HostWord value) {
  const int index = static_cast<int>(value);
  ++chainTotal;
  if (++chainEnds[index] > kChainLinks) return;
  const HostWord sample = chainSlots[index];
  if (Call<std::int32_t>("M3D_set_3D_sample_data", sample, &chainSounds[index]) != 1) {
    ++chainRefusals;
    return;
  }
  Call("M3D_start_3D_sample", sample);
}

// While the game's threads make no entry at all, every link of every chain
// is heard and reported: 64 first sounds and 12 more from each callback.
TEST_F(CallbackChains, SixtyFourChainsOfTwelveRebindsAreAllReported) {
  Watchdog watchdog("the callback chains", 60s);
  chainTotal = 0;
  chainRefusals = 0;
  for (int i = 0; i < kChainSlots; ++i) {
    chainEnds[i] = 0;
    chainData[i].assign(shortData.size(), static_cast<std::int16_t>(1000 + i));
    chainSounds[i] = shortSound;
    chainSounds[i].data = chainData[i].data();
    chainSlots[i] = Bound(&chainSounds[i]);
    ASSERT_NE(chainSlots[i], 0u);
    SetEndOfSample(chainSlots[i], static_cast<HostWord>(i), &NextLink);
  }
  for (int i = 0; i < kChainSlots; ++i) Call("M3D_start_3D_sample", chainSlots[i]);
  constexpr int kExpected = kChainSlots * (kChainLinks + 1);
  // No entry from here on: the chains run on callbacks alone. They stop
  // growing when a link is lost.
  int seen = -1;
  auto lastProgress = std::chrono::steady_clock::now();
  while (chainTotal < kExpected && std::chrono::steady_clock::now() - lastProgress < 3s) {
    if (chainTotal != seen) {
      seen = chainTotal;
      lastProgress = std::chrono::steady_clock::now();
    }
    std::this_thread::sleep_for(5ms);
  }
  std::printf("callbacks counted: %d of %d, binds refused: %d\n", chainTotal.load(), kExpected,
              chainRefusals.load());
  EXPECT_EQ(chainTotal, kExpected);
  EXPECT_EQ(chainRefusals, 0);
  for (int i = 0; i < kChainSlots; ++i) {
    EXPECT_EQ(chainEnds[i], kChainLinks + 1) << "slot " << i;
    EXPECT_EQ(Call<std::uint32_t>("M3D_3D_sample_status", chainSlots[i]), 2u);
  }
}

// ---- A game timer, stopped from the game's end-of-sample callback ---------
using RegisterTimer = engine::HostTimer(HOSTCALL*)(provider::TimerCallback);
using TimerWord = void(HOSTCALL*)(engine::HostTimer, HostWord);
using TimerFrequency = void(HOSTCALL*)(engine::HostTimer, std::uint32_t);
using TimerOnly = void(HOSTCALL*)(engine::HostTimer);

std::atomic<HostWord> movedSample{0};
std::atomic<engine::HostTimer> gameTimer{0};
std::atomic<int> ticks{0};
std::atomic<bool> timerStopped{false};

void HOSTCALL GameTick(HostWord) {
  const float x = static_cast<float>(++ticks % 100);
  Call("M3D_set_3D_position", movedSample.load(), x, 0.0f, 1.0f);
}

void HOSTCALL StopGameTimer(HostWord) {
  // The game's own work first, a few ticks' worth.
  const auto until = std::chrono::steady_clock::now() + 3ms;
  while (std::chrono::steady_clock::now() < until) {
  }
  HostFunction<TimerOnly>("_AIL_stop_timer@4")(gameTimer);
  HostFunction<TimerOnly>("_AIL_release_timer_handle@4")(gameTimer);
  timerStopped = true;
}

// The game moves a sample from a timer at 1000 Hz and stops the timer when
// the sample ends; the host's timer stop waits for a tick in progress, and
// that tick is inside an entry.
TEST_F(CallbackChains, AGameTimerStoppedFromTheCallbackNeverHangs) {
  Watchdog watchdog("the game timer case", 30s);
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const HostWord sample = Bound();
    movedSample = sample;
    timerStopped = false;
    ticks = 0;
    SetEndOfSample(sample, 0, &StopGameTimer);
    const engine::HostTimer timer = HostFunction<RegisterTimer>("_AIL_register_timer@4")(&GameTick);
    ASSERT_NE(timer, 0);
    gameTimer = timer;
    HostFunction<TimerFrequency>("_AIL_set_timer_frequency@8")(timer, 1000);
    HostFunction<TimerOnly>("_AIL_start_timer@4")(timer);
    while (ticks < 3) std::this_thread::sleep_for(1ms);
    Call("M3D_start_3D_sample", sample);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!timerStopped && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(timerStopped);
    Call("M3D_release_3D_sample_handle", sample);
  }
}

// ---- Host threads inside the host's lock while callbacks restart and rebind
constexpr int kLockedThreads = 4;
constexpr int kLockedSamples = 3;
HostWord lockedSlots[kLockedThreads * kLockedSamples];
std::atomic<int> lockedEnds{0};
std::atomic<unsigned> lockedTurn{0};

void HOSTCALL RestartOrRebind(HostWord value) {
  ++lockedEnds;
  const HostWord sample = lockedSlots[value];
  switch (lockedTurn++ % 4) {
    case 0:
      Call("M3D_start_3D_sample", sample);
      break;
    case 1:
      Call<std::int32_t>("M3D_set_3D_sample_data", sample, &shortSound);
      Call("M3D_start_3D_sample", sample);
      break;
    default:
      Call<std::uint32_t>("M3D_3D_sample_status", sample);
      break;
  }
}

// Every entry a host thread calls runs inside the host's lock, as it does in
// a real host library, and the host hands every end-of-sample report to the
// game inside that lock too.
TEST_F(CallbackChains, HostThreadsInsideTheHostLockMeetCallbacksThatRestartAndRebind) {
  Watchdog watchdog("the locked host threads", 90s);
  lockedEnds = 0;
  for (int i = 0; i < kLockedThreads * kLockedSamples; ++i) {
    lockedSlots[i] = Bound();
    ASSERT_NE(lockedSlots[i], 0u);
    SetEndOfSample(lockedSlots[i], static_cast<HostWord>(i), &RestartOrRebind);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kLockedThreads; ++t) {
    threads.emplace_back([t] {
      std::mt19937 random(static_cast<unsigned>(77 + t));
      for (int n = 0; n < 2000; ++n) {
        const HostWord sample = lockedSlots[t * kLockedSamples + static_cast<int>(random() % 3)];
        const float f = static_cast<float>(random() % 100) / 10.0f;
        switch (random() % 8) {
          case 0:
            Call<std::int32_t>("M3D_set_3D_sample_data", sample, &shortSound);
            [[fallthrough]];
          case 1:
            Call("M3D_start_3D_sample", sample);
            break;
          case 2:
            Call("M3D_stop_3D_sample", sample);
            break;
          case 3:
            Call("M3D_set_3D_position", sample, f, 0.0f, 1.0f);
            break;
          case 4:
            Call("M3D_set_3D_sample_effects_level", sample, f / 10.0f);
            break;
          case 5:
            Call("M3D_set_3D_position", Call<HostWord>("M3D_3D_open_listener"), 0.0f, f, 0.0f);
            break;
          default:
            Call<std::uint32_t>("M3D_3D_sample_status", sample);
            break;
        }
        if (n % 16 == 0) std::this_thread::sleep_for(1ms);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(lockedEnds, 0);
}

}  // namespace
