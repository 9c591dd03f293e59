// Spatial positioning: the listener and the 3D state of each slot, turned
// into voice settings by X3DAudio whenever a setter changes them.
#include "engine/spatial.h"

#include <cmath>
#include <cstdint>

#include "engine/entries.h"
#include "engine/headphones.h"
#include "engine/reverb_activity.h"

using namespace engine;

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

// Lives for the whole process: a host timer may still fire while the library
// is being unloaded, so the lock is never deleted.
os::LockStorage& SpatialLock() {
  struct Holder {
    os::LockStorage storage;
    Holder() { os::InitializeLock(&storage); }
  };
  static Holder holder;
  return holder.storage;
}

// The most output channels a device can have.
constexpr std::uint32_t kMaxOutputChannels = 64;

thread_local bool onEngineCallback = false;

float DegreesToRadians(float degrees) { return degrees / 180.0f * kPi; }

// A factor of 1 - value for values up to 1; anything else (NaN included)
// leaves the level alone.
float AttenuationFactor(float value) { return value <= 1.0f ? 1.0f - value : 1.0f; }

float FilterFrequency(float coefficient, float occlusionFactor) {
  const float sine = static_cast<float>(std::sin(static_cast<double>(coefficient * kPiOverSix)));
  return 2.0f * sine * occlusionFactor;
}

Vector3 Scaled(const Vector3& v, float factor) {
  return Vector3{v.x * factor, v.y * factor, v.z * factor};
}

void Advance(Vector3& position, const Vector3& velocity, float interval) {
  position.x = position.x + velocity.x * interval;
  position.y = position.y + velocity.y * interval;
  position.z = position.z + velocity.z * interval;
}

void HOSTCALL AutoUpdateTick(HostWord user) {
  SpatialLockGuard guard;
  if (SampleSlot* slot = FindSlot(user)) {
    Advance(slot->position, slot->velocity, kAutoUpdateStep);
  } else if (IsListener(user)) {
    Advance(listenerRecord.position, listenerRecord.velocity, kAutoUpdateStep);
  }
}

void StartAutoUpdate(HostTimer& timer, HostWord user) {
  // A timer already running keeps running: registering another would leave
  // one of them unreachable.
  if (timer != 0) return;
  const HostEntryPoints& host = hostEntryPoints;
  if (host.AIL_register_timer == nullptr) return;
  const HostTimer registered = host.AIL_register_timer(&AutoUpdateTick);
  timer = registered;
  if (registered == 0) return;
  if (host.AIL_set_timer_user != nullptr) host.AIL_set_timer_user(registered, user);
  if (host.AIL_set_timer_frequency != nullptr) {
    host.AIL_set_timer_frequency(registered, kAutoUpdateHertz);
  }
  if (host.AIL_start_timer != nullptr) host.AIL_start_timer(registered);
}

// Object entries reach either a slot or the listener; anything else is
// neither read nor written.
struct Object {
  SampleSlot* slot;
  bool listener;
};

Object Resolve(HostWord handle) {
  if (SampleSlot* slot = FindSlot(handle)) return {slot, false};
  return {nullptr, IsListener(handle)};
}

void Put(float* out, float value) {
  if (out != nullptr) *out = value;
}

void PutVector(float* x, float* y, float* z, const Vector3& v) {
  Put(x, v.x);
  Put(y, v.y);
  Put(z, v.z);
}

void SetVelocity(HostWord object, const Vector3& velocity) {
  SpatialLockGuard guard;
  const Object target = Resolve(object);
  if (target.slot != nullptr) {
    target.slot->velocity = velocity;
    UpdateSlot(*target.slot);
  } else if (target.listener) {
    listenerRecord.velocity = velocity;
    UpdateListener();
  }
}

}  // namespace

SpatialLockGuard::SpatialLockGuard() : locked(!onEngineCallback) {
  if (locked) os::EnterLock(&SpatialLock());
}
SpatialLockGuard::~SpatialLockGuard() {
  if (locked) os::LeaveLock(&SpatialLock());
}

EngineCallbackScope::EngineCallbackScope() : outer(onEngineCallback) { onEngineCallback = true; }
EngineCallbackScope::~EngineCallbackScope() { onEngineCallback = outer; }

void UpdateSlot(SampleSlot& slot) {
  SpatialLockGuard guard;
  audio::Voice* const voice = slot.sourceVoice;
  if (voice == nullptr) return;
  audio::Platform& platform = *audioPlatform;
  EngineState& state = engineState;
  // Without the lock (on the engine's callback thread) the shared block may
  // be in use; such an update calculates into a block and matrix of its own.
  audio::X3DAUDIO_DSP_SETTINGS ownDsp;
  float ownMatrix[kMaxOutputChannels];
  audio::X3DAUDIO_DSP_SETTINGS* dspBlock = &state.dspSettings;
  if (onEngineCallback) {
    // Only the channel counts, which activation alone writes, are read from
    // the shared block.
    ownDsp = audio::X3DAUDIO_DSP_SETTINGS{};
    ownDsp.SrcChannelCount = state.dspSettings.SrcChannelCount;
    ownDsp.DstChannelCount = state.dspSettings.DstChannelCount;
    if (ownDsp.DstChannelCount > kMaxOutputChannels) ownDsp.DstChannelCount = kMaxOutputChannels;
    ownDsp.pMatrixCoefficients = ownMatrix;
    dspBlock = &ownDsp;
  }
  audio::X3DAUDIO_DSP_SETTINGS& dsp = *dspBlock;

  audio::X3DAUDIO_CONE cone{};
  cone.InnerAngle = DegreesToRadians(slot.coneInnerAngle);
  cone.OuterAngle = DegreesToRadians(slot.coneOuterAngle);
  if (cone.InnerAngle > cone.OuterAngle) cone.OuterAngle = cone.InnerAngle;
  cone.InnerVolume = 1.0f;
  cone.InnerLPF = 1.0f;
  cone.InnerReverb = 1.0f;
  const float outerLevel = ConeLevelToGain(slot.coneOuterVolume);
  cone.OuterVolume = outerLevel;
  cone.OuterLPF = outerLevel;
  cone.OuterReverb = outerLevel;

  audio::X3DAUDIO_DISTANCE_CURVE_POINT reverbPoints[2] = {{0.0f, 1.0f}, {1.0f, 1.0f}};
  audio::X3DAUDIO_DISTANCE_CURVE reverbCurve{reverbPoints, 2};

  audio::X3DAUDIO_EMITTER emitter{};
  emitter.pCone = &cone;
  emitter.OrientFront = slot.face;
  emitter.OrientTop = slot.up;
  emitter.Position = slot.position;
  emitter.Velocity = Scaled(slot.velocity, kVelocityScale);
  emitter.InnerRadius = 0.0f;
  emitter.InnerRadiusAngle = 0.0f;
  emitter.ChannelCount = 1;
  emitter.ChannelRadius = 0.0f;
  emitter.pChannelAzimuths = nullptr;
  emitter.pVolumeCurve = nullptr;
  emitter.pLFECurve = nullptr;
  emitter.pLPFDirectCurve = nullptr;
  emitter.pLPFReverbCurve = nullptr;
  emitter.pReverbCurve = &reverbCurve;
  emitter.CurveDistanceScaler = slot.minimumDistance;
  emitter.DopplerScaler = 0.0f;

  platform.X3DAudioCalculate(&state.x3dInstance, &listenerRecord.x3dListener, &emitter,
                             kCalculateFlags, &dsp);

  if (slot.binaural) {
    SendBinaural(slot, dsp);
  } else {
    platform.SetOutputMatrix(voice, state.masteringVoice, 1, dsp.DstChannelCount,
                             dsp.pMatrixCoefficients, 0);
  }
  audio::Voice* const submix = slot.reverbSubmix;
  if (submix != nullptr) {
    dsp.ReverbLevel = dsp.ReverbLevel * state.reverbVolume;
    const float reverbSend = dsp.ReverbLevel;
    // With headphones the reverb hears the effect's dry channel alone.
    const float binauralSend[audio::kBinauralChannels] = {0.0f, 0.0f, reverbSend};
    platform.SetOutputMatrix(voice, submix, slot.binaural ? audio::kBinauralChannels : 1, 1,
                             slot.binaural ? binauralSend : &reverbSend, 0);
  }

  float ratio = 1.0f;
  const std::uint32_t sampleRate = slot.sourceFormat.nSamplesPerSec;
  if (slot.playbackRate != 0 && sampleRate != 0) {
    ratio = static_cast<float>(slot.playbackRate) / static_cast<float>(sampleRate);
  }
  ratio = ratio * dsp.DopplerFactor;
  platform.SetFrequencyRatio(voice, ratio, 0);

  platform.SetVolume(voice, HostVolumeToGain(slot.volume) * AttenuationFactor(slot.obstruction), 0);

  const float occlusionFactor = AttenuationFactor(slot.occlusion);
  audio::XAUDIO2_FILTER_PARAMETERS direct{
      audio::LowPassFilter, FilterFrequency(dsp.LPFDirectCoefficient, occlusionFactor), 1.0f};
  platform.SetOutputFilterParameters(voice, state.masteringVoice, &direct, 0);
  if (submix != nullptr) {
    audio::XAUDIO2_FILTER_PARAMETERS reverb{
        audio::LowPassFilter, FilterFrequency(dsp.LPFReverbCoefficient, occlusionFactor), 1.0f};
    platform.SetOutputFilterParameters(voice, submix, &reverb, 0);
  }
}

void UpdateListener() {
  SpatialLockGuard guard;
  ListenerRecord& listener = listenerRecord;
  listener.x3dListener.OrientFront = listener.front;
  listener.x3dListener.OrientTop = listener.top;
  listener.x3dListener.Position = listener.position;
  listener.x3dListener.Velocity = Scaled(listener.velocity, kVelocityScale);
  SampleSlot* const table = engineState.slots;
  if (table == nullptr) return;
  for (int i = 0; i < kSlotCount; ++i) UpdateSlot(table[i]);
  RetireIdleReverbs();
}

void StopAutoUpdate(HostTimer& timer) {
  const HostTimer running = timer;
  if (running == 0) return;
  // The spatial lock is not held here: the host may wait for a tick in
  // progress, and the tick takes that lock.
  const HostEntryPoints& host = hostEntryPoints;
  if (host.AIL_stop_timer != nullptr) host.AIL_stop_timer(running);
  if (host.AIL_release_timer_handle != nullptr) host.AIL_release_timer_handle(running);
  timer = 0;
}

}  // namespace engine

extern "C" {

void HOSTCALL M3D_set_3D_position(HostWord object, float x, float y, float z) {
  SpatialLockGuard guard;
  const Object target = Resolve(object);
  if (target.slot != nullptr) {
    target.slot->position = Vector3{x, y, z};
    UpdateSlot(*target.slot);
  } else if (target.listener) {
    listenerRecord.position = Vector3{x, y, z};
    UpdateListener();
  }
}

void HOSTCALL M3D_3D_position(HostWord object, float* x, float* y, float* z) {
  SpatialLockGuard guard;
  const Object target = Resolve(object);
  if (target.slot != nullptr) {
    PutVector(x, y, z, target.slot->position);
  } else if (target.listener) {
    PutVector(x, y, z, listenerRecord.position);
  }
}

void HOSTCALL M3D_set_3D_velocity(HostWord object, float dx, float dy, float dz, float magnitude) {
  SetVelocity(object, Vector3{dx * magnitude, dy * magnitude, dz * magnitude});
}

void HOSTCALL M3D_set_3D_velocity_vector(HostWord object, float dx, float dy, float dz) {
  SetVelocity(object, Vector3{dx, dy, dz});
}

void HOSTCALL M3D_3D_velocity(HostWord object, float* dx, float* dy, float* dz) {
  SpatialLockGuard guard;
  const Object target = Resolve(object);
  if (target.slot != nullptr) {
    PutVector(dx, dy, dz, target.slot->velocity);
  } else if (target.listener) {
    PutVector(dx, dy, dz, listenerRecord.velocity);
  }
}

void HOSTCALL M3D_set_3D_orientation(HostWord object, float faceX, float faceY, float faceZ,
                                     float upX, float upY, float upZ) {
  SpatialLockGuard guard;
  const Object target = Resolve(object);
  if (target.slot != nullptr) {
    target.slot->face = Vector3{faceX, faceY, faceZ};
    target.slot->up = Vector3{upX, upY, upZ};
    UpdateSlot(*target.slot);
  } else if (target.listener) {
    // The host hands the listener's facing in the second triple; its top
    // stays upright.
    listenerRecord.front = Vector3{upX, upY, upZ};
    UpdateListener();
  }
}

void HOSTCALL M3D_3D_orientation(HostWord object, float* faceX, float* faceY, float* faceZ,
                                 float* upX, float* upY, float* upZ) {
  SpatialLockGuard guard;
  const Object target = Resolve(object);
  if (target.slot != nullptr) {
    PutVector(faceX, faceY, faceZ, target.slot->face);
    PutVector(upX, upY, upZ, target.slot->up);
  } else if (target.listener) {
    PutVector(faceX, faceY, faceZ, listenerRecord.front);
    PutVector(upX, upY, upZ, listenerRecord.front);
  }
}

void HOSTCALL M3D_3D_update_position(HostWord object, float interval) {
  SpatialLockGuard guard;
  const Object target = Resolve(object);
  if (target.slot != nullptr) {
    Advance(target.slot->position, target.slot->velocity, interval);
  } else if (target.listener) {
    Advance(listenerRecord.position, listenerRecord.velocity, interval);
  }
}

void HOSTCALL M3D_3D_auto_update_position(HostWord object, std::int32_t enable) {
  const Object target = Resolve(object);
  HostTimer* timer = nullptr;
  if (target.slot != nullptr) {
    timer = &target.slot->autoUpdateTimer;
  } else if (target.listener) {
    timer = &listenerRecord.autoUpdateTimer;
  } else {
    return;
  }
  if (enable != 0) {
    StartAutoUpdate(*timer, object);
  } else {
    StopAutoUpdate(*timer);
  }
}

void HOSTCALL M3D_set_3D_sample_distances(HostWord sample, float maximum, float minimum) {
  SpatialLockGuard guard;
  SampleSlot* slot = FindSlot(sample);
  if (slot == nullptr) return;
  slot->maximumDistance = maximum;
  slot->minimumDistance = minimum;
  UpdateSlot(*slot);
}

void HOSTCALL M3D_3D_sample_distances(HostWord sample, float* maximum, float* minimum) {
  SpatialLockGuard guard;
  const SampleSlot* slot = FindSlot(sample);
  if (slot == nullptr) return;
  Put(maximum, slot->maximumDistance);
  Put(minimum, slot->minimumDistance);
}

void HOSTCALL M3D_set_3D_sample_cone(HostWord sample, float innerAngle, float outerAngle,
                                     std::int32_t outerVolume) {
  SpatialLockGuard guard;
  SampleSlot* slot = FindSlot(sample);
  if (slot == nullptr) return;
  slot->coneInnerAngle = innerAngle;
  slot->coneOuterAngle = outerAngle;
  slot->coneOuterVolume = outerVolume;
  UpdateSlot(*slot);
}

void HOSTCALL M3D_3D_sample_cone(HostWord sample, float* innerAngle, float* outerAngle,
                                 std::int32_t* outerVolume) {
  SpatialLockGuard guard;
  const SampleSlot* slot = FindSlot(sample);
  if (slot == nullptr) return;
  Put(innerAngle, slot->coneInnerAngle);
  Put(outerAngle, slot->coneOuterAngle);
  if (outerVolume != nullptr) *outerVolume = slot->coneOuterVolume;
}

void HOSTCALL M3D_set_3D_sample_obstruction(HostWord sample, float obstruction) {
  SpatialLockGuard guard;
  SampleSlot* slot = FindSlot(sample);
  if (slot == nullptr) return;
  slot->obstruction = obstruction;
  UpdateSlot(*slot);
}

float HOSTCALL M3D_3D_sample_obstruction(HostWord sample) {
  SpatialLockGuard guard;
  const SampleSlot* slot = FindSlot(sample);
  return slot != nullptr ? slot->obstruction : 0.0f;
}

void HOSTCALL M3D_set_3D_sample_occlusion(HostWord sample, float occlusion) {
  SpatialLockGuard guard;
  SampleSlot* slot = FindSlot(sample);
  if (slot == nullptr) return;
  slot->occlusion = occlusion;
  UpdateSlot(*slot);
}

float HOSTCALL M3D_3D_sample_occlusion(HostWord sample) {
  SpatialLockGuard guard;
  const SampleSlot* slot = FindSlot(sample);
  return slot != nullptr ? slot->occlusion : 0.0f;
}

}  // extern "C"
