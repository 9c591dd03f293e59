// The XAudio2 2.7 backend under the engine, on the real platform (Wine's
// XAudio2 2.7 and X3DAudio 1.7 in the test runs): every vtable slot the
// engine uses is called here at least once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "audio/platform.h"
#include "engine/records.h"
#include "engine/reverb_activity.h"
#include "os/os.h"
#include "provider/entries.h"
#include "provider/host_entry_points.h"
#include "support/forwarding_platform.h"

// What the process holds, from KERNEL32 (declared here; the test is Windows-only).
struct ProcessMemoryCounters {
  std::uint32_t cb;
  std::uint32_t PageFaultCount;
  std::size_t PeakWorkingSetSize, WorkingSetSize, QuotaPeakPagedPoolUsage, QuotaPagedPoolUsage,
      QuotaPeakNonPagedPoolUsage, QuotaNonPagedPoolUsage, PagefileUsage, PeakPagefileUsage,
      PrivateUsage;
};
extern "C" {
__attribute__((stdcall)) void* GetCurrentProcess();
__attribute__((stdcall)) int GetProcessHandleCount(void* process, std::uint32_t* count);
__attribute__((stdcall)) void* CreateEventW(void* attributes, int manualReset, int initialState,
                                            const char16_t* name);
__attribute__((stdcall)) int CloseHandle(void* handle);
__attribute__((stdcall)) int K32GetProcessMemoryInfo(void* process, ProcessMemoryCounters* counters,
                                                     std::uint32_t size);
}

namespace {

// Wine does not count a process's handles, but hands out the lowest free
// one: a leak of handles shows as a rising value of a fresh handle.
std::uintptr_t LowestFreeHandle() {
  void* const event = CreateEventW(nullptr, 1, 0, nullptr);
  CloseHandle(event);
  return reinterpret_cast<std::uintptr_t>(event);
}

// Wine's XAudio2 2.7 itself keeps a few handles for every mastering voice it
// has made and destroyed; this is what the bare platform leaves behind for
// `cycles` engines with a mastering voice, for comparison.
std::uintptr_t PlatformHandleGrowth(int cycles) {
  audio::Platform& platform = audio::DefaultPlatform();
  const std::uintptr_t before = LowestFreeHandle();
  for (int cycle = 0; cycle < cycles; ++cycle) {
    audio::Engine* engine = nullptr;
    if (audio::Failed(platform.CreateEngine(&engine))) return 0;
    platform.Initialize(engine, 0, 0xFFFFFFFF);
    audio::XAUDIO2_DEVICE_DETAILS details{};
    platform.GetDeviceDetails(engine, 0, &details);
    audio::Voice* master = nullptr;
    if (!audio::Failed(platform.CreateMasteringVoice(engine, &master, 0, 48000, 0, 0, nullptr)))
      platform.DestroyVoice(master);
    platform.ReleaseEngine(engine);
  }
  const std::uintptr_t after = LowestFreeHandle();
  return after > before ? after - before : 0;
}

class XAudio27EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os::CoInitializeMultithreaded();
    engine::SetAudioPlatform(nullptr);  // the platform's own backend
  }
  void TearDown() override {
    M3D_activate(0);
    os::CoUninitialize();
  }
};

TEST_F(XAudio27EngineTest, ActivatesOnceAndTearsDownOnce) {
  ASSERT_EQ(M3D_activate(1), 0);
  const audio::WAVEFORMATEX& format = engine::engineState.deviceDetails.OutputFormat.Format;
  EXPECT_GE(format.nChannels, 1u);
  EXPECT_GE(format.nSamplesPerSec, 8000u);
  EXPECT_EQ(M3D_activate(1), 2);
  EXPECT_EQ(M3D_activate(0), 0);
  EXPECT_EQ(M3D_activate(0), 8);
}

TEST_F(XAudio27EngineTest, HundredCyclesLeaveNothingBehind) {
  // The first cycles load the platform's libraries; measure after them.
  for (int cycle = 0; cycle < 5; ++cycle) {
    ASSERT_EQ(M3D_activate(1), 0);
    ASSERT_EQ(M3D_activate(0), 0);
  }
  ProcessMemoryCounters before{}, after{};
  before.cb = after.cb = sizeof before;
  std::uint32_t handlesBefore = 0, handlesAfter = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handlesBefore);
  const std::uintptr_t freeHandleBefore = LowestFreeHandle();
  ASSERT_NE(K32GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before), 0);
  for (int cycle = 0; cycle < 100; ++cycle) {
    ASSERT_EQ(M3D_activate(1), 0);
    ASSERT_EQ(M3D_activate(0), 0);
  }
  GetProcessHandleCount(GetCurrentProcess(), &handlesAfter);
  const std::uintptr_t freeHandleAfter = LowestFreeHandle();
  ASSERT_NE(K32GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after), 0);
  std::printf("handle count %u -> %u, lowest free handle %#zx -> %#zx, committed %zu -> %zu\n",
              handlesBefore, handlesAfter, static_cast<std::size_t>(freeHandleBefore),
              static_cast<std::size_t>(freeHandleAfter), before.PagefileUsage, after.PagefileUsage);
  EXPECT_LE(handlesAfter, handlesBefore + 8);
  const std::uintptr_t platformGrowth = PlatformHandleGrowth(100);
  std::printf("the bare platform's own growth over 100 cycles: %#zx\n",
              static_cast<std::size_t>(platformGrowth));
  EXPECT_LE(freeHandleAfter - freeHandleBefore, platformGrowth + 8 * 4);
  // Committed private memory (the only private figure Wine fills in). One
  // activation holds 64 reverbs and 65 voices; leaking them per cycle would
  // be far above 4 MiB after 100 cycles.
  EXPECT_GT(before.PagefileUsage, 0u);
  EXPECT_LE(after.PagefileUsage, before.PagefileUsage + 4u * 1024 * 1024);
}

TEST_F(XAudio27EngineTest, AllocationGivesSixtyFourDistinctHandlesThenNone) {
  ASSERT_EQ(M3D_activate(1), 0);
  std::set<HostWord> handles;
  for (int i = 0; i < engine::kSlotCount; ++i) handles.insert(M3D_allocate_3D_sample_handle());
  EXPECT_EQ(handles.size(), static_cast<std::size_t>(engine::kSlotCount));
  EXPECT_EQ(handles.count(0), 0u);
  EXPECT_EQ(M3D_allocate_3D_sample_handle(), 0u);
}

// Samples at one effects level share a reverb submix, one at another level
// has its own; all of them play to their ends.
TEST_F(XAudio27EngineTest, SamplesAtOneLevelShareAReverb) {
  ASSERT_EQ(M3D_activate(1), 0);
  std::vector<std::int16_t> tone(2205);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<std::int16_t>((i % 40 < 20) ? 5000 : -5000);
  const engine::HostSoundRecord sound{
      1, tone.data(), static_cast<std::uint32_t>(tone.size() * 2), 22050, 0, 1};
  const float levels[3] = {0.5f, 0.5f, 0.25f};
  HostWord samples[3];
  for (int i = 0; i < 3; ++i) {
    samples[i] = M3D_allocate_3D_sample_handle();
    ASSERT_EQ(M3D_set_3D_sample_data(samples[i], &sound), 1);
    M3D_set_3D_sample_effects_level(samples[i], levels[i]);
    M3D_set_3D_sample_loop_count(samples[i], 1);
    M3D_set_3D_position(samples[i], static_cast<float>(i), 0.0f, 2.0f);
  }
  const engine::SampleSlot* slots[3];
  for (int i = 0; i < 3; ++i) slots[i] = engine::FindSlot(samples[i]);
  EXPECT_EQ(slots[0]->reverbSend, slots[1]->reverbSend);
  EXPECT_NE(slots[0]->reverbSend, slots[2]->reverbSend);
  for (const HostWord sample : samples) M3D_start_3D_sample(sample);
  for (const engine::SampleSlot* slot : slots) EXPECT_TRUE(engine::ReverbRunning(*slot));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (const HostWord sample : samples) {
    while (M3D_3D_sample_status(sample) == engine::kSlotPlaying &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(M3D_3D_sample_status(sample), engine::kSlotDone);
  }
  EXPECT_EQ(M3D_activate(0), 0);
}

TEST_F(XAudio27EngineTest, ASamplePlaysToItsEndThroughEveryVoiceCall) {
  ASSERT_EQ(M3D_activate(1), 0);
  std::vector<std::int16_t> tone(2205);  // 0.1 s at 22050 Hz
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<std::int16_t>((i % 50 < 25) ? 6000 : -6000);
  const engine::HostSoundRecord sound{
      1, tone.data(), static_cast<std::uint32_t>(tone.size() * 2), 22050, 0, 1};
  const HostWord sample = M3D_allocate_3D_sample_handle();
  ASSERT_EQ(M3D_set_3D_sample_data(sample, &sound), 1);
  M3D_set_3D_sample_effects_level(sample, 0.5f);
  M3D_set_3D_position(sample, 1.0f, 0.0f, 2.0f);
  M3D_set_3D_velocity_vector(sample, 0.0f, 0.0f, -0.01f);
  M3D_set_3D_sample_loop_count(sample, 1);
  M3D_start_3D_sample(sample);
  EXPECT_EQ(M3D_3D_sample_status(sample), engine::kSlotPlaying);
  // The submix the slot sends to, attached by the start, detached and
  // attached again as the reverb policy does it.
  const engine::SampleSlot& slot = *engine::FindSlot(sample);
  EXPECT_TRUE(engine::ReverbRunning(slot));
  audio::Platform& platform = *engine::audioPlatform;
  audio::Voice* const submix = slot.reverbSend;
  const audio::XAUDIO2_VOICE_SENDS nowhere{0, nullptr};
  EXPECT_FALSE(audio::Failed(platform.SetOutputVoices(submix, &nowhere)));
  EXPECT_FALSE(audio::Failed(platform.SetEffectChain(submix, nullptr)));
  audio::XAUDIO2_EFFECT_DESCRIPTOR descriptor{
      engine::engineState.slots[slot.reverbGroup].reverbEffect, 1, 1};
  const audio::XAUDIO2_EFFECT_CHAIN chain{1, &descriptor};
  EXPECT_FALSE(audio::Failed(platform.SetEffectChain(submix, &chain)));
  const auto& block = slot.reverbParameters;
  EXPECT_FALSE(audio::Failed(platform.SetEffectParameters(submix, 0, &block, sizeof block, 0)));
  EXPECT_FALSE(audio::Failed(platform.SetOutputVoices(submix, nullptr)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (M3D_3D_sample_status(sample) == engine::kSlotPlaying &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(M3D_3D_sample_status(sample), engine::kSlotDone);
  M3D_stop_3D_sample(sample);
  M3D_set_3D_room_type(8);
  EXPECT_EQ(M3D_activate(0), 0);
}

// The spatial update on XAudio2 2.7 itself: every call it makes on the
// voice succeeds, each send's matrix is for the path filters' two channels
// and takes one of them, and the filters' frequencies go to the voice's own
// effect (the voice was made with it: XAudio2 refuses effect parameters for
// a voice without that effect).
TEST_F(XAudio27EngineTest, TheSpatialUpdateSendsOnePathToEachSendAndFiltersInTheEffect) {
  struct Watching final : audiotest::ForwardingPlatform {
    audio::HRESULT SetOutputMatrix(audio::Voice* v, audio::Voice* d, std::uint32_t s,
                                   std::uint32_t c, const float* l, std::uint32_t o) override {
      const audio::HRESULT result = real.SetOutputMatrix(v, d, s, c, l, o);
      matrices.push_back({d, s, std::vector<float>(l, l + s * c), result});
      return result;
    }
    audio::HRESULT SetEffectParameters(audio::Voice* v, std::uint32_t i, const void* p,
                                       std::uint32_t n, std::uint32_t o) override {
      const audio::HRESULT result = real.SetEffectParameters(v, i, p, n, o);
      if (n == sizeof(audio::PathFilterParameters)) {
        filters.push_back(*static_cast<const audio::PathFilterParameters*>(p));
        filterResults.push_back(result);
      }
      return result;
    }
    struct Matrix {
      audio::Voice* destination;
      std::uint32_t sourceChannels;
      std::vector<float> levels;
      audio::HRESULT result;
    };
    std::vector<Matrix> matrices;
    std::vector<audio::PathFilterParameters> filters;
    std::vector<audio::HRESULT> filterResults;
  } watching;
  engine::SetAudioPlatform(&watching);
  // Whichever way the test leaves, the engine is down before `watching` goes.
  struct Uninstall {
    ~Uninstall() {
      M3D_activate(0);
      engine::SetAudioPlatform(nullptr);
    }
  } uninstall;
  ASSERT_EQ(M3D_activate(1), 0);
  std::vector<std::int16_t> tone(2205, 3000);
  const engine::HostSoundRecord sound{
      1, tone.data(), static_cast<std::uint32_t>(tone.size() * 2), 22050, 0, 1};
  const HostWord sample = M3D_allocate_3D_sample_handle();
  ASSERT_EQ(M3D_set_3D_sample_data(sample, &sound), 1);
  M3D_set_3D_sample_effects_level(sample, 1.0f);
  M3D_set_3D_position(sample, 3.0f, 0.0f, 2.0f);
  M3D_start_3D_sample(sample);
  M3D_set_3D_sample_occlusion(sample, 0.5f);
  const engine::SampleSlot& slot = *engine::FindSlot(sample);
  ASSERT_FALSE(watching.matrices.empty());
  for (const auto& matrix : watching.matrices) {
    EXPECT_EQ(matrix.result, 0);
    ASSERT_EQ(matrix.sourceChannels, audio::kPathChannels);
    for (std::size_t i = 0; i < matrix.levels.size(); i += 2) {
      if (matrix.destination == slot.reverbSend) {
        EXPECT_EQ(matrix.levels[i], 0.0f) << "the direct path in the reverb";
      } else {
        EXPECT_EQ(matrix.levels[i + 1], 0.0f) << "the reverb path in the direct send";
      }
    }
  }
  ASSERT_GE(watching.filters.size(), 2u);
  for (const audio::HRESULT result : watching.filterResults) EXPECT_EQ(result, 0);
  // Occlusion 0.5 halves both frequencies.
  const audio::PathFilterParameters open = watching.filters[watching.filters.size() - 2];
  const audio::PathFilterParameters occluded = watching.filters.back();
  EXPECT_FLOAT_EQ(occluded.direct, 0.5f * open.direct);
  EXPECT_FLOAT_EQ(occluded.reverb, 0.5f * open.reverb);
  EXPECT_GT(open.direct, 0.0f);
  EXPECT_EQ(M3D_activate(0), 0);
  engine::SetAudioPlatform(nullptr);
}

}  // namespace
