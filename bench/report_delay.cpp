// How long the host waits for an end-of-sample report: from the platform's
// buffer-end report (on the thread that plays the engine thread's part) to
// the host's callback, which the engine's worker makes. Prints the median,
// the 99th percentile and the longest of a few thousand reports, in
// microseconds. The recording fake stands in for the platform: what is
// measured is the engine's own hand-over, not the mixing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "audio/fake/fake_platform.h"
#include "engine/records.h"
#include "provider/entries.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::int64_t> calledAt{0};
void HOSTCALL Called(HostWord) {
  calledAt.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
}

}  // namespace

int main() {
  audio::fake::FakePlatform fake;
  engine::SetAudioPlatform(&fake);
  if (M3D_activate(1) != 0) return 1;
  std::vector<std::int16_t> data(2205, 100);
  const engine::HostSoundRecord sound{
      1, data.data(), static_cast<std::uint32_t>(data.size() * 2), 22050, 0, 1};
  const HostWord sample = M3D_allocate_3D_sample_handle();
  if (M3D_set_3D_sample_data(sample, &sound) != 1) return 1;
  M3D_set_3D_EOS(0, sample, &Called);
  constexpr int kReports = 5000;
  std::vector<double> delays;
  delays.reserve(kReports);
  for (int i = 0; i < kReports; ++i) {
    M3D_start_3D_sample(sample);
    audio::Voice* voice = reinterpret_cast<engine::SampleSlot*>(sample)->sourceVoice;
    calledAt.store(0, std::memory_order_relaxed);
    const std::int64_t ended = Clock::now().time_since_epoch().count();
    fake.EndBuffer(voice);
    std::int64_t called = 0;
    while ((called = calledAt.load(std::memory_order_acquire)) == 0) {
    }
    delays.push_back(
        std::chrono::duration<double, std::micro>(Clock::duration(called - ended)).count());
  }
  M3D_activate(0);
  engine::SetAudioPlatform(nullptr);
  std::sort(delays.begin(), delays.end());
  std::printf(
      "report delay over %d reports: median %.1f us, 99th percentile %.1f us, longest %.1f us\n",
      kReports, delays[kReports / 2], delays[kReports * 99 / 100], delays.back());
  return 0;
}
