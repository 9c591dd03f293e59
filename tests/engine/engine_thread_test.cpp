// What the host may do from its end-of-sample callback, and what the
// platform's engine thread never does: create or destroy a voice, change a
// voice's sends or effects, call a host timer function, or wait for a host
// thread. The recording fake refuses, as Windows does, every call XAudio2
// forbids inside its callbacks; the fixture's timers refuse every call there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "engine/worker.h"
#include "engine_fixture.h"

using audio::fake::Call;
using audio::fake::Op;

namespace enginetest {
namespace {

using namespace std::chrono_literals;

std::function<void()> fromCallback;
void HOSTCALL RunFromCallback(HostWord) {
  if (fromCallback) fromCallback();
}

int CountOn(const std::vector<Call>& calls, audio::Voice* voice) {
  int count = 0;
  for (const Call& call : calls) count += call.voice == voice ? 1 : 0;
  return count;
}

int TimerCallsOf(TimerCall::Kind kind) {
  int count = 0;
  for (const TimerCall& call : timers.calls) count += call.kind == kind ? 1 : 0;
  return count;
}

class EngineThreadTest : public EngineTest {
 protected:
  void TearDown() override {
    fromCallback = nullptr;
    EngineTest::TearDown();
  }
};

bool Submitted(const std::vector<Call>& calls, audio::Voice* voice, const void* data) {
  for (const Call& call : calls) {
    if (call.op == Op::SubmitSourceBuffer && call.voice == voice && call.buffer.pAudioData == data)
      return true;
  }
  return false;
}

// What the host's callback does is done before the next entry of any other
// thread, with the fake refusing, as Windows does, every call XAudio2 forbids
// inside its callbacks: a voice it ends is gone, a timer it stops is stopped,
// and a sound it starts plays from its first sample.
TEST_F(EngineThreadTest, WhatTheCallbackDoesIsDoneAtOnceAndNothingForbiddenInsideTheReport) {
  struct Case {
    std::string name;
    std::function<void(EngineTest&, HostWord)> action;
    std::uint32_t status;  // right after the report
    bool voiceReplaced;    // the slot holds another voice, or none
    bool timerStopped;
    bool playing;  // the slot's voice runs with the data submitted
  };
  const std::vector<Case> cases = {
      {"end", [](EngineTest&, HostWord s) { M3D_end_3D_sample(s); }, engine::kSlotDone, true, false,
       false},
      {"rebind", [](EngineTest& t, HostWord s) { M3D_set_3D_sample_data(s, &t.sound); },
       engine::kSlotStopped, true, false, false},
      {"rebind and start",
       [](EngineTest& t, HostWord s) {
         M3D_set_3D_sample_data(s, &t.sound);
         M3D_start_3D_sample(s);
       },
       engine::kSlotPlaying, true, false, true},
      {"restart", [](EngineTest&, HostWord s) { M3D_start_3D_sample(s); }, engine::kSlotPlaying,
       false, false, true},
      {"release", [](EngineTest&, HostWord s) { M3D_release_3D_sample_handle(s); },
       engine::kSlotFree, true, true, false},
      {"automatic update off", [](EngineTest&, HostWord s) { M3D_3D_auto_update_position(s, 0); },
       engine::kSlotDone, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostWord sample = BoundSample();
    M3D_3D_auto_update_position(sample, 1);
    M3D_set_3D_EOS(0, sample, &RunFromCallback);
    M3D_start_3D_sample(sample);
    audio::Voice* voice = VoiceOf(sample);
    fromCallback = [&] { c.action(*this, sample); };
    fake.ClearCalls();
    timers.calls.clear();

    ASSERT_TRUE(fake.EndBuffer(voice));
    fromCallback = nullptr;
    EXPECT_TRUE(fake.Misuses().empty()) << fake.Misuses().front();
    EXPECT_EQ(Slot(sample).status, c.status);
    EXPECT_EQ(VoiceOf(sample) != voice, c.voiceReplaced);
    EXPECT_EQ(CountOn(fake.CallsOf(Op::DestroyVoice), voice), c.voiceReplaced ? 1 : 0);
    EXPECT_EQ(TimerCallsOf(TimerCall::Stop), c.timerStopped ? 1 : 0);
    EXPECT_EQ(TimerCallsOf(TimerCall::Release), c.timerStopped ? 1 : 0);
    EXPECT_EQ(Slot(sample).autoUpdateTimer != 0, !c.timerStopped);
    audio::Voice* now = VoiceOf(sample);
    if (c.playing) {
      ASSERT_NE(now, nullptr);
      EXPECT_TRUE(fake.IsSourceRunning(now));
      EXPECT_TRUE(Submitted(fake.Calls(), now, data.data()));
    } else if (now != nullptr) {
      EXPECT_FALSE(fake.IsSourceRunning(now) && now != voice);
    }
    if (c.status != engine::kSlotFree) M3D_release_3D_sample_handle(sample);
  }
}

TEST_F(EngineThreadTest, AnUpdateAskedForFromTheCallbackStartsAtOnce) {
  const HostWord sample = BoundSample();
  M3D_set_3D_EOS(0, sample, &RunFromCallback);
  M3D_start_3D_sample(sample);
  fromCallback = [&] { M3D_3D_auto_update_position(sample, 1); };
  timers.calls.clear();
  ASSERT_TRUE(fake.EndBuffer(VoiceOf(sample)));
  EXPECT_EQ(TimerCallsOf(TimerCall::Register), 1);
  EXPECT_EQ(TimerCallsOf(TimerCall::Start), 1);
  EXPECT_NE(Slot(sample).autoUpdateTimer, 0);
}

// A slot released and handed out again from the callback: its old timer is
// stopped and released before the new one is started, and the new one moves
// the slot.
TEST_F(EngineThreadTest, ASlotReleasedAndTakenAgainInTheCallbackGetsItsTimerAfresh) {
  const HostWord sample = BoundSample();
  M3D_set_3D_velocity_vector(sample, 1, 0, 0);
  M3D_3D_auto_update_position(sample, 1);
  M3D_set_3D_EOS(0, sample, &RunFromCallback);
  M3D_start_3D_sample(sample);
  fromCallback = [&] {
    M3D_release_3D_sample_handle(sample);
    ASSERT_EQ(M3D_allocate_3D_sample_handle(), sample);
    M3D_set_3D_velocity_vector(sample, 1, 0, 0);
    M3D_3D_auto_update_position(sample, 1);
  };
  timers.calls.clear();
  ASSERT_TRUE(fake.EndBuffer(VoiceOf(sample)));
  fromCallback = nullptr;
  std::vector<TimerCall::Kind> kinds;
  for (const TimerCall& call : timers.calls) kinds.push_back(call.kind);
  const std::vector<TimerCall::Kind> expected = {TimerCall::Stop,         TimerCall::Release,
                                                 TimerCall::Register,     TimerCall::SetUser,
                                                 TimerCall::SetFrequency, TimerCall::Start};
  EXPECT_EQ(kinds, expected);
  const provider::TimerCallback tick = timers.callback;
  ASSERT_NE(tick, nullptr);
  tick(sample);
  EXPECT_EQ(Slot(sample).position.x, 100.0f);
}

// A host thread waits inside a voice call, holding the host lock, for
// whatever the engine thread is doing. Meanwhile a timer tick and the
// buffer-end report both run to their end; the host's callback, which ends
// the very voice being updated, follows once the host thread is done with
// it.
TEST_F(EngineThreadTest, NeitherTheTickNorTheReportWaitsForAHostThreadInThePlatform) {
  const HostWord updated = BoundSample();
  const HostWord ending = BoundSample();
  M3D_start_3D_sample(updated);
  M3D_start_3D_sample(ending);
  M3D_3D_auto_update_position(updated, 1);
  const provider::TimerCallback tick = timers.callback;
  audio::Voice* voice = VoiceOf(updated);
  M3D_set_3D_EOS(0, ending, &RunFromCallback);
  fromCallback = [&] { M3D_end_3D_sample(updated); };
  fake.SetAfterBufferEnd(nullptr);

  std::promise<void> inside;
  std::promise<void> resume;
  std::shared_future<void> resumed = resume.get_future().share();
  std::atomic<bool> first{true};
  fake.SetCalculateHook([&](const Call&, audio::X3DAUDIO_DSP_SETTINGS*) {
    if (!first.exchange(false)) return;
    inside.set_value();
    resumed.wait_for(10s);
  });
  std::thread host([&] { M3D_set_3D_position(updated, 1, 2, 3); });
  inside.get_future().wait();

  auto ticked = std::async(std::launch::async, [&] { tick(updated); });
  EXPECT_EQ(ticked.wait_for(5s), std::future_status::ready);
  auto ended = std::async(std::launch::async, [&] { return fake.EndBuffer(VoiceOf(ending)); });
  EXPECT_EQ(ended.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(CountOn(fake.CallsOf(Op::DestroyVoice), voice), 0);
  resume.set_value();
  host.join();
  fake.SetCalculateHook(nullptr);
  EXPECT_TRUE(ended.get());

  // The host thread's calls reached a live voice; the callback destroyed it
  // after them.
  engine::WaitForEngineWorker();
  EXPECT_TRUE(fake.Misuses().empty()) << fake.Misuses().front();
  EXPECT_EQ(CountOn(fake.CallsOf(Op::DestroyVoice), voice), 1);
  EXPECT_EQ(M3D_3D_sample_status(updated), engine::kSlotDone);
}

// The game may take the engine down from its callback (it runs on the
// engine's worker, not inside the platform's report); a new activation then
// works as any other.
TEST_F(EngineThreadTest, TeardownFromTheCallbackTakesTheEngineDown) {
  const HostWord sample = BoundSample();
  M3D_set_3D_EOS(0, sample, &RunFromCallback);
  M3D_start_3D_sample(sample);
  std::int32_t result = -1;
  fromCallback = [&] { result = M3D_activate(0); };
  ASSERT_TRUE(fake.EndBuffer(VoiceOf(sample)));
  fromCallback = nullptr;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(engine::engineState.slots, nullptr);
  EXPECT_EQ(fake.LiveObjects(), 0);

  ASSERT_EQ(M3D_activate(1), 0);
  const HostWord again = BoundSample();
  int ends = 0;
  M3D_set_3D_EOS(0, again, &RunFromCallback);
  fromCallback = [&] { ++ends; };
  M3D_start_3D_sample(again);
  ASSERT_TRUE(fake.EndBuffer(VoiceOf(again)));
  EXPECT_EQ(ends, 1);
}

// Before activation, and with no start-up at all, every entry answers 0 or
// does nothing.
TEST(EntriesWithoutAnEngine, AnswerNothingAndTouchNothing) {
  const HostWord listener = M3D_3D_open_listener();
  const HostWord garbage = 0x1234;
  EXPECT_EQ(M3D_active_3D_sample_count(), 0);
  EXPECT_EQ(M3D_allocate_3D_sample_handle(), 0u);
  EXPECT_EQ(M3D_3D_sample_status(garbage), 0u);
  EXPECT_EQ(M3D_set_3D_sample_data(garbage, nullptr), 0);
  M3D_start_3D_sample(garbage);
  M3D_end_3D_sample(garbage);
  M3D_release_3D_sample_handle(garbage);
  M3D_set_3D_position(listener, 1, 2, 3);
  M3D_set_3D_orientation(listener, 0, 0, 1, 0, 0, 1);
  M3D_3D_auto_update_position(listener, 0);
  M3D_set_3D_room_type(3);
  EXPECT_EQ(M3D_3D_room_type(), 3);
  M3D_set_3D_room_type(0);
  float x = 0;
  M3D_3D_position(listener, &x, nullptr, nullptr);
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(M3D_activate(0), 8);
}

}  // namespace
}  // namespace enginetest
