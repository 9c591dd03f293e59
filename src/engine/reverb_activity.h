// When a slot's reverb runs. A reverb effect costs its full processing even
// while nothing feeds it, and 64 of them outweigh everything else the engine
// mixes. So effect 0 of a slot's reverb submix runs only while the slot can be
// heard: it is enabled before the slot's voice is started or resumed, and
// disabled once the slot has been silent for longer than its reverb tail.
// The tail is never cut, so the output is the same as with every reverb
// running all the time.
//
// Host threads call everything here; so may the engine's thread, inside the
// voice callback, where the host's end-of-sample callback may start, stop or
// end samples. Only host threads switch reverbs off: the retirement pass rides
// on calls the host makes all the time (the listener update, start, bind) and
// is skipped inside the voice callback. Nothing here has a thread or timer of
// its own.
#pragma once

#include <cstdint>

#include "audio/types.h"
#include "engine/records.h"

namespace engine {

// Silence lasts at least this much longer than the tail before a reverb is
// disabled. It covers the engine's thread still mixing the quantum in which a
// buffer ended while a host thread already sees the end, and that thread
// running late by a device period or so against the clock.
inline constexpr std::uint32_t kReverbRetireMarginMilliseconds = 100;

// How long a reverb with these parameters keeps sounding after its input
// stops: reflections delay + reverb delay + 1.5 x decay time (90 dB below
// the level it had), rounded up. UINT32_MAX, which is never waited out, for
// a decay that is not a finite number of seconds.
std::uint32_t ReverbTailMilliseconds(const audio::XAUDIO2FX_REVERB_PARAMETERS& parameters);

// Activation has created every slot's reverb (enabled, as the platform
// creates it) and given it its first parameters. Nothing has entered any of
// them yet, so with the policy on they are all disabled at once.
void ReverbActivityActivated();
// Parameters were just applied to the slot's reverb.
void NoteReverbParameters(SampleSlot& slot, const audio::XAUDIO2FX_REVERB_PARAMETERS& parameters);

// The slot's voice is about to be given a buffer and started (start), or
// started again on what it holds (resume). Call before the platform calls,
// so that no quantum feeds a disabled reverb. Start also makes a retirement
// pass.
void BeforeVoiceStarts(SampleSlot& slot);
void BeforeVoiceResumes(SampleSlot& slot);
// The slot's voice was stopped.
void NoteVoiceStopped(SampleSlot& slot);
// The slot's voice was destroyed.
void NoteVoiceGone(SampleSlot& slot);
// Held by the voice callback while it reports the end of one of the slot's
// buffers. It counts the end, and while it lives its thread makes no
// retirement pass: the host's end-of-sample callback runs inside it and may
// start another sample.
class BufferEndScope {
 public:
  explicit BufferEndScope(SampleSlot& slot);
  ~BufferEndScope();
  BufferEndScope(const BufferEndScope&) = delete;
  BufferEndScope& operator=(const BufferEndScope&) = delete;
};

// One pass over the slot table: disables every reverb whose slot has been
// silent for longer than its tail. Does nothing inside the voice callback.
void RetireIdleReverbs();

// ---- For tests and benchmarks --------------------------------------------
// With the policy off every reverb keeps running, as the platform created it;
// turning it off while active enables every reverb it had disabled. On by
// default.
void SetReverbActivityPolicy(bool on);
bool ReverbActivityPolicy();
// The clock that silence is measured with, in milliseconds (the monotonic
// system clock unless replaced; null restores it).
using ReverbClock = std::uint64_t (*)();
void SetReverbClock(ReverbClock clock);
// Whether the policy has effect 0 of the slot's reverb running.
bool ReverbRunning(const SampleSlot& slot);

}  // namespace engine
