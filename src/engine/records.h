// The engine's records: EngineState, the slot table of SampleSlot records
// and the one ListenerRecord. A sample handle is the address of a SampleSlot,
// the listener handle the address of the ListenerRecord.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/platform.h"
#include "audio/types.h"
#include "engine/host_services.h"
#include "engine/locks.h"
#include "engine/room_layout.h"
#include "engine/usable_values.h"
#include "os/abi.h"

namespace engine {

inline constexpr int kSlotCount = 64;

// The status a slot reports to the host.
enum SlotStatus : std::uint32_t {
  kSlotFree = 1,
  kSlotDone = 2,
  kSlotPlaying = 4,
  kSlotStopped = 8,
};

using Vector3 = audio::X3DAUDIO_VECTOR;

// Gives a record the state it is made in, every field zero. Its atomic
// fields make it impossible to assign, so it is made afresh where it is; no
// other thread may be reaching it meanwhile.
template <typename Record>
void MakeAfresh(Record& record) {
  std::destroy_at(&record);
  std::construct_at(&record);
}

// Whether a slot's voice can be feeding its reverb (engine/reverb_activity.h
// reads it). Atomic: the engine thread's buffer-end report counts ends
// while host threads start and stop samples and look for reverbs to retire.
struct ReverbActivity {
  std::atomic<std::uint32_t> running;    // started or resumed, neither stopped nor ended since
  std::atomic<std::uint32_t> submitted;  // buffers given to the current voice
  std::atomic<std::uint32_t> ended;      // of those, finished
};

// What the activity policy (engine/reverb_activity.h) keeps of a submix
// that it detaches while nothing feeds it. All zero is a submix as the
// platform creates it: attached, no silence seen yet.
struct SubmixActivity {
  // Host threads only, under the host lock:
  std::uint32_t silenceSeen BREVLIN_GUARDED_BY(theHostLock);  // silentSince is set
  std::uint64_t silentSince BREVLIN_GUARDED_BY(theHostLock);  // milliseconds
  // Atomic, with no lock of their own:
  std::atomic<std::uint32_t> detached;  // taken out of the mix: costs nothing
  std::atomic<std::uint32_t> retiring;  // a retirement pass is detaching it
};

// A reverb submix that the slots whose reverb blocks are equal share
// (engine/reverb_groups.h). Group k uses the reverb effect and submix that
// activation made for slot k. All zero is a group as activation leaves it
// before the groups are set up: attached, nothing known of it yet.
struct ReverbGroup {
  // Host threads only, under the host lock. Its reverb block, the key:
  audio::XAUDIO2FX_REVERB_PARAMETERS parameters BREVLIN_GUARDED_BY(theHostLock);
  std::uint32_t members BREVLIN_GUARDED_BY(theHostLock);    // slots assigned to it
  std::uint32_t tailKnown BREVLIN_GUARDED_BY(theHostLock);  // parameters have been applied
  // Milliseconds: the tail of the parameters last applied, and the longest
  // applied since it was attached.
  std::uint32_t tail BREVLIN_GUARDED_BY(theHostLock);
  std::uint32_t longestTail BREVLIN_GUARDED_BY(theHostLock);
  SubmixActivity activity;

  void Reset() { MakeAfresh(*this); }
};

// The plain fields are guarded by the slot lock (engine/locks.h), which
// every thread that writes them holds and the engine thread reads them
// under; the atomic ones are also reached without it.
struct SampleSlot {
  std::int32_t slotMarker;  // 1 in every slot; 0 in the listener
  std::uint32_t status;     // SlotStatus
  audio::WAVEFORMATEX sourceFormat;
  const std::uint8_t* sampleData;
  std::uint32_t sampleLength;
  Vector3 position;
  Vector3 face;
  Vector3 up;
  Vector3 velocity;  // host units per millisecond
  std::int32_t playbackRate;
  // The volume as the host gave it, a word of the host's that only the
  // entries can read (the getter hands it back as it came), and the gain
  // the entries made of it, which the update uses.
  std::uint32_t volume;
  float volumeGain;
  std::int32_t loopStart;
  std::int32_t loopEnd;
  std::int32_t loopCount;
  float maximumDistance;
  float minimumDistance;
  float coneInnerAngle;          // degrees
  float coneOuterAngle;          // degrees
  std::int32_t coneOuterVolume;  // as the host gave it
  float coneOuterGain;           // the gain the entries made of it
  HostTimer autoUpdateTimer;
  HostWord endOfSampleValue;
  EndOfSampleCallback endOfSampleCallback;
  // Buffer ends of the slot's voice not yet handed to the host's callback
  // (engine/worker.h); an end or a rebind forgets them.
  std::uint32_t endReports;
  float occlusion;
  float obstruction;
  float effectsLevel;
  // The spatial inputs the update last found usable (engine/usable_values.h).
  UsableSpatial usable;
  audio::Voice* sourceVoice;
  // The source voice renders binaurally (engine/headphones.h), through
  // this submix of its own; null while the voice idles, and always for a
  // voice without headphones.
  bool binaural;
  audio::Voice* binauralSubmix;
  audio::XAUDIO2_BUFFER buffer;
  // Everything above is what release clears; these live as long as the table.
  audio::Effect* reverbEffect;
  audio::Voice* reverbSubmix;
  ReverbActivity reverbActivity;
  // The reverb block this slot's sound gets, the group that has it and that
  // group's submix, where the voice's reverb send goes (engine/reverb_groups.h).
  audio::XAUDIO2FX_REVERB_PARAMETERS reverbParameters;
  // Written and read by host threads, under the host lock.
  std::atomic<std::int32_t> reverbGroup;
  audio::Voice* reverbSend;
  // Of the binaural submix, set afresh with each voice; detached is its
  // being gone.
  SubmixActivity binauralActivity;

  // As the table is made: every field zero.
  void Reset() { MakeAfresh(*this); }
};

struct ListenerRecord {
  std::int32_t slotMarker;  // always 0
  Vector3 position;
  Vector3 front;
  Vector3 top;
  Vector3 velocity;
  HostTimer autoUpdateTimer;
  audio::X3DAUDIO_LISTENER x3dListener;
  UsableSpatial usable;  // as in SampleSlot
};

struct EngineState {
  audio::Engine* xaudio2;
  audio::Voice* masteringVoice;
  audio::XAUDIO2_DEVICE_DETAILS deviceDetails;
  audio::X3DAUDIO_HANDLE x3dInstance;
  audio::X3DAUDIO_DSP_SETTINGS dspSettings;
  float* outputMatrix;
  std::int32_t roomType;
  float reverbVolume;
  float dopplerScale;  // the emitter's Doppler scaler; 0 unless the player sets it
  // Sources render binaurally: the player asked for it and the device has
  // two channels. mixingRate is the mastering voice's rate.
  bool headphones;
  std::uint32_t mixingRate;
  // How every reverb submix plays on the device (engine/room_layout.h).
  RoomLayout roomLayout;
  SampleSlot* slots;
  // Group k uses the reverb objects of slot k (engine/reverb_groups.h).
  ReverbGroup reverbGroups[kSlotCount];

  // As the library starts: every field zero, no slot table.
  void Reset() { MakeAfresh(*this); }
};

extern EngineState engineState;
extern ListenerRecord listenerRecord;

// The audio platform the engine drives (set by activation: the platform's
// own backend unless a test installed another with SetAudioPlatform).
extern audio::Platform* audioPlatform;

// The two handle tests. A handle that is neither a slot of the live table
// (at a record boundary) nor the listener's address is never read through.
// FindSlot is where every sample entry starts (provider/entry_shell.h): it
// reports the calling entry's first refusal; a look-up that is no entry's
// (a timer tick) passes null and reports nothing. Entries look up before
// they take the slot lock, so that a report is written at once rather than
// kept (engine/diagnostics.h).
SampleSlot* FindSlot(HostWord handle, const char* entry = __builtin_FUNCTION());
bool IsListener(HostWord handle);

inline HostWord HandleOf(const SampleSlot* slot) { return reinterpret_cast<HostWord>(slot); }
inline HostWord ListenerHandle() { return reinterpret_cast<HostWord>(&listenerRecord); }

}  // namespace engine
