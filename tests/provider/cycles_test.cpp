// What a game may do at every level load, through the provider as the host
// drives it: load, start up, activate, play a sample to its end-of-sample
// callback, tear down, shut down, unload; and again. Each cycle gives back
// what it took: natively LeakSanitizer (the asan preset) reports any block a
// cycle loses, the reverbs' own included (the FAudio backend allocates
// them through a function of ours, so no suppression hides them); under
// Wine the soak measures the same cycle against the bare platform.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "host/client.h"
#include "host_calls.h"
#include "os/os.h"
#include "provider/entries.h"

namespace {

using namespace std::chrono_literals;

using provider_test::kAudio;
using provider_test::kFlavour;
using provider_test::kSample;
constexpr std::uint32_t kRate = 22050;

std::atomic<int> endCount{0};
std::atomic<HostWord> endValue{0};
void HOSTCALL RecordEnd(HostWord value) {
  endValue = value;
  ++endCount;
}

using provider_test::Entry;

// 20 ms of a 440 Hz tone.
std::vector<std::int16_t> Blip() {
  return provider_test::Tone(440.0, 0.02, 10000.0 / 32767.0, kRate);
}

TEST(ProviderCycles, LoadToUnloadWithAPlayInEachEndsEveryPlayAndUnloads) {
  const os::Module hostLibrary = host::LoadHostLibrary(host::Variant::kComplete);
  ASSERT_NE(hostLibrary, nullptr);
  const std::vector<std::int16_t> blip = Blip();
  const engine::HostSoundRecord sound{
      1, blip.data(), static_cast<std::uint32_t>(blip.size() * sizeof(std::int16_t)), kRate, 0, 1};
  // Twice at least: a leak shows as the second cycle's blocks.
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    const os::Module provider = host::LoadProviderLibrary(kFlavour);
    ASSERT_NE(provider, nullptr);
    ASSERT_EQ(Entry<std::int32_t>(kAudio, "M3D_startup"), 0);
    ASSERT_EQ(Entry<std::int32_t>(kAudio, "M3D_activate", std::int32_t{1}), 0);
    endCount = 0;
    const auto sample = Entry<HostWord>(kAudio, "M3D_allocate_3D_sample_handle");
    ASSERT_NE(sample, 0u);
    ASSERT_EQ(Entry<std::int32_t>(kAudio, "M3D_set_3D_sample_data", sample, &sound), 1);
    Entry<void>(kAudio, "M3D_set_3D_sample_loop_count", sample, std::int32_t{1});
    Entry<void*>(kSample, "M3D_set_3D_EOS", HostWord{77}, sample, &RecordEnd);
    Entry<void>(kAudio, "M3D_start_3D_sample", sample);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (endCount == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(endCount, 1) << "no end of sample reported";
    EXPECT_EQ(endValue, 77u);
    Entry<void>(kAudio, "M3D_release_3D_sample_handle", sample);
    EXPECT_EQ(Entry<std::int32_t>(kAudio, "M3D_activate", std::int32_t{0}), 0);
    EXPECT_EQ(Entry<std::int32_t>(kAudio, "M3D_shutdown"), 0);
    EXPECT_TRUE(os::FreeLibrary(provider));
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
  }
  os::FreeLibrary(hostLibrary);
}

}  // namespace
