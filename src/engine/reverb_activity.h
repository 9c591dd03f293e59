// When a group's reverb runs (engine/reverb_groups.h: slots share reverbs).
// A reverb costs its full processing even while nothing feeds it, a submix
// with nothing in it still mixes silence into the mastering voice, and a
// detached submix still runs its effect chain. So a group's submix is
// attached, its reverb in its effect chain and its output to the mastering
// voice, only while one of its slots can be heard and for the tail after;
// otherwise it has neither and costs nothing. It is attached before a slot's
// voice is started or resumed (or already when a slot's block first needs
// the group), and detached once all its slots have been silent for longer
// than its reverb tail, in rendered audio (the platform's processing passes),
// not in wall-clock time. The tail is never cut, so the output is the same as
// with every reverb running all the time. The 5.1 room's reverb cannot leave
// its chain (engine/room_layout.h): detached, it is disabled there instead.
//
// A binaural voice's submix (engine/headphones.h) follows the same policy
// on its own, but goes further: its effect cannot leave it (it turns one
// channel into two) and FAudio runs a submix's chain even without an
// output, so once the voice has been silent for longer than the effect's
// tail and the margin, the voice's sends go to its reverb alone and the
// submix is destroyed; before the voice is started or resumed a new one is
// made and sent to, so no onset is lost. While a submix is going, the
// spatial update leaves it alone; the attach makes an update.
//
// Host threads call everything here, under the host lock; the engine
// thread only counts a buffer's end (BufferEndScope). Detaching rides on
// calls the host makes all the time (the listener update, start, bind). Nothing here has a thread
// or timer of its own.
#pragma once

#include <cstdint>

#include "audio/types.h"
#include "engine/records.h"

namespace engine {

// Silence lasts at least this much longer than the tail before a group is
// detached. It covers the engine thread still mixing the quantum in which a
// buffer ended while a host thread already sees the end, and that thread
// running late by a device period or so against the rendered audio.
inline constexpr std::uint32_t kReverbRetireMarginMilliseconds = 100;

// How long a reverb with these parameters keeps sounding after its input
// stops: reflections delay + reverb delay + 1.5 x decay time (90 dB below
// the level it had), rounded up. UINT32_MAX, which is never waited out, for
// a decay that is not a finite number of seconds.
std::uint32_t ReverbTailMilliseconds(const audio::XAUDIO2FX_REVERB_PARAMETERS& parameters);

// Activation has made the engine and it renders nothing yet: its processing
// passes are the clock of the silence counted here from now on.
void CountProcessingPasses(audio::Engine* engine);
// Activation has created every slot's reverb (attached, as the platform
// creates it) and given it its first parameters: the groups are set up, and
// as nothing has entered any reverb yet, with the policy on every group is
// detached at once.
void ReverbActivityActivated();
// Parameters were just applied to the group's reverb.
void NoteReverbParameters(ReverbGroup& group, const audio::XAUDIO2FX_REVERB_PARAMETERS& parameters)
    BREVLIN_REQUIRES(theHostLock);
// Attaches a detached group (host threads): its effect chain and its
// parameters go back, then its output.
void AttachGroup(int group) BREVLIN_REQUIRES(theHostLock);

// The slot's voice is about to be given a buffer and started (start), or
// started again on what it holds (resume). Call before the platform calls,
// so that no quantum feeds a detached reverb. Start also makes a pass.
void BeforeVoiceStarts(SampleSlot& slot);
void BeforeVoiceResumes(SampleSlot& slot);
// The slot's voice was stopped.
void NoteVoiceStopped(SampleSlot& slot);
// The slot's voice was destroyed.
void NoteVoiceGone(SampleSlot& slot);
// The slot's new voice was made with a binaural submix (or without one).
// Under the slot lock, on any thread.
void NoteBinauralSubmix(SampleSlot& slot);
// The slot's binaural submix for the spatial update to send to: null while
// it is gone or going. Under the slot lock.
audio::Voice* LiveBinauralSubmix(const SampleSlot& slot);
// Held on the engine thread while it reports the end of one of the slot's
// buffers: it counts the end, and a retirement pass meanwhile leaves every
// submix alone.
class BufferEndScope {
 public:
  explicit BufferEndScope(SampleSlot& slot);
  ~BufferEndScope();
  BufferEndScope(const BufferEndScope&) = delete;
  BufferEndScope& operator=(const BufferEndScope&) = delete;
};

// One pass over the groups and the binaural submixes (host threads;
// nothing inside a buffer-end report): detaches every group whose slots have
// all been silent for longer than its tail, and every binaural submix whose
// voice has.
void RetireIdleReverbs();

// ---- For tests and benchmarks --------------------------------------------
// With the policy off every group and binaural submix stays attached, as
// the platform created it; turning it off while active attaches every one
// it had detached. On by default.
void SetReverbActivityPolicy(bool on);
bool ReverbActivityPolicy();
// The clock that silence is measured with, in milliseconds (the rendered
// audio, counted in the platform's processing passes, unless replaced; null
// restores it).
using ReverbClock = std::uint64_t (*)();
void SetReverbClock(ReverbClock clock);
// Whether the reverb of the slot's group is attached.
bool ReverbRunning(const SampleSlot& slot);
// Whether the slot's voice has a binaural submix now.
bool BinauralRunning(const SampleSlot& slot);

}  // namespace engine
