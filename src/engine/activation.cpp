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
  slot.Reset();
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
void TakeTimer(HostTimer& timer, TakenTimers& taken) {
  SlotLockGuard lock;
  if (timer == 0) return;
  if (taken.count < static_cast<int>(sizeof taken.timers / sizeof taken.timers[0])) {
    taken.timers[taken.count++] = timer;
  }
  timer = 0;
}

void ResetListener(TakenTimers& taken) {
  // A timer left running would keep moving the listener it no longer belongs to.
  TakeTimer(listenerRecord.autoUpdateTimer, taken);
  {
    SlotLockGuard lock;
    listenerRecord = ListenerRecord{};
    listenerRecord.front.z = 1.0f;
    listenerRecord.top.y = 1.0f;
  }
  UpdateListener();
}

// Lets one object of an activation go when it goes itself, unless the
// activation succeeded and handed the object on to the records (Keep). A
// step that fails therefore frees nothing by hand: leaving Activate lets go
// of what the steps before it made.
template <typename T, void (*LetGo)(T*)>
class Owned {
 public:
  Owned() = default;
  ~Owned() {
    if (object_ != nullptr) LetGo(object_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  void Take(T* object) { object_ = object; }
  T* get() const { return object_; }
  void Keep() { object_ = nullptr; }

 private:
  T* object_ = nullptr;
};

void LetEngineGo(audio::Engine* engine) {
  Platform().ReleaseEngine(engine);
  engineState.xaudio2 = nullptr;
}

void LetMasterGo(audio::Voice* master) {
  {
    // A timer tick already on its way finds no mastering voice rather than
    // a destroyed one.
    SlotLockGuard lock;
    engineState.masteringVoice = nullptr;
  }
  Platform().DestroyVoice(master);
}

void LetMatrixGo(float* matrix) {
  delete[] matrix;
  engineState.outputMatrix = nullptr;
  engineState.dspSettings.pMatrixCoefficients = nullptr;
}

void LetEffectGo(audio::Effect* effect) { Platform().ReleaseEffect(effect); }

// The slot table; the slots before `made` hold their reverb objects, which
// go first, slot by slot.
class OwnedTable {
 public:
  OwnedTable() = default;
  ~OwnedTable() {
    if (table_ == nullptr) return;
    audio::Platform& platform = Platform();
    for (int i = 0; i < made_; ++i) {
      SampleSlot& slot = table_[i];
      if (slot.reverbSubmix != nullptr) platform.DestroyVoice(slot.reverbSubmix);
      slot.reverbSubmix = nullptr;
      if (slot.reverbEffect != nullptr) platform.ReleaseEffect(slot.reverbEffect);
      slot.reverbEffect = nullptr;
    }
    {
      // A timer tick already on its way finds no table rather than a freed one.
      SlotLockGuard lock;
      if (engineState.slots == table_) engineState.slots = nullptr;
    }
    delete[] table_;
  }
  OwnedTable(const OwnedTable&) = delete;
  OwnedTable& operator=(const OwnedTable&) = delete;

  void Take(SampleSlot* table, int made) {
    table_ = table;
    made_ = made;
  }
  SampleSlot* get() const { return table_; }
  void CountMade(int made) { made_ = made; }
  void Keep() { table_ = nullptr; }

 private:
  SampleSlot* table_ = nullptr;
  int made_ = 0;
};

// What an activation makes, declared so that it goes in the order of
// teardown: the slot table with its reverbs, the mastering voice, the
// output matrix, and the engine last (every voice goes before its engine).
struct EngineObjects {
  Owned<audio::Engine, LetEngineGo> engine;
  Owned<float, LetMatrixGo> outputMatrix;
  Owned<audio::Voice, LetMasterGo> master;
  OwnedTable table;

  // The records hold everything from here on, until a teardown takes it back.
  void Keep() {
    table.Keep();
    master.Keep();
    outputMatrix.Keep();
    engine.Keep();
  }
  // Takes back what an active engine holds, to let it go.
  void TakeFromRecords(SampleSlot* slots) {
    engine.Take(engineState.xaudio2);
    outputMatrix.Take(engineState.outputMatrix);
    master.Take(engineState.masteringVoice);
    table.Take(slots, kSlotCount);
  }
};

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

// The device's format as the steps after the engine's need it.
struct MixFormat {
  std::uint32_t rate;  // the device's, clamped to what the engine mixes at
  std::uint16_t channels;
  std::uint32_t channelMask;
};

// The engine, and device 0 described (published in the records as soon as
// the engine is initialized).
bool MakeEngine(EngineObjects& made, MixFormat& mix) {
  audio::Platform& platform = Platform();
  audio::Engine* engine = nullptr;
  const audio::HRESULT created = platform.CreateEngine(&engine);
  if (audio::Failed(created) || engine == nullptr) {
    ReportFailure("CoCreateInstance(XAudio2 2.7 engine)", created);
    // Class not registered: the DirectX runtime that brings XAudio2 2.7 is missing.
    if (static_cast<std::uint32_t>(created) == 0x80040154u) {
      Report(os::LogLevel::kError, "XAudio2 2.7 is not installed (DirectX June 2010 runtime)");
    }
    return false;
  }
  made.engine.Take(engine);
  const audio::HRESULT initialized = platform.Initialize(engine, 0, kAnyProcessor);
  if (audio::Failed(initialized)) {
    ReportFailure("IXAudio2::Initialize", initialized);
    return false;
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
    return false;
  }
  engineState.deviceDetails = audio::XAUDIO2_DEVICE_DETAILS{};
  const audio::HRESULT detailed = platform.GetDeviceDetails(engine, 0, &engineState.deviceDetails);
  if (audio::Failed(detailed)) {
    ReportFailure("IXAudio2::GetDeviceDetails(0)", detailed);
    return false;
  }
  const audio::WAVEFORMATEXTENSIBLE& output = engineState.deviceDetails.OutputFormat;
  mix.rate = ClampRate(output.Format.nSamplesPerSec);
  mix.channels = output.Format.nChannels;
  mix.channelMask = output.dwChannelMask;
  ReportDevice(engineState.deviceDetails, mix.rate);
  return true;
}

// The mastering voice, X3DAudio with the listener, and the output matrix
// that the spatial updates fill.
bool MakeMastering(EngineObjects& made, const MixFormat& mix, bool headphones, TakenTimers& taken) {
  audio::Platform& platform = Platform();
  audio::Engine* engine = made.engine.get();
  // Before the platform renders anything: Wine's XAudio2 2.7 grows its list
  // of engine callbacks with no guard against its engine thread reading it.
  CountProcessingPasses(engine);

  audio::Voice* master = nullptr;
  const audio::HRESULT mastered =
      platform.CreateMasteringVoice(engine, &master, 0, mix.rate, 0, 0, nullptr);
  if (audio::Failed(mastered) || master == nullptr) {
    ReportFailure("IXAudio2::CreateMasteringVoice", mastered);
    return false;
  }
  made.master.Take(master);
  {
    SlotLockGuard lock;
    engineState.masteringVoice = master;
  }
  ChooseHeadphones(headphones, mix.channels, mix.rate);

  platform.X3DAudioInitialize(audio::UsableChannelMask(mix.channelMask, mix.channels),
                              kSpeedOfSound, &engineState.x3dInstance);
  ResetListener(taken);

  // Out of memory fails the activation like a platform failure does.
  float* const matrix = new (std::nothrow) float[mix.channels == 0 ? 1 : mix.channels]();
  if (matrix == nullptr) {
    Report(os::LogLevel::kError, "out of memory for the output matrix");
    return false;
  }
  made.outputMatrix.Take(matrix);
  engineState.outputMatrix = matrix;
  engineState.dspSettings = audio::X3DAUDIO_DSP_SETTINGS{};
  engineState.dspSettings.SrcChannelCount = 1;
  engineState.dspSettings.DstChannelCount = mix.channels;
  engineState.dspSettings.pMatrixCoefficients = matrix;
  return true;
}

// The slot table, every slot with its reverb and the reverb's submix, placed
// in the room; not yet published.
bool MakeSlots(EngineObjects& made, const MixFormat& mix) {
  audio::Platform& platform = Platform();
  SampleSlot* const table = new (std::nothrow) SampleSlot[kSlotCount]();
  if (table == nullptr) {
    Report(os::LogLevel::kError, "out of memory for the slot table");
    return false;
  }
  made.table.Take(table, 0);
  engineState.roomLayout = ChooseRoomLayout(mix.channelMask, mix.channels);
  if (!SurroundRoom()) engineState.roomLayout.reverbChannels = 1;
  // A room type outside the table gets the generic environment.
  const audio::XAUDIO2FX_REVERB_I3DL2_PARAMETERS* preset = FindReverbPreset(engineState.roomType);
  if (preset == nullptr) preset = &kReverbPresets[0];

  for (int i = 0; i < kSlotCount; ++i) {
    SampleSlot& slot = table[i];
    WriteSlotDefaults(slot);
    audio::Effect* created = nullptr;
    const audio::HRESULT reverb = platform.CreateReverb(&created);
    if (audio::Failed(reverb) || created == nullptr) {
      ReportFailure("CoCreateInstance(XAudio2 2.7 reverb)", reverb, i);
      return false;
    }
    // Goes before the slots already made should the submix fail.
    Owned<audio::Effect, LetEffectGo> effect;
    effect.Take(created);
    audio::XAUDIO2_EFFECT_DESCRIPTOR descriptor{created, 1, engineState.roomLayout.reverbChannels};
    const audio::XAUDIO2_EFFECT_CHAIN chain{1, &descriptor};
    audio::Voice* submix = nullptr;
    const audio::HRESULT submixed =
        platform.CreateSubmixVoice(made.engine.get(), &submix, 1, mix.rate, 0, 0, nullptr, &chain);
    if (audio::Failed(submixed) || submix == nullptr) {
      ReportFailure("IXAudio2::CreateSubmixVoice", submixed, i);
      return false;
    }
    effect.Keep();
    slot.reverbEffect = created;
    slot.reverbSubmix = submix;
    made.table.CountMade(i + 1);
    RouteRoom(slot.reverbSubmix);
    ApplyReverb(slot, *preset);
  }
  return true;
}

std::int32_t TearDown(TakenTimers& taken, bool quietWhenInactive);

std::int32_t Activate(TakenTimers& taken) {
  HostLockGuard guard;
  if (engineState.xaudio2 != nullptr) {
    Report(os::LogLevel::kTrace, "M3D_activate(1): already active");
    return kResultAlreadyStarted;
  }
  // Read before any platform object exists; kept even when activation fails.
  const settings::Settings chosen = settings::Load();
  engineState.reverbVolume = chosen.reverbVolume;
  engineState.dopplerScale = chosen.dopplerScale;

  // Whatever a failing step leaves here goes when Activate returns.
  EngineObjects made;
  MixFormat mix{};
  if (!MakeEngine(made, mix) || !MakeMastering(made, mix, chosen.headphones, taken) ||
      !MakeSlots(made, mix)) {
    return kResultNotInitialized;
  }
  {
    // Published only now: no entry sees a table that is still being built.
    SlotLockGuard lock;
    engineState.slots = made.table.get();
  }
  made.Keep();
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
      TakeTimer(slot.autoUpdateTimer, taken);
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
  {
    // Everything the activation made, let go in its owners' order.
    EngineObjects made;
    made.TakeFromRecords(table);
  }
  // Nor does the listener's automatic update outlive the engine: the host
  // would go on calling into a library it may unload next.
  TakeTimer(listenerRecord.autoUpdateTimer, taken);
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
    TakeTimer(listenerRecord.autoUpdateTimer, taken);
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
