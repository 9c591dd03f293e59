// Spatial positioning: the listener and the 3D state of each slot, turned
// into voice settings by X3DAudio whenever a setter changes them.
#include "engine/spatial.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/headphones.h"
#include "engine/path_filters.h"
#include "engine/reverb_activity.h"
#include "engine/usable_values.h"

namespace engine {

namespace {

// Single-precision pi and pi/6, so that the angle and filter arithmetic
// gives the same bits on every platform.
constexpr float kPi = 3.1415927f;
constexpr float kPiOverSix = 0.5235988f;

constexpr std::uint32_t kCalculateFlags =
    audio::X3DAUDIO_CALCULATE_MATRIX | audio::X3DAUDIO_CALCULATE_LPF_DIRECT |
    audio::X3DAUDIO_CALCULATE_LPF_REVERB | audio::X3DAUDIO_CALCULATE_REVERB |
    audio::X3DAUDIO_CALCULATE_DOPPLER;
static_assert(kCalculateFlags == 61);

// Velocities arrive in units per millisecond; X3DAudio wants them per second.
constexpr float kVelocityScale = 1000.0f;
// The automatic update runs at 10 Hz, so each tick moves 100 ms of velocity.
constexpr std::uint32_t kAutoUpdateHertz = 10;
constexpr float kAutoUpdateStep = 100.0f;

float DegreesToRadians(float degrees) { return degrees / 180.0f * kPi; }

// A factor of 1 - value for values up to 1; anything else (NaN included)
// leaves the level alone.
float AttenuationFactor(float value) { return value <= 1.0f ? 1.0f - value : 1.0f; }

// The sine of the filter arithmetic, in double precision and taken back to
// single, is the dearest part of an update; the coefficients X3DAudio gives
// repeat from one update to the next (its default curves are flat beyond
// the minimum distance), so each send keeps the last angle's sine: the angle
// and the result in one atomic word, read and written by every thread.
// An empty word holds the sine of +0, which is +0.
float Sine(float angle, std::atomic<std::uint64_t>& last) {
  const std::uint32_t angleBits = std::bit_cast<std::uint32_t>(angle);
  const std::uint64_t known = last.load(std::memory_order_relaxed);
  if (static_cast<std::uint32_t>(known >> 32) == angleBits)
    return std::bit_cast<float>(static_cast<std::uint32_t>(known));
  const float sine = static_cast<float>(std::sin(static_cast<double>(angle)));
  last.store(std::uint64_t{angleBits} << 32 | std::bit_cast<std::uint32_t>(sine),
             std::memory_order_relaxed);
  return sine;
}
std::atomic<std::uint64_t> lastDirectSine{0};
std::atomic<std::uint64_t> lastReverbSine{0};

float FilterFrequency(float coefficient, float occlusionFactor,
                      std::atomic<std::uint64_t>& lastSine) {
  return usable::FilterFrequency(2.0f * Sine(coefficient * kPiOverSix, lastSine) * occlusionFactor);
}

Vector3 Scaled(const Vector3& v, float factor) {
  return Vector3{v.x * factor, v.y * factor, v.z * factor};
}

void Advance(Vector3& position, const Vector3& velocity, float interval) {
  position.x = position.x + velocity.x * interval;
  position.y = position.y + velocity.y * interval;
  position.z = position.z + velocity.z * interval;
}

// What X3DAudio gets of a slot's emitter, made from the host's values where
// they are written, under the slot lock (engine/usable_values.h): one call
// for each of the values a setter writes, and all of them at once.
void MakeUsablePosition(SampleSlot& slot) { usable::Position(slot.position, slot.usable); }

void MakeUsableVelocity(SampleSlot& slot) {
  usable::Velocity(Scaled(slot.velocity, kVelocityScale), slot.usable);
}

void MakeUsableOrientation(SampleSlot& slot) {
  UsableSpatial& made = slot.usable;
  usable::Orientation(slot.face, slot.up, made, made.orientFront, made.orientTop);
}

void MakeUsableDistances(SampleSlot& slot) {
  slot.usable.distanceScaler = usable::DistanceScaler(slot.minimumDistance);
}

void MakeUsableCone(SampleSlot& slot) {
  usable::Cone(DegreesToRadians(slot.coneInnerAngle), DegreesToRadians(slot.coneOuterAngle),
               slot.coneOuterGain, slot.usable.cone);
}

void MakeUsableEmitter(SampleSlot& slot) {
  MakeUsableCone(slot);
  MakeUsableOrientation(slot);
  MakeUsablePosition(slot);
  MakeUsableVelocity(slot);
  MakeUsableDistances(slot);
  slot.usable.made = true;
}
}  // namespace

// The timer thread takes the slot lock only: a host thread holds it for a
// few memory writes at a time, never while it waits for anything. A tick of
// a timer that was stopped meanwhile (its object released, or its update
// switched off) finds no timer on the object and changes nothing.
void AutoUpdateTick(HostWord user) {
  SlotLockGuard lock;
  if (SampleSlot* slot = FindSlot(user, nullptr)) {
    if (slot->autoUpdateTimer != 0) {
      Advance(slot->position, slot->velocity, kAutoUpdateStep);
      MakeUsablePosition(*slot);
    }
  } else if (IsListener(user)) {
    if (listenerRecord.autoUpdateTimer != 0) {
      Advance(listenerRecord.position, listenerRecord.velocity, kAutoUpdateStep);
    }
  }
}

namespace {

// Host threads only, host lock held: the host's timer functions may wait for
// a tick in progress, and the tick takes the slot lock, so that is not held.
void StartAutoUpdate(HostTimer& timer, HostWord user) {
  {
    // A timer already running keeps running: registering another would leave
    // one of them unreachable.
    SlotLockGuard lock;
    if (timer != 0) return;
  }
  const HostServices& host = Host();
  const HostTimer registered = host.registerTimer();
  if (registered == 0) return;
  {
    SlotLockGuard lock;
    timer = registered;
  }
  host.setTimerUser(registered, user);
  host.setTimerFrequency(registered, kAutoUpdateHertz);
  host.startTimer(registered);
}

void Put(float* out, float value) {
  if (out != nullptr) *out = value;
}

void PutVector(float* x, float* y, float* z, const Vector3& v) {
  Put(x, v.x);
  Put(y, v.y);
  Put(z, v.z);
}

template <typename Write>
void WriteAndUpdate(SampleSlot& slot, Write write);

// Writes one of an object's vectors and recomputes what it changes.
void SetObjectVector(Object target, Vector3 SampleSlot::*slotField,
                     Vector3 ListenerRecord::*listenerField, const Vector3& value) {
  if (target.slot != nullptr) {
    WriteAndUpdate(*target.slot, [&](SampleSlot& slot) {
      slot.*slotField = value;
      if (slotField == &SampleSlot::position) {
        MakeUsablePosition(slot);
      } else {
        MakeUsableVelocity(slot);
      }
    });
  } else if (target.listener) {
    {
      SlotLockGuard lock;
      listenerRecord.*listenerField = value;
    }
    UpdateListener();
  }
}

void GetObjectVector(Object target, const Vector3 SampleSlot::*slotField,
                     const Vector3 ListenerRecord::*listenerField, float* x, float* y, float* z) {
  SlotLockGuard lock;
  if (target.slot != nullptr) {
    PutVector(x, y, z, target.slot->*slotField);
  } else if (target.listener) {
    PutVector(x, y, z, listenerRecord.*listenerField);
  }
}

// Full reverb level at any distance: the distance alone does not make a
// sample drier. Every update's emitter points to it; X3DAudio only reads it,
// and nothing writes it.
audio::X3DAUDIO_DISTANCE_CURVE_POINT fullReverbPoints[2] = {{0.0f, 1.0f}, {1.0f, 1.0f}};
audio::X3DAUDIO_DISTANCE_CURVE fullReverbCurve{fullReverbPoints, 2};

// What one spatial update reads, copied under the slot lock straight into
// the blocks X3DAudio reads, which live for that update only: the platform
// calls that follow run without the lock.
struct UpdateFrame {
  audio::X3DAUDIO_EMITTER emitter;
  audio::X3DAUDIO_CONE cone;
  audio::X3DAUDIO_LISTENER listener;
  audio::Voice* voice;
  audio::Voice* directSend;  // the master, or a binaural voice's submix (null while it is gone)
  audio::Voice* submix;
  bool binaural;
  std::int32_t playbackRate;
  std::uint32_t sampleRate;
  float volumeGain;
  float occlusion, obstruction;
  float reverbVolume;
};

// Under the slot lock: false when the slot has no voice to update. Writes
// only the slot's usable spatial inputs, the first time after a reset.
bool ReadFrame(SampleSlot& slot, UpdateFrame& frame) {
  frame.voice = slot.sourceVoice;
  if (frame.voice == nullptr) return false;
  frame.binaural = slot.binaural;
  frame.directSend = slot.binaural ? LiveBinauralSubmix(slot) : engineState.masteringVoice;
  frame.submix = slot.reverbSend;

  // Every value X3DAudio reads has passed engine/usable_values.h, where the
  // setters stored it: what the host stored stays as it gave it.
  if (!slot.usable.made) MakeUsableEmitter(slot);
  const UsableSpatial& made = slot.usable;
  frame.cone = made.cone;

  audio::X3DAUDIO_EMITTER& emitter = frame.emitter;
  emitter.pCone = &frame.cone;
  emitter.OrientFront = made.orientFront;
  emitter.OrientTop = made.orientTop;
  emitter.Position = made.position;
  emitter.Velocity = made.velocity;
  emitter.InnerRadius = 0.0f;
  emitter.InnerRadiusAngle = 0.0f;
  emitter.ChannelCount = 1;
  emitter.ChannelRadius = 0.0f;
  emitter.pChannelAzimuths = nullptr;
  emitter.pVolumeCurve = nullptr;
  emitter.pLFECurve = nullptr;
  emitter.pLPFDirectCurve = nullptr;
  emitter.pLPFReverbCurve = nullptr;
  emitter.pReverbCurve = &fullReverbCurve;
  emitter.CurveDistanceScaler = made.distanceScaler;
  emitter.DopplerScaler = engineState.dopplerScale;

  frame.listener = listenerRecord.x3dListener;
  frame.playbackRate = slot.playbackRate;
  frame.sampleRate = slot.sourceFormat.nSamplesPerSec;
  frame.volumeGain = slot.volumeGain;
  frame.occlusion = slot.occlusion;
  frame.obstruction = slot.obstruction;
  frame.reverbVolume = engineState.reverbVolume;
  return true;
}

// The platform calls of a spatial update, from its frame (host lock held).
void ApplyUpdate(const UpdateFrame& frame) {
  audio::Platform& platform = *audioPlatform;
  EngineState& state = engineState;
  audio::X3DAUDIO_DSP_SETTINGS& dsp = state.dspSettings;

  platform.X3DAudioCalculate(&state.x3dInstance, &frame.listener, &frame.emitter, kCalculateFlags,
                             &dsp);
  // Whatever the platform's X3DAudio made of them, no level below leaves
  // the platform's ranges.
  usable::CalculatedSettings(dsp);

  audio::Voice* const voice = frame.voice;
  // A binaural voice without its submix has no direct send meanwhile.
  audio::Voice* const directSend = frame.directSend;
  if (frame.binaural) {
    if (directSend != nullptr) {
      SendBinaural(voice, directSend, frame.emitter.Position, frame.listener, dsp);
    }
  } else {
    SetDirectMatrix(voice, directSend, dsp.DstChannelCount, dsp.pMatrixCoefficients);
  }
  audio::Voice* const submix = frame.submix;
  if (submix != nullptr) {
    dsp.ReverbLevel = dsp.ReverbLevel * usable::ReverbVolume(frame.reverbVolume);
    SetReverbLevel(voice, submix, dsp.ReverbLevel);
  }

  float ratio = 1.0f;
  const std::uint32_t sampleRate = frame.sampleRate;
  if (frame.playbackRate != 0 && sampleRate != 0) {
    ratio = static_cast<float>(frame.playbackRate) / static_cast<float>(sampleRate);
  }
  ratio = ratio * dsp.DopplerFactor;
  platform.SetFrequencyRatio(voice, usable::FrequencyRatio(ratio), 0);

  platform.SetVolume(voice, usable::Gain(frame.volumeGain * AttenuationFactor(frame.obstruction)),
                     0);

  // Both filters in one call, whichever sends the voice has now: a path
  // whose send is gone meanwhile is filtered unheard, and is right the
  // moment its send comes back.
  const float occlusionFactor = AttenuationFactor(frame.occlusion);
  SetPathFilters(voice,
                 audio::PathFilterParameters{
                     FilterFrequency(dsp.LPFDirectCoefficient, occlusionFactor, lastDirectSine),
                     FilterFrequency(dsp.LPFReverbCoefficient, occlusionFactor, lastReverbSine)});
}

// A spatial update after a write of its inputs, made under the slot lock
// that the update reads them under: one lock for both. The caller holds the
// host lock (every entry takes it before it looks the handle up).
template <typename Write>
void WriteAndUpdate(SampleSlot& slot, Write write) {
  UpdateFrame frame;
  {
    SlotLockGuard lock;
    write(slot);
    if (!ReadFrame(slot, frame)) return;
  }
  ApplyUpdate(frame);
}

}  // namespace

void UpdateSlot(SampleSlot& slot) {
  HostLockGuard guard;
  WriteAndUpdate(slot, [](SampleSlot&) {});
}

void UpdateListener() {
  HostLockGuard guard;
  SampleSlot* table = nullptr;
  {
    SlotLockGuard lock;
    ListenerRecord& listener = listenerRecord;
    audio::X3DAUDIO_LISTENER& block = listener.x3dListener;
    // What X3DAudio reads passes engine/usable_values.h; the record keeps
    // what the host gave.
    usable::Orientation(listener.front, listener.top, listener.usable, block.OrientFront,
                        block.OrientTop);
    block.Position = usable::Position(listener.position, listener.usable);
    block.Velocity = usable::Velocity(Scaled(listener.velocity, kVelocityScale), listener.usable);
    table = engineState.slots;
  }
  if (table == nullptr) return;
  for (int i = 0; i < kSlotCount; ++i) WriteAndUpdate(table[i], [](SampleSlot&) {});
  RetireIdleReverbs();
}

void StopAutoUpdate(HostTimer& timer) {
  HostTimer running = 0;
  {
    SlotLockGuard lock;
    running = timer;
    timer = 0;
  }
  if (running != 0) StopHostTimer(running);
}

void StopHostTimer(HostTimer timer) {
  const HostServices& host = Host();
  host.stopTimer(timer);
  host.releaseTimer(timer);
}

void SetObjectPosition(Object target, float x, float y, float z) {
  SetObjectVector(target, &SampleSlot::position, &ListenerRecord::position, Vector3{x, y, z});
}

void ObjectPosition(Object target, float* x, float* y, float* z) {
  GetObjectVector(target, &SampleSlot::position, &ListenerRecord::position, x, y, z);
}

void SetObjectVelocity(Object target, float dx, float dy, float dz, float magnitude) {
  SetObjectVector(target, &SampleSlot::velocity, &ListenerRecord::velocity,
                  Vector3{dx * magnitude, dy * magnitude, dz * magnitude});
}

void SetObjectVelocityVector(Object target, float dx, float dy, float dz) {
  SetObjectVector(target, &SampleSlot::velocity, &ListenerRecord::velocity, Vector3{dx, dy, dz});
}

void ObjectVelocity(Object target, float* dx, float* dy, float* dz) {
  GetObjectVector(target, &SampleSlot::velocity, &ListenerRecord::velocity, dx, dy, dz);
}

void SetObjectOrientation(Object target, float faceX, float faceY, float faceZ, float upX,
                          float upY, float upZ) {
  if (target.slot != nullptr) {
    WriteAndUpdate(*target.slot, [&](SampleSlot& slot) {
      slot.face = Vector3{faceX, faceY, faceZ};
      slot.up = Vector3{upX, upY, upZ};
      MakeUsableOrientation(slot);
    });
  } else if (target.listener) {
    // The host hands the listener's facing in the second triple; its top
    // stays upright.
    {
      SlotLockGuard lock;
      listenerRecord.front = Vector3{upX, upY, upZ};
    }
    UpdateListener();
  }
}

void ObjectOrientation(Object target, float* faceX, float* faceY, float* faceZ, float* upX,
                       float* upY, float* upZ) {
  SlotLockGuard lock;
  if (target.slot != nullptr) {
    PutVector(faceX, faceY, faceZ, target.slot->face);
    PutVector(upX, upY, upZ, target.slot->up);
  } else if (target.listener) {
    PutVector(faceX, faceY, faceZ, listenerRecord.front);
    PutVector(upX, upY, upZ, listenerRecord.front);
  }
}

void UpdateObjectPosition(Object target, float interval) {
  SlotLockGuard lock;
  if (target.slot != nullptr) {
    Advance(target.slot->position, target.slot->velocity, interval);
    MakeUsablePosition(*target.slot);
  } else if (target.listener) {
    Advance(listenerRecord.position, listenerRecord.velocity, interval);
  }
}

void AutoUpdateObjectPosition(Object target, std::int32_t enable) {
  HostTimer* timer = nullptr;
  if (target.slot != nullptr) {
    timer = &target.slot->autoUpdateTimer;
  } else if (target.listener) {
    timer = &listenerRecord.autoUpdateTimer;
  } else {
    return;
  }
  if (enable == 0) {
    StopAutoUpdate(*timer);
  } else {
    StartAutoUpdate(*timer, target.slot != nullptr ? HandleOf(target.slot) : ListenerHandle());
  }
}

void SetSampleDistances(SampleSlot& slot, float maximum, float minimum) {
  WriteAndUpdate(slot, [&](SampleSlot& written) {
    written.maximumDistance = maximum;
    written.minimumDistance = minimum;
    MakeUsableDistances(written);
  });
}

void SampleDistances(SampleSlot& slot, float* maximum, float* minimum) {
  SlotLockGuard lock;
  Put(maximum, slot.maximumDistance);
  Put(minimum, slot.minimumDistance);
}

void SetSampleCone(SampleSlot& slot, float innerAngle, float outerAngle, std::int32_t outerVolume,
                   float outerGain) {
  WriteAndUpdate(slot, [&](SampleSlot& written) {
    written.coneInnerAngle = innerAngle;
    written.coneOuterAngle = outerAngle;
    written.coneOuterVolume = outerVolume;
    written.coneOuterGain = outerGain;
    MakeUsableCone(written);
  });
}

void SampleCone(SampleSlot& slot, float* innerAngle, float* outerAngle, std::int32_t* outerVolume) {
  SlotLockGuard lock;
  Put(innerAngle, slot.coneInnerAngle);
  Put(outerAngle, slot.coneOuterAngle);
  if (outerVolume != nullptr) *outerVolume = slot.coneOuterVolume;
}

void SetSampleObstruction(SampleSlot& slot, float obstruction) {
  WriteAndUpdate(slot, [&](SampleSlot& written) { written.obstruction = obstruction; });
}

float SampleObstruction(SampleSlot& slot) {
  SlotLockGuard lock;
  return slot.obstruction;
}

void SetSampleOcclusion(SampleSlot& slot, float occlusion) {
  WriteAndUpdate(slot, [&](SampleSlot& written) { written.occlusion = occlusion; });
}

float SampleOcclusion(SampleSlot& slot) {
  SlotLockGuard lock;
  return slot.occlusion;
}

}  // namespace engine
