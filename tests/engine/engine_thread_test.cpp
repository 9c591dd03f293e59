// What the host may do from its end-of-sample callback, on the platform's
// engine thread, and what that thread never does: destroy a voice, call a
// host timer function, or wait for a host thread. The recording fake
// refuses a DestroyVoice there; the fixture's timers refuse every call there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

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

// Each leaves the slot as the host expects at once; the voice it took out
// and the timer it stopped go at the next host-thread entry.
TEST_F(EngineThreadTest, WhatTheCallbackEndsIsFinishedByTheNextHostEntry) {
  struct Case {
    std::string name;
    std::function<void(HostWord)> action;
    std::uint32_t status;  // right after the callback
    bool voiceReplaced;    // the slot holds another voice, or none
    bool timerStopped;
  };
  const std::vector<Case> cases = {
      {"end", [](HostWord s) { M3D_end_3D_sample(s); }, engine::kSlotDone, true, false},
      {"rebind", [this](HostWord s) { M3D_set_3D_sample_data(s, &sound); }, engine::kSlotStopped,
       true, false},
      {"restart", [](HostWord s) { M3D_start_3D_sample(s); }, engine::kSlotPlaying, false, false},
      {"release", [](HostWord s) { M3D_release_3D_sample_handle(s); }, engine::kSlotFree, true,
       true},
      {"automatic update off", [](HostWord s) { M3D_3D_auto_update_position(s, 0); },
       engine::kSlotDone, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostWord sample = BoundSample();
    M3D_3D_auto_update_position(sample, 1);
    M3D_set_3D_EOS(0, sample, &RunFromCallback);
    M3D_start_3D_sample(sample);
    audio::Voice* voice = VoiceOf(sample);
    fromCallback = [&] { c.action(sample); };
    fake.ClearCalls();
    timers.calls.clear();

    ASSERT_TRUE(fake.EndBuffer(voice));
    EXPECT_EQ(Slot(sample).status, c.status);
    EXPECT_EQ(VoiceOf(sample) != voice, c.voiceReplaced);
    if (c.voiceReplaced) {
      EXPECT_FALSE(fake.IsSourceRunning(voice));
    }
    EXPECT_EQ(fake.Count(Op::DestroyVoice), 0);
    EXPECT_TRUE(timers.calls.empty());
    EXPECT_EQ(Slot(sample).autoUpdateTimer != 0, !c.timerStopped);

    fromCallback = nullptr;
    M3D_active_3D_sample_count();
    EXPECT_EQ(CountOn(fake.CallsOf(Op::DestroyVoice), voice), c.voiceReplaced ? 1 : 0);
    EXPECT_EQ(TimerCallsOf(TimerCall::Stop), c.timerStopped ? 1 : 0);
    EXPECT_EQ(TimerCallsOf(TimerCall::Release), c.timerStopped ? 1 : 0);
    if (c.status != engine::kSlotFree) M3D_release_3D_sample_handle(sample);
    EXPECT_TRUE(fake.Misuses().empty()) << fake.Misuses().front();
  }
}

TEST_F(EngineThreadTest, AnUpdateAskedForFromTheCallbackStartsAtTheNextHostEntry) {
  const HostWord sample = BoundSample();
  M3D_set_3D_EOS(0, sample, &RunFromCallback);
  M3D_start_3D_sample(sample);
  fromCallback = [&] { M3D_3D_auto_update_position(sample, 1); };
  timers.calls.clear();
  ASSERT_TRUE(fake.EndBuffer(VoiceOf(sample)));
  EXPECT_TRUE(timers.calls.empty());
  M3D_3D_sample_status(sample);
  EXPECT_EQ(TimerCallsOf(TimerCall::Register), 1);
  EXPECT_EQ(TimerCallsOf(TimerCall::Start), 1);
  EXPECT_NE(Slot(sample).autoUpdateTimer, 0);
}

// A slot released from the callback may be handed out again before its old
// timer is stopped: a tick of that timer moves nothing, and the old timer is
// stopped before a new one is started for the slot.
TEST_F(EngineThreadTest, ATickForASlotReleasedMeanwhileChangesNothing) {
  const HostWord sample = BoundSample();
  M3D_set_3D_velocity_vector(sample, 1, 0, 0);
  M3D_3D_auto_update_position(sample, 1);
  const engine::TimerCallback tick = timers.callback;
  ASSERT_NE(tick, nullptr);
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
  tick(sample);
  EXPECT_EQ(Slot(sample).position.x, 0.0f);

  M3D_3D_sample_status(sample);
  std::vector<TimerCall::Kind> kinds;
  for (const TimerCall& call : timers.calls) kinds.push_back(call.kind);
  const std::vector<TimerCall::Kind> expected = {TimerCall::Stop,         TimerCall::Release,
                                                 TimerCall::Register,     TimerCall::SetUser,
                                                 TimerCall::SetFrequency, TimerCall::Start};
  EXPECT_EQ(kinds, expected);
  tick(sample);
  EXPECT_EQ(Slot(sample).position.x, 100.0f);
}

// A host thread waits inside a voice call, holding the host lock, for
// whatever the engine thread is doing. Meanwhile a timer tick and the
// callback, which ends the very voice being updated, both run to their
// end; the voice lives until the host thread is done with it.
TEST_F(EngineThreadTest, NeitherTheTickNorTheCallbackWaitsForAHostThreadInThePlatform) {
  const HostWord updated = BoundSample();
  const HostWord ending = BoundSample();
  M3D_start_3D_sample(updated);
  M3D_start_3D_sample(ending);
  M3D_3D_auto_update_position(updated, 1);
  const engine::TimerCallback tick = timers.callback;
  audio::Voice* voice = VoiceOf(updated);
  M3D_set_3D_EOS(0, ending, &RunFromCallback);
  fromCallback = [&] { M3D_end_3D_sample(updated); };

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
  resume.set_value();
  host.join();
  fake.SetCalculateHook(nullptr);
  EXPECT_TRUE(ended.get());

  // The host thread's calls reached a live voice; the next entry destroys it.
  EXPECT_TRUE(fake.Misuses().empty()) << fake.Misuses().front();
  EXPECT_EQ(CountOn(fake.CallsOf(Op::DestroyVoice), voice), 0);
  EXPECT_EQ(M3D_3D_sample_status(updated), engine::kSlotDone);
  EXPECT_EQ(CountOn(fake.CallsOf(Op::DestroyVoice), voice), 1);
}

TEST_F(EngineThreadTest, TeardownFromTheCallbackIsRefused) {
  const HostWord sample = BoundSample();
  M3D_set_3D_EOS(0, sample, &RunFromCallback);
  M3D_start_3D_sample(sample);
  std::int32_t result = -1;
  fromCallback = [&] { result = M3D_activate(0); };
  ASSERT_TRUE(fake.EndBuffer(VoiceOf(sample)));
  EXPECT_EQ(result, 8);
  EXPECT_NE(engine::engineState.slots, nullptr);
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
