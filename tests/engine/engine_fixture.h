// An active engine on the recording fake platform, with the host's timer
// service imitated by functions that record their calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio/fake/fake_platform.h"
#include "engine/records.h"
#include "provider/entries.h"
#include "support/on_fake_platform.h"

namespace enginetest {

struct TimerCall {
  enum Kind { Register, SetUser, SetFrequency, Start, Stop, Release } kind;
  engine::HostTimer timer;
  HostWord value;  // user value or frequency
};

// The imitated timer service: what it was asked, and the last callback it
// was handed.
struct FakeTimers {
  std::vector<TimerCall> calls;
  provider::TimerCallback callback = nullptr;
  engine::HostTimer nextTimer = 7;

  void Install();
  static void Uninstall();
};

extern FakeTimers timers;

// The fields of two records that differ, by name (padding is not compared).
std::vector<std::string> DifferentFields(const engine::SampleSlot& a, const engine::SampleSlot& b);
std::vector<std::string> DifferentFields(const engine::ListenerRecord& a,
                                         const engine::ListenerRecord& b);
// Copies the fields that DifferentFields compares (a slot, whose atomic
// fields make it impossible to copy whole).
void CopyComparedFields(engine::SampleSlot& to, const engine::SampleSlot& from);

class EngineTest : public brevlin_test::OnFakePlatform {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Public: the cases of table-driven tests reach them from outside.
 public:
  // An allocated slot with one second of 22050 Hz mono data bound to it.
  HostWord BoundSample();
  engine::SampleSlot& Slot(HostWord handle) {
    return *reinterpret_cast<engine::SampleSlot*>(handle);
  }
  audio::Voice* VoiceOf(HostWord handle) { return Slot(handle).sourceVoice; }
  // The recorded calls made on one voice.
  std::vector<audio::fake::Call> CallsOn(audio::Voice* voice) const;

  std::vector<std::int16_t> data = std::vector<std::int16_t>(22050);
  engine::HostSoundRecord sound{1, nullptr, 0, 22050, 0, 1};
};

}  // namespace enginetest
