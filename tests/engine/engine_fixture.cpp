/*
 * Stands in for the host's timer service and supplies the set-up, record comparison and call
 * filtering that the engine tests share. Install points the host's entry points at functions that
 * append to one global record, and tests read that record or call the stored callback themselves
 * to make a tick. SetUp brings up the fake platform first, then the timers, then the engine, and
 * clears the start-up calls last. Timers do not fire on their own here.
 */
#include "engine_fixture.h"

#include <cstring>

#include "engine/worker.h"
#include "provider/host_entry_points.h"

namespace enginetest {

// The entry points are plain functions with no object to carry, so they write to this one
// instance, whichever FakeTimers Install is called on.
FakeTimers timers;

namespace {

// The host's timer functions may wait for a tick in progress; the engine
// thread never calls them.
void RefuseOnTheEngineThread(const char* name) {
  // ADD_FAILURE does not return early: the test fails, but the call is still recorded and
  // answered.
  if (audio::fake::OnEngineThread()) ADD_FAILURE() << name << " called on the engine thread";
}

engine::HostTimer HOSTCALL RegisterTimer(provider::TimerCallback callback) {
  RefuseOnTheEngineThread("AIL_register_timer");
  timers.callback = callback;
  timers.calls.push_back({TimerCall::Register, timers.nextTimer, 0});
  // The handle does not advance: two registrations in a row both get 7 unless a test changes
  // nextTimer. Tell an old timer from its successor by the order of the calls, not by handle.
  return timers.nextTimer;
}
void HOSTCALL SetTimerUser(engine::HostTimer timer, HostWord user) {
  RefuseOnTheEngineThread("AIL_set_timer_user");
  timers.calls.push_back({TimerCall::SetUser, timer, user});
}
void HOSTCALL SetTimerFrequency(engine::HostTimer timer, std::uint32_t hertz) {
  RefuseOnTheEngineThread("AIL_set_timer_frequency");
  timers.calls.push_back({TimerCall::SetFrequency, timer, hertz});
}
void HOSTCALL StartTimer(engine::HostTimer timer) {
  RefuseOnTheEngineThread("AIL_start_timer");
  timers.calls.push_back({TimerCall::Start, timer, 0});
}
void HOSTCALL StopTimer(engine::HostTimer timer) {
  RefuseOnTheEngineThread("AIL_stop_timer");
  timers.calls.push_back({TimerCall::Stop, timer, 0});
}
void HOSTCALL ReleaseTimer(engine::HostTimer timer) {
  RefuseOnTheEngineThread("AIL_release_timer_handle");
  timers.calls.push_back({TimerCall::Release, timer, 0});
}

}  // namespace

// Compares bytes, so 0.0f and -0.0f count as different, while two NaNs with the same bits count as
// equal. Expects a, b and result in the scope that uses it.
#define BREVLIN_COMPARE(field)                                \
  if (std::memcmp(&a.field, &b.field, sizeof a.field) != 0) { \
    result.push_back(#field);                                 \
  }
// Plain assignment: for buffer.pAudioData the address is copied, not the sound behind it.
#define BREVLIN_COPY(field) to.field = from.field;

// The slot's fields that DifferentFields compares and CopyComparedFields copies.
#define BREVLIN_SLOT_FIELDS(X) \
  X(slotMarker)                \
  X(status)                    \
  X(sourceFormat)              \
  X(sampleData)                \
  X(sampleLength)              \
  X(position)                  \
  X(face)                      \
  X(up)                        \
  X(velocity)                  \
  X(playbackRate)              \
  X(volume)                    \
  X(volumeGain)                \
  X(loopStart)                 \
  X(loopEnd)                   \
  X(loopCount)                 \
  X(maximumDistance)           \
  X(minimumDistance)           \
  X(coneInnerAngle)            \
  X(coneOuterAngle)            \
  X(coneOuterVolume)           \
  X(coneOuterGain)             \
  X(autoUpdateTimer)           \
  X(endOfSampleValue)          \
  X(endOfSampleCallback)       \
  X(endReports)                \
  X(occlusion)                 \
  X(obstruction)               \
  X(effectsLevel)              \
  X(sourceVoice)               \
  X(buffer.Flags)              \
  X(buffer.AudioBytes)         \
  X(buffer.pAudioData)         \
  X(buffer.PlayBegin)          \
  X(buffer.PlayLength)         \
  X(buffer.LoopBegin)          \
  X(buffer.LoopLength)         \
  X(buffer.LoopCount)          \
  X(buffer.pContext)           \
  X(reverbEffect)              \
  X(reverbSubmix)

// Names come in list order, nested ones spelled as listed: slots differing in volume and in the
// buffer's flags give "volume", "buffer.Flags". Equal slots give an empty vector.
std::vector<std::string> DifferentFields(const engine::SampleSlot& a, const engine::SampleSlot& b) {
  std::vector<std::string> result;
  BREVLIN_SLOT_FIELDS(BREVLIN_COMPARE)
  return result;
}

void CopyComparedFields(engine::SampleSlot& to,
                        const engine::SampleSlot& from){BREVLIN_SLOT_FIELDS(BREVLIN_COPY)}
#undef BREVLIN_SLOT_FIELDS
#undef BREVLIN_COPY

std::vector<std::string> DifferentFields(const engine::ListenerRecord& a,
                                         const engine::ListenerRecord& b) {
  std::vector<std::string> result;
  // A field missing from this list can differ unnoticed. pCone is compared as a pointer, not by
  // the cone it points to.
  BREVLIN_COMPARE(slotMarker)
  BREVLIN_COMPARE(position)
  BREVLIN_COMPARE(front)
  BREVLIN_COMPARE(top)
  BREVLIN_COMPARE(velocity)
  BREVLIN_COMPARE(autoUpdateTimer)
  BREVLIN_COMPARE(x3dListener.OrientFront)
  BREVLIN_COMPARE(x3dListener.OrientTop)
  BREVLIN_COMPARE(x3dListener.Position)
  BREVLIN_COMPARE(x3dListener.Velocity)
  BREVLIN_COMPARE(x3dListener.pCone)
  return result;
}
#undef BREVLIN_COMPARE

void FakeTimers::Install() {
  calls.clear();
  callback = nullptr;
  // Must not be 0: the tests read a zero autoUpdateTimer as a slot without a timer.
  nextTimer = 7;
  provider::HostEntryPoints& host = provider::hostEntryPoints;
  host.AIL_register_timer = &RegisterTimer;
  host.AIL_set_timer_user = &SetTimerUser;
  host.AIL_set_timer_frequency = &SetTimerFrequency;
  host.AIL_start_timer = &StartTimer;
  host.AIL_stop_timer = &StopTimer;
  host.AIL_release_timer_handle = &ReleaseTimer;
}

// Leaves the recorded calls and the callback as they are; the next Install clears them.
void FakeTimers::Uninstall() {
  provider::HostEntryPoints& host = provider::hostEntryPoints;
  host.AIL_register_timer = nullptr;
  host.AIL_set_timer_user = nullptr;
  host.AIL_set_timer_frequency = nullptr;
  host.AIL_start_timer = nullptr;
  host.AIL_stop_timer = nullptr;
  host.AIL_release_timer_handle = nullptr;
}

void EngineTest::SetUp() {
  OnFakePlatform::SetUp();
  timers.Install();
  // A buffer's end reaches the host through the engine's worker; the tests
  // look at what the host's callback did once it has.
  fake.SetAfterBufferEnd([] { engine::WaitForEngineWorker(); });
  // If this fails, SetUp returns here and the test body is skipped, but TearDown still runs.
  ASSERT_EQ(M3D_activate(1), 0);
  sound.data = data.data();
  // In bytes, not samples: 22050 samples of 2 bytes make 44100. A test that resizes data must set
  // the pointer and this length again.
  sound.dataLength = static_cast<std::uint32_t>(data.size() * sizeof(std::int16_t));
  fake.ClearCalls();
}

void EngineTest::TearDown() {
  OnFakePlatform::TearDown();
  // Comes after the base teardown, so that a timer call made during it still finds a function to
  // call.
  FakeTimers::Uninstall();
}

// The EXPECT checks do not stop the test, so after a failed allocation the caller gets 0, which
// Slot must not be given.
HostWord EngineTest::BoundSample() {
  const HostWord sample = M3D_allocate_3D_sample_handle();
  EXPECT_NE(sample, 0u);
  EXPECT_EQ(M3D_set_3D_sample_data(sample, &sound), 1);
  return sample;
}

// Matches by voice pointer, in recorded order, so once a slot's voice is replaced, calls on the
// new one need a second query.
std::vector<audio::fake::Call> EngineTest::CallsOn(audio::Voice* voice) const {
  std::vector<audio::fake::Call> result;
  for (const audio::fake::Call& call : fake.Calls()) {
    if (call.voice == voice && call.op != audio::fake::Op::CreateSourceVoice)
      result.push_back(call);
  }
  return result;
}

}  // namespace enginetest
