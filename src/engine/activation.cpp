// Activation: builds the engine (XAudio2 engine, mastering voice, X3DAudio,
// listener, 64 slots each with a reverb and a reverb submix of one input
// channel, which engine/reverb_groups.h shares among the slots and
// engine/room_layout.h places on the device) and takes it down again.
#include "engine/activation.h"

#include <cstddef>
#include <new>

#include "audio/channel_mask.h"
#include "engine/diagnostics.h"
#include "engine/headphones.h"
#include "engine/locks.h"
#include "engine/playback.h"
#include "engine/records.h"
#include "engine/reverb.h"
#include "engine/reverb_activity.h"
#include "engine/room_layout.h"
#include "engine/spatial.h"
#include "engine/worker.h"
#include "settings/settings.h"

namespace engine {
namespace {

constexpr std::uint32_t kAnyProcessor = 0xFFFFFFFF;
constexpr std::uint32_t kMinimumRate = 20000;
constexpr std::uint32_t kMaximumRate = 48000;
constexpr float kSpeedOfSound = 343.5f;

constexpr std::int32_t kResultOk = 0;
constexpr std::int32_t kResultAlreadyStarted = 2;
constexpr std::int32_t kResultNotInitialized = 8;

audio::Platform& Platform() {
  if (audioPlatform == nullptr) audioPlatform = &audio::DefaultPlatform();
  return *audioPlatform;
}

std::uint32_t ClampRate(std::uint32_t rate) {
  if (rate <= kMinimumRate) return kMinimumRate;
  if (rate > kMaximumRate) return kMaximumRate;
  return rate;
}

void WriteSlotDefaults(SampleSlot& slot) {
  slot = SampleSlot{};
  slot.slotMarker = 1;
  slot.status = kSlotFree;
  slot.face = Vector3{0.0f, 0.0f, 1.0f};
  slot.up = Vector3{0.0f, 1.0f, 0.0f};
  slot.minimumDistance = 1.0f;
  slot.coneInnerAngle = 360.0f;
  slot.effectsLevel = 0.0f;
}

// Takes an object's automatic update out of its record, under the slot lock:
// a tick that comes meanwhile finds no timer there and moves nothing.
void TakeTimer(HostTimer& timer, std::uint32_t& wanted, TakenTimers& taken) {
  SlotLockGuard lock;
  wanted = 0;
  if (timer == 0) return;
  if (taken.count < static_cast<int>(sizeof taken.timers / sizeof taken.timers[0])) {
    taken.timers[taken.count++] = timer;
  }
  timer = 0;
}

void ResetListener(TakenTimers& taken) {
  // A timer left running would keep moving the listener it no longer belongs to.
  TakeTimer(listenerRecord.autoUpdateTimer, listenerRecord.autoUpdateWanted, taken);
  {
    SlotLockGuard lock;
    listenerRecord = ListenerRecord{};
    listenerRecord.front.z = 1.0f;
    listenerRecord.top.y = 1.0f;
  }
  UpdateListener();
}

// Everything after the engine, in the order of teardown; slots from the
// first up to (not including) `createdSlots` have their reverb objects.
void ReleaseEngineObjects(SampleSlot* table, int createdSlots) {
  audio::Platform& platform = Platform();
  if (table != nullptr) {
    for (int i = 0; i < createdSlots; ++i) {
      SampleSlot& slot = table[i];
      if (slot.reverbSubmix != nullptr) platform.DestroyVoice(slot.reverbSubmix);
      slot.reverbSubmix = nullptr;
      if (slot.reverbEffect != nullptr) platform.ReleaseEffect(slot.reverbEffect);
      slot.reverbEffect = nullptr;
    }
  }
  audio::Voice* master = nullptr;
  {
    // A timer tick already on its way finds no table rather than a freed one.
    SlotLockGuard lock;
    engineState.slots = nullptr;
    master = engineState.masteringVoice;
    engineState.masteringVoice = nullptr;
  }
  delete[] table;
  if (master != nullptr) platform.DestroyVoice(master);
  delete[] engineState.outputMatrix;
  engineState.outputMatrix = nullptr;
  engineState.dspSettings.pMatrixCoefficients = nullptr;
  platform.ReleaseEngine(engineState.xaudio2);
  engineState.xaudio2 = nullptr;
}

// The device as the player's report needs it: the name (in UTF-8, as the
// log file is), the layout and the rate it runs at.
void ReportDevice(const audio::XAUDIO2_DEVICE_DETAILS& details, std::uint32_t rate) {
  if (!os::LogEnabled(os::LogLevel::kInfo)) return;
  char name[200];
  os::Utf8ForLog(name, sizeof name, details.DisplayName,
                 sizeof details.DisplayName / sizeof details.DisplayName[0]);
  const audio::WAVEFORMATEXTENSIBLE& format = details.OutputFormat;
  Report(os::LogLevel::kInfo,
         "output device 0: %u channels, %lu Hz, channel mask 0x%lX (\"%s\"); mixing at %lu Hz",
         static_cast<unsigned>(format.Format.nChannels),
         static_cast<unsigned long>(format.Format.nSamplesPerSec),
         static_cast<unsigned long>(format.dwChannelMask), name, static_cast<unsigned long>(rate));
}

std::int32_t TearDown(TakenTimers& taken, bool quietWhenInactive);

std::int32_t Activate(TakenTimers& taken) {
  HostLockGuard guard;
  if (engineState.xaudio2 != nullptr) {
    Report(os::LogLevel::kTrace, "M3D_activate(1): already active");
    return kResultAlreadyStarted;
  }
  // Read before any platform object exists; kept even when activation fails.
  engineState.reverbVolume = settings::LoadReverbVolume();
  engineState.dopplerScale = settings::LoadDopplerScale();

  audio::Platform& platform = Platform();
  audio::Engine* engine = nullptr;
  const audio::HRESULT created = platform.CreateEngine(&engine);
  if (audio::Failed(created) || engine == nullptr) {
    ReportFailure("CoCreateInstance(XAudio2 2.7 engine)", created);
    // Class not registered: the DirectX runtime that brings XAudio2 2.7 is missing.
    if (static_cast<std::uint32_t>(created) == 0x80040154u) {
      Report(os::LogLevel::kError, "XAudio2 2.7 is not installed (DirectX June 2010 runtime)");
    }
    return kResultNotInitialized;
  }
  const audio::HRESULT initialized = platform.Initialize(engine, 0, kAnyProcessor);
  if (audio::Failed(initialized)) {
    ReportFailure("IXAudio2::Initialize", initialized);
    platform.ReleaseEngine(engine);
    return kResultNotInitialized;
  }
  engineState.xaudio2 = engine;

  // A machine without an output device has no device 0 to describe; the
  // platform is not asked about one.
  std::uint32_t deviceCount = 0;
  const audio::HRESULT counted = platform.GetDeviceCount(engine, &deviceCount);
  if (audio::Failed(counted) || deviceCount == 0) {
    if (audio::Failed(counted)) {
      ReportFailure("IXAudio2::GetDeviceCount", counted);
    } else {
      Report(os::LogLevel::kError, "no output device");
    }
    ReleaseEngineObjects(nullptr, 0);
    return kResultNotInitialized;
  }
  engineState.deviceDetails = audio::XAUDIO2_DEVICE_DETAILS{};
  const audio::HRESULT detailed = platform.GetDeviceDetails(engine, 0, &engineState.deviceDetails);
  if (audio::Failed(detailed)) {
    ReportFailure("IXAudio2::GetDeviceDetails(0)", detailed);
    ReleaseEngineObjects(nullptr, 0);
    return kResultNotInitialized;
  }
  const audio::WAVEFORMATEXTENSIBLE& output = engineState.deviceDetails.OutputFormat;
  const std::uint32_t rate = ClampRate(output.Format.nSamplesPerSec);
  const std::uint16_t channels = output.Format.nChannels;
  ReportDevice(engineState.deviceDetails, rate);

  // Before the platform renders anything: Wine's XAudio2 2.7 grows its list
  // of engine callbacks with no guard against its audio thread reading it.
  CountProcessingPasses(engine);

  audio::Voice* master = nullptr;
  const audio::HRESULT mastered =
      platform.CreateMasteringVoice(engine, &master, 0, rate, 0, 0, nullptr);
  if (audio::Failed(mastered) || master == nullptr) {
    ReportFailure("IXAudio2::CreateMasteringVoice", mastered);
    ReleaseEngineObjects(nullptr, 0);
    return kResultNotInitialized;
  }
  {
    SlotLockGuard lock;
    engineState.masteringVoice = master;
  }
  ChooseHeadphones(settings::LoadHeadphones(), channels, rate);

  platform.X3DAudioInitialize(audio::UsableChannelMask(output.dwChannelMask, channels),
                              kSpeedOfSound, &engineState.x3dInstance);
  ResetListener(taken);

  // Out of memory takes the failure path: nothing left allocated, result 8.
  engineState.outputMatrix = new (std::nothrow) float[channels == 0 ? 1 : channels]();
  if (engineState.outputMatrix == nullptr) {
    Report(os::LogLevel::kError, "out of memory for the output matrix");
    ReleaseEngineObjects(nullptr, 0);
    return kResultNotInitialized;
  }
  engineState.dspSettings = audio::X3DAUDIO_DSP_SETTINGS{};
  engineState.dspSettings.SrcChannelCount = 1;
  engineState.dspSettings.DstChannelCount = channels;
  engineState.dspSettings.pMatrixCoefficients = engineState.outputMatrix;

  SampleSlot* table = new (std::nothrow) SampleSlot[kSlotCount]();
  if (table == nullptr) {
    Report(os::LogLevel::kError, "out of memory for the slot table");
    ReleaseEngineObjects(nullptr, 0);
    return kResultNotInitialized;
  }
  engineState.roomLayout = ChooseRoomLayout(output.dwChannelMask, channels);
  if (!SurroundRoom()) engineState.roomLayout.reverbChannels = 1;
  // A room type outside the table gets the generic environment.
  const audio::XAUDIO2FX_REVERB_I3DL2_PARAMETERS* preset = FindReverbPreset(engineState.roomType);
  if (preset == nullptr) preset = &kReverbPresets[0];

  for (int i = 0; i < kSlotCount; ++i) {
    SampleSlot& slot = table[i];
    WriteSlotDefaults(slot);
    const audio::HRESULT reverb = platform.CreateReverb(&slot.reverbEffect);
    if (audio::Failed(reverb) || slot.reverbEffect == nullptr) {
      ReportFailure("CoCreateInstance(XAudio2 2.7 reverb)", reverb, i);
      slot.reverbEffect = nullptr;
      ReleaseEngineObjects(table, i);
      return kResultNotInitialized;
    }
    audio::XAUDIO2_EFFECT_DESCRIPTOR descriptor{slot.reverbEffect, 1,
                                                engineState.roomLayout.reverbChannels};
    const audio::XAUDIO2_EFFECT_CHAIN chain{1, &descriptor};
    const audio::HRESULT submix =
        platform.CreateSubmixVoice(engine, &slot.reverbSubmix, 1, rate, 0, 0, nullptr, &chain);
    if (audio::Failed(submix) || slot.reverbSubmix == nullptr) {
      ReportFailure("IXAudio2::CreateSubmixVoice", submix, i);
      slot.reverbSubmix = nullptr;
      platform.ReleaseEffect(slot.reverbEffect);
      slot.reverbEffect = nullptr;
      ReleaseEngineObjects(table, i);
      return kResultNotInitialized;
    }
    RouteRoom(slot.reverbSubmix);
    ApplyReverb(slot, *preset);
  }
  {
    // Published only now: no entry sees a table that is still being built.
    SlotLockGuard lock;
    engineState.slots = table;
  }
  ReverbActivityActivated();
  // The thread that hands the buffer ends to the host, once there is
  // something to report on; without it the engine cannot be active.
  if (!StartEngineWorker()) {
    Report(os::LogLevel::kError, "no thread for the end-of-sample reports");
    TearDown(taken, true);
    return kResultNotInitialized;
  }
  ForgetRefusedHandles();
  Report(os::LogLevel::kInfo, "engine active: %d slots, reverb volume %.2f", kSlotCount,
         static_cast<double>(engineState.reverbVolume));
  return kResultOk;
}

// The voices, and with them every buffer-end report:
// from here on nothing wakes the worker. Null when no engine is active.
SampleSlot* WithdrawTable(TakenTimers& taken) {
  HostLockGuard guard;
  if (engineState.xaudio2 == nullptr) return nullptr;
  SampleSlot* table = nullptr;
  {
    // Withdrawn first: from here on no worker report and no timer tick
    // reaches a slot, and entries find no table. Buffer-end reports still
    // in flight write to slots that outlive every voice.
    SlotLockGuard lock;
    table = engineState.slots;
    engineState.slots = nullptr;
  }
  if (table != nullptr) {
    for (int i = 0; i < kSlotCount; ++i) {
      SampleSlot& slot = table[i];
      TakeTimer(slot.autoUpdateTimer, slot.autoUpdateWanted, taken);
      EndSlot(slot);
    }
  }
  return table;
}

std::int32_t TearDown(TakenTimers& taken, bool quietWhenInactive) {
  {
    HostLockGuard guard;
    if (engineState.xaudio2 == nullptr) {
      if (!quietWhenInactive) {
        Report(os::LogLevel::kTrace, "M3D_activate(0) with no engine active: nothing to take down");
      }
      return kResultNotInitialized;
    }
  }
  SampleSlot* table = WithdrawTable(taken);
  // With neither lock held: the worker may be waiting for one to finish
  // what it was woken for.
  StopEngineWorker();
  HostLockGuard guard;
  audio::Platform& platform = Platform();
  if (table != nullptr) {
    for (int i = 0; i < kSlotCount; ++i) {
      SampleSlot& slot = table[i];
      if (slot.reverbSubmix != nullptr) platform.DestroyVoice(slot.reverbSubmix);
      slot.reverbSubmix = nullptr;
      if (slot.reverbEffect != nullptr) platform.ReleaseEffect(slot.reverbEffect);
      slot.reverbEffect = nullptr;
    }
  }
  // Then the table, the mastering voice, the output matrix and the engine.
  ReleaseEngineObjects(table, 0);
  // Nor does the listener's automatic update outlive the engine: the host
  // would go on calling into a library it may unload next.
  TakeTimer(listenerRecord.autoUpdateTimer, listenerRecord.autoUpdateWanted, taken);
  Report(os::LogLevel::kInfo, "engine taken down");
  return kResultOk;
}

std::int32_t Switch(std::int32_t enable) {
  WriteKeptReportsIfAny();
  TakenTimers taken{};
  const std::int32_t result = enable != 0 ? Activate(taken) : TearDown(taken, false);
  // No lock of the engine's is held here: the host's timer functions wait
  // for a tick in progress, and may take the host's own lock, which a game
  // thread that is calling an entry may hold.
  StopTakenTimers(taken);
  return result;
}

}  // namespace

void TearDownAtShutdown(TakenTimers& taken) {
  try {
    WriteKeptReportsIfAny();
    // An engine the host has already taken down (as it should have) is not
    // worth a line.
    TearDown(taken, true);
    // Switched on while no engine was active, it is taken all the same.
    TakeTimer(listenerRecord.autoUpdateTimer, listenerRecord.autoUpdateWanted, taken);
  } catch (...) {
    Report(os::LogLevel::kError, "shut-down: unexpected exception");
  }
}

void StopTakenTimers(const TakenTimers& taken) {
  for (int i = 0; i < taken.count; ++i) StopHostTimer(taken.timers[i]);
}

void SetAudioPlatform(audio::Platform* platform) {
  if (engineState.xaudio2 == nullptr) audioPlatform = platform;
}

std::int32_t Activate(std::int32_t enable) {
  try {
    return Switch(enable);
  } catch (...) {
    Report(os::LogLevel::kError, "M3D_activate(%ld): unexpected exception",
           static_cast<long>(enable));
    return kResultNotInitialized;
  }
}

}  // namespace engine
