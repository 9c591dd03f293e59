/*
 * Imitates the audio platform in memory, so that an engine can run without sound hardware and be
 * checked afterwards. A platform call is written into a Call, its handles are looked up in a table
 * of objects, some calls take a failure queued in advance, and the Call goes to a log that the
 * query methods copy out. Wrong use is noted as text in a list of misuses and usually does not
 * change the returned result. One lock guards this state, while callbacks and hooks run outside it
 * because they may call back in. Buffer ends and processing passes happen only when EndBuffer or
 * RunProcessingPasses is called.
 */
#include "audio/fake/fake_platform.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace audio::fake {

namespace {
// True while this thread runs a callback from EndBuffer or RunProcessingPasses. It is kept per
// thread, so that a call made by another thread meanwhile is not taken for one from inside the
// callback.
thread_local bool onEngineThread = false;
}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new Op that lacks a name.
const char* OpName(Op op) {
  switch (op) {
    case Op::CreateEngine:
      return "CreateEngine";
    case Op::Initialize:
      return "Initialize";
    case Op::GetDeviceCount:
      return "GetDeviceCount";
    case Op::GetDeviceDetails:
      return "GetDeviceDetails";
    case Op::CreateMasteringVoice:
      return "CreateMasteringVoice";
    case Op::CreateSubmixVoice:
      return "CreateSubmixVoice";
    case Op::CreateSourceVoice:
      return "CreateSourceVoice";
    case Op::RegisterForCallbacks:
      return "RegisterForCallbacks";
    case Op::ReleaseEngine:
      return "ReleaseEngine";
    case Op::CreateReverb:
      return "CreateReverb";
    case Op::CreateBinauralEffect:
      return "CreateBinauralEffect";
    case Op::CreatePathFilterEffect:
      return "CreatePathFilterEffect";
    case Op::ReleaseEffect:
      return "ReleaseEffect";
    case Op::SetOutputVoices:
      return "SetOutputVoices";
    case Op::SetEffectChain:
      return "SetEffectChain";
    case Op::EnableEffect:
      return "EnableEffect";
    case Op::DisableEffect:
      return "DisableEffect";
    case Op::SetEffectParameters:
      return "SetEffectParameters";
    case Op::SetOutputFilterParameters:
      return "SetOutputFilterParameters";
    case Op::SetVolume:
      return "SetVolume";
    case Op::SetOutputMatrix:
      return "SetOutputMatrix";
    case Op::DestroyVoice:
      return "DestroyVoice";
    case Op::Start:
      return "Start";
    case Op::Stop:
      return "Stop";
    case Op::SubmitSourceBuffer:
      return "SubmitSourceBuffer";
    case Op::SetFrequencyRatio:
      return "SetFrequencyRatio";
    case Op::X3DAudioInitialize:
      return "X3DAudioInitialize";
    case Op::X3DAudioCalculate:
      return "X3DAudioCalculate";
  }
  // Reached only by a value that has no case above.
  return "?";
}

// Rebuilds the block from the recorded bytes. A shorter recording leaves the rest zero and a
// longer one is cut, so a call without parameters gives an all-zero block.
XAUDIO2FX_REVERB_PARAMETERS Call::Reverb() const {
  XAUDIO2FX_REVERB_PARAMETERS block{};
  std::memcpy(&block, parameters.data(), std::min(parameters.size(), sizeof block));
  return block;
}

// Works as Reverb does. The bytes carry no type, so the caller must know that the call was meant
// for a path filter effect.
PathFilterParameters Call::PathFilters() const {
  PathFilterParameters block{};
  std::memcpy(&block, parameters.data(), std::min(parameters.size(), sizeof block));
  return block;
}

namespace {
// Copies the points themselves, because the caller's array may be gone by the time the log is
// read. A null curve and a curve without points both come out empty.
std::vector<X3DAUDIO_DISTANCE_CURVE_POINT> CopyCurve(const X3DAUDIO_DISTANCE_CURVE* curve) {
  if (curve == nullptr || curve->pPoints == nullptr) return {};
  return {curve->pPoints, curve->pPoints + curve->PointCount};
}
// Keeps a null send list apart from an empty one: null leaves hasSends false, which
// DestinationsOfCall reads as the mastering voice, while an empty list means no destination at
// all.
void CopySends(Call& call, const XAUDIO2_VOICE_SENDS* sends) {
  call.hasSends = sends != nullptr;
  if (sends != nullptr && sends->pSends != nullptr)
    call.sends.assign(sends->pSends, sends->pSends + sends->SendCount);
}
// Records whether a chain was passed, but the object table goes by call.effects alone, so a null
// chain and an empty one have the same effect there.
void CopyEffectChain(Call& call, const XAUDIO2_EFFECT_CHAIN* effectChain) {
  call.hasEffectChain = effectChain != nullptr;
  if (effectChain != nullptr && effectChain->pEffectDescriptors != nullptr)
    call.effects.assign(effectChain->pEffectDescriptors,
                        effectChain->pEffectDescriptors + effectChain->EffectCount);
}
// Turns the recorded sends into what the object table keeps. A null list gives toMaster and no
// voices; a list of two sends gives toMaster false and those two voices in their order.
FakePlatform::Destinations DestinationsOfCall(const Call& call) {
  FakePlatform::Destinations destinations;
  destinations.toMaster = !call.hasSends;
  // Copied out: the packed descriptor's field may not be bound to a reference.
  for (const XAUDIO2_SEND_DESCRIPTOR& send : call.sends) {
    Voice* const to = send.pOutputVoice;
    destinations.voices.push_back(to);
  }
  return destinations;
}
}  // namespace

FakePlatform::FakePlatform() = default;
FakePlatform::~FakePlatform() = default;

// Applies to later device details and later mastering voices. A mastering voice that already
// exists keeps the channel counts it was made with.
void FakePlatform::SetDevice(std::uint32_t sampleRate, std::uint16_t channels,
                             std::uint32_t channelMask) {
  std::lock_guard guard(lock);
  deviceRate = sampleRate;
  deviceChannels = channels;
  deviceMask = channelMask;
}

void FakePlatform::SetDeviceCount(std::uint32_t count) {
  std::lock_guard guard(lock);
  deviceCount = count;
}

void FakePlatform::SetDeviceName(const std::u16string& name) {
  std::lock_guard guard(lock);
  deviceName = name;
}

// Queues a failure for a later call of op; nth counts from zero, so 0 fails the very next one. The
// result has to be a failing code, since TakeFailure returns 0 for "no failure". Only the
// operations that call TakeFailure can be made to fail.
void FakePlatform::FailCreation(Op op, int nth, HRESULT result) {
  std::lock_guard guard(lock);
  failures.push_back({op, nth, result});
}

void FakePlatform::ClearFailures() {
  std::lock_guard guard(lock);
  failures.clear();
}

// These values are used only while no calculate hook is set.
void FakePlatform::SetCalculateResult(const CalculateResult& result) {
  std::lock_guard guard(lock);
  calculateResult = result;
}

// A hook replaces the fixed result completely: X3DAudioCalculate then writes nothing itself. An
// empty function brings the fixed result back.
void FakePlatform::SetCalculateHook(std::function<void(const Call&, X3DAUDIO_DSP_SETTINGS*)> hook) {
  std::lock_guard guard(lock);
  calculateHook = std::move(hook);
}

// Returns a copy, so the caller can walk it without the lock while more calls are logged. Pointers
// inside the copied calls still point to whatever the engine passed.
std::vector<Call> FakePlatform::Calls() const {
  std::lock_guard guard(lock);
  return calls;
}

std::vector<Call> FakePlatform::CallsOf(Op op) const {
  std::lock_guard guard(lock);
  std::vector<Call> result;
  for (const Call& call : calls)
    if (call.op == op) result.push_back(call);
  return result;
}

std::vector<Op> FakePlatform::Ops() const {
  std::lock_guard guard(lock);
  std::vector<Op> result;
  for (const Call& call : calls) result.push_back(call.op);
  return result;
}

int FakePlatform::Count(Op op) const {
  std::lock_guard guard(lock);
  return static_cast<int>(
      std::count_if(calls.begin(), calls.end(), [op](const Call& call) { return call.op == op; }));
}

// Empties only the log. Objects, queued failures and misuses stay, so a test can drop its set-up
// calls and still catch leaks and misuse from that time.
void FakePlatform::ClearCalls() {
  std::lock_guard guard(lock);
  calls.clear();
}

// Takes no lock itself; the caller must hold it. Entries stay in the table after their object is
// destroyed, hence the test of alive.
int FakePlatform::CountAlive(Kind kind) const {
  int count = 0;
  for (const auto& [pointer, object] : objects)
    if (object.alive && object.kind == kind) ++count;
  return count;
}

int FakePlatform::LiveEngines() const {
  std::lock_guard guard(lock);
  return CountAlive(Kind::Engine);
}
int FakePlatform::LiveSourceVoices() const {
  std::lock_guard guard(lock);
  return CountAlive(Kind::Source);
}
int FakePlatform::LiveSubmixVoices() const {
  std::lock_guard guard(lock);
  return CountAlive(Kind::Submix);
}
int FakePlatform::LiveMasteringVoices() const {
  std::lock_guard guard(lock);
  return CountAlive(Kind::Mastering);
}
// Adds the three kinds under one lock, so no voice can be made or destroyed between the counts.
int FakePlatform::LiveVoices() const {
  std::lock_guard guard(lock);
  return CountAlive(Kind::Source) + CountAlive(Kind::Submix) + CountAlive(Kind::Mastering);
}
int FakePlatform::LiveEffects() const {
  std::lock_guard guard(lock);
  return CountAlive(Kind::Effect);
}
// Counts engines and effects as well as voices, so zero means that everything handed out was given
// back.
int FakePlatform::LiveObjects() const {
  std::lock_guard guard(lock);
  int count = 0;
  for (const auto& [pointer, object] : objects)
    if (object.alive) ++count;
  return count;
}

std::vector<std::string> FakePlatform::Misuses() const {
  std::lock_guard guard(lock);
  return misuses;
}

// Looks in the table directly and not through Find: a question from a test about an unknown or
// destroyed voice answers false and is not noted as a misuse.
bool FakePlatform::IsSourceRunning(Voice* voice) const {
  std::lock_guard guard(lock);
  auto found = objects.find(voice);
  return found != objects.end() && found->second.alive && found->second.running;
}

// The flag alone is not enough, because EnableEffect sets it even on a voice without a chain; the
// voice must also have an effect.
bool FakePlatform::IsEffectEnabled(Voice* voice) const {
  std::lock_guard guard(lock);
  auto found = objects.find(voice);
  return found != objects.end() && found->second.alive && found->second.effectEnabled &&
         found->second.chained != nullptr;
}

bool FakePlatform::HasEffectChain(Voice* voice) const {
  std::lock_guard guard(lock);
  auto found = objects.find(voice);
  return found != objects.end() && found->second.alive && found->second.chained != nullptr;
}

// Answers for a destroyed voice too, with its last known count; 0 means a pointer the fake never
// made.
std::uint32_t FakePlatform::OutputChannelsOf(Voice* voice) const {
  std::lock_guard guard(lock);
  auto found = objects.find(voice);
  return found != objects.end() ? found->second.outputChannels : 0;
}

// Gives the levels last set towards that destination. The result is empty when none were set since
// the voice's sends last changed, because SetOutputVoices drops them.
std::vector<float> FakePlatform::OutputMatrixOf(Voice* voice, Voice* destination) const {
  std::lock_guard guard(lock);
  auto found = objects.find(voice);
  if (found == objects.end()) return {};
  auto matrix = found->second.matrices.find(destination);
  return matrix != found->second.matrices.end() ? matrix->second : std::vector<float>{};
}

FakePlatform::Destinations FakePlatform::DestinationsOf(Voice* voice) const {
  std::lock_guard guard(lock);
  auto found = objects.find(voice);
  return found != objects.end() ? found->second.destinations : Destinations{};
}

// Sees only the first effect of a chain, the one the table remembers.
bool FakePlatform::EffectInChain(Effect* effect) const {
  std::lock_guard guard(lock);
  for (const auto& [pointer, object] : objects)
    if (object.alive && object.chained == effect) return true;
  return false;
}

IXAudio2VoiceCallback* FakePlatform::CallbackOf(Voice* voice) const {
  std::lock_guard guard(lock);
  auto found = objects.find(voice);
  return found != objects.end() ? found->second.callback : nullptr;
}

// The context of the buffer submitted last. Earlier buffers are not remembered, so a test that
// wants to end one of them must pass its context to EndBuffer itself.
void* FakePlatform::LastBufferContext(Voice* voice) const {
  std::lock_guard guard(lock);
  auto found = objects.find(voice);
  return found != objects.end() ? found->second.lastContext : nullptr;
}

// The lookup takes and drops the lock before the other overload takes it again.
bool FakePlatform::EndBuffer(Voice* voice) { return EndBuffer(voice, LastBufferContext(voice)); }

// Plays the engine thread finishing a buffer. It returns false for an unknown or destroyed voice,
// one that is not a source, or one without a callback. Whether the voice runs or ever got this
// context is not checked, so a test can also deliver a late buffer end.
bool FakePlatform::EndBuffer(Voice* voice, void* context) {
  IXAudio2VoiceCallback* callback = nullptr;
  {
    std::lock_guard guard(lock);
    auto found = objects.find(voice);
    if (found == objects.end() || !found->second.alive || found->second.kind != Kind::Source)
      return false;
    // Copied out so that the lock can be dropped before the call.
    callback = found->second.callback;
  }
  if (callback == nullptr) return false;
  // No lock of the fake is held here: the engine's callback may call back in.
  const bool outer = onEngineThread;
  // Calls that the callback makes on this thread now count as made on the engine thread. The
  // former value is kept because a callback may itself end another buffer, and the flag must then
  // stay set for the outer one.
  onEngineThread = true;
  callback->OnBufferEnd(context);
  onEngineThread = outer;
  std::function<void()> after;
  {
    std::lock_guard guard(lock);
    // Copied under the lock and run without it, so that the hook may call the fake or replace
    // itself.
    after = afterBufferEnd;
  }
  // Runs only after the outermost callback. The flag is false again by then, so the hook may make
  // calls that are refused inside a callback.
  if (after && !outer) after();
  return true;
}

void FakePlatform::SetAfterBufferEnd(std::function<void()> hook) {
  std::lock_guard guard(lock);
  afterBufferEnd = std::move(hook);
}

// Returns true when the call was refused. It has then been logged and moved from, so the caller
// must return at once without touching it. The log holds only the fields set before this check: a
// refused SetOutputVoices shows its voice, a refused CreateSubmixVoice no arguments. The caller
// must hold the lock. A queued failure is not used up, because TakeFailure comes later.
bool FakePlatform::RefusedInCallback(Call& call, const char* op) {
  if (!onEngineThread) return false;
  misuses.push_back(std::string(op) +
                    " inside an engine-thread callback (XAudio2 refuses it there)");
  call.result = kInvalidCall;
  Record(std::move(call));
  return true;
}

bool OnEngineThread() { return onEngineThread; }

// The address of a new element in storage serves as the handle, so storage must not move or drop
// elements as it grows. Since an address is not given out twice, a handle used after its object
// was destroyed is still recognised as gone.
void* FakePlatform::NewObject(Kind kind) {
  storage.emplace_back(0);
  void* pointer = &storage.back();
  Object made{};
  made.kind = kind;
  objects[pointer] = made;
  return pointer;
}

// Looks a handle up and notes a misuse when it is unknown or its object is gone; a null handle
// counts as never made. Many callers ignore the result and want only this check. The returned
// pointer may be used only while the lock is held.
FakePlatform::Object* FakePlatform::Find(const void* pointer, const char* op) {
  auto found = objects.find(pointer);
  if (found == objects.end()) {
    misuses.push_back(std::string(op) + " on an object the platform never made");
    return nullptr;
  }
  if (!found->second.alive) {
    misuses.push_back(std::string(op) + " on an object already gone");
    return nullptr;
  }
  return &found->second;
}

// The last effect in the chain decides what a voice puts out. A mono voice whose last effect has
// two output channels gives 2; without effects it gives its own 1.
std::uint32_t FakePlatform::OutputChannelsOf(const Call& call, std::uint32_t inputChannels) {
  return call.effects.empty() ? inputChannels : call.effects.back().OutputChannels;
}

// Returns the queued failure that is due for this call, or 0. Matching entries before the due one
// count down as well, but those after it do not. With entries of 0 and then 1 for one op, the
// first call fails, the second only counts the other entry down, and the third fails.
HRESULT FakePlatform::TakeFailure(Op op) {
  for (auto it = failures.begin(); it != failures.end(); ++it) {
    if (it->op != op) continue;
    // The test sees the count before the decrement: an entry queued with 1 lets one call pass,
    // then matches 0 on the next and is removed, so it fails once.
    if (it->remaining-- == 0) {
      const HRESULT result = it->result;
      failures.erase(it);
      return result;
    }
  }
  return 0;
}

// The caller must hold the lock. As the call is moved into the log, callers read its result back
// from calls.back() or copy it beforehand.
void FakePlatform::Record(Call call) { calls.push_back(std::move(call)); }

HRESULT FakePlatform::CreateEngine(Engine** engine) {
  std::lock_guard guard(lock);
  Call call(Op::CreateEngine);
  // The result must be settled before HandOut, which is given it together with the out-pointer.
  call.result = TakeFailure(Op::CreateEngine);
  call.engine = HandOut(engine, Kind::Engine, call.result, "CreateEngine");
  Record(std::move(call));
  return calls.back().result;
}

HRESULT FakePlatform::Initialize(Engine* engine, std::uint32_t flags, std::uint32_t processor) {
  std::lock_guard guard(lock);
  Call call(Op::Initialize);
  call.engine = engine;
  call.flags = flags;
  call.index = processor;
  // Only notes a bad handle; the call still goes on and returns the queued failure or 0.
  Find(engine, "Initialize");
  call.result = TakeFailure(Op::Initialize);
  Record(std::move(call));
  return calls.back().result;
}

HRESULT FakePlatform::GetDeviceCount(Engine* engine, std::uint32_t* count) {
  std::lock_guard guard(lock);
  Call call(Op::GetDeviceCount);
  call.engine = engine;
  Find(engine, "GetDeviceCount");
  call.result = TakeFailure(Op::GetDeviceCount);
  if (count == nullptr) {
    misuses.push_back("GetDeviceCount without an out-pointer");
  } else if (!Failed(call.result)) {
    *count = deviceCount;
  }
  // Logged even when the call fails, so the log shows the count the device had and not what the
  // caller received.
  call.index = deviceCount;
  const HRESULT result = call.result;
  Record(std::move(call));
  return result;
}

HRESULT FakePlatform::GetDeviceDetails(Engine* engine, std::uint32_t index,
                                       XAUDIO2_DEVICE_DETAILS* details) {
  std::lock_guard guard(lock);
  // Noted as a misuse only: the details are still filled in, since the fake has one description
  // for whatever index is asked.
  if (index >= deviceCount) misuses.push_back("GetDeviceDetails for a device that is not there");
  Call call(Op::GetDeviceDetails);
  call.engine = engine;
  call.index = index;
  Find(engine, "GetDeviceDetails");
  call.result = TakeFailure(Op::GetDeviceDetails);
  if (!Failed(call.result) && details != nullptr) {
    std::memset(details, 0, sizeof *details);
    const std::size_t room = sizeof details->DisplayName / sizeof details->DisplayName[0];
    // A name longer than the array is cut to fit. After a shorter one the zeros come from the
    // memset above.
    const std::size_t length = deviceName.size() < room ? deviceName.size() : room;
    std::memcpy(details->DisplayName, deviceName.data(), length * sizeof(char16_t));
    details->Role = 0xF;  // default for everything
    WAVEFORMATEX& format = details->OutputFormat.Format;
    // The tag of the extensible wave format, which goes with the valid bits and the channel mask
    // set below and with the 22 extra bytes in cbSize.
    format.wFormatTag = 0xFFFE;
    format.nChannels = deviceChannels;
    format.nSamplesPerSec = deviceRate;
    format.wBitsPerSample = 32;
    // Four bytes for each 32-bit sample: six channels make blocks of 24 bytes, and at 48000 Hz
    // that gives 1152000 bytes per second.
    format.nBlockAlign = static_cast<std::uint16_t>(deviceChannels * 4u);
    format.nAvgBytesPerSec = deviceRate * format.nBlockAlign;
    format.cbSize = 22;
    details->OutputFormat.wValidBitsPerSample = 32;
    details->OutputFormat.dwChannelMask = deviceMask;
  }
  Record(std::move(call));
  return calls.back().result;
}

HRESULT FakePlatform::CreateMasteringVoice(Engine* engine, Voice** voice,
                                           std::uint32_t inputChannels,
                                           std::uint32_t inputSampleRate, std::uint32_t flags,
                                           std::uint32_t deviceIndex,
                                           const XAUDIO2_EFFECT_CHAIN* effectChain) {
  std::lock_guard guard(lock);
  Call call(Op::CreateMasteringVoice);
  if (RefusedInCallback(call, "CreateMasteringVoice")) {
    // Clears the caller's pointer, so that a refused creation does not leave an old voice in it.
    if (voice != nullptr) *voice = nullptr;
    return kInvalidCall;
  }
  call.engine = engine;
  call.channels = inputChannels;
  call.sampleRate = inputSampleRate;
  call.flags = flags;
  call.index = deviceIndex;
  CopyEffectChain(call, effectChain);
  Find(engine, "CreateMasteringVoice");
  call.result = TakeFailure(Op::CreateMasteringVoice);
  call.voice = HandOut(voice, Kind::Mastering, call.result, "CreateMasteringVoice");
  if (call.voice != nullptr) {
    Object& made = objects[call.voice];
    // Zero input channels stand for the device's own count. On a six-channel device, 0 gives six
    // in and six out, while 2 gives two in and six out. SetOutputMatrix later compares against the
    // input count.
    made.inputChannels = inputChannels != 0 ? inputChannels : deviceChannels;
    made.outputChannels = deviceChannels;
  }
  Record(std::move(call));
  return calls.back().result;
}

HRESULT FakePlatform::CreateSubmixVoice(Engine* engine, Voice** voice, std::uint32_t inputChannels,
                                        std::uint32_t inputSampleRate, std::uint32_t flags,
                                        std::uint32_t processingStage,
                                        const XAUDIO2_VOICE_SENDS* sends,
                                        const XAUDIO2_EFFECT_CHAIN* effectChain) {
  std::lock_guard guard(lock);
  Call call(Op::CreateSubmixVoice);
  if (RefusedInCallback(call, "CreateSubmixVoice")) {
    if (voice != nullptr) *voice = nullptr;
    return kInvalidCall;
  }
  call.engine = engine;
  call.channels = inputChannels;
  call.sampleRate = inputSampleRate;
  call.flags = flags;
  call.processingStage = processingStage;
  CopySends(call, sends);
  CopyEffectChain(call, effectChain);
  Find(engine, "CreateSubmixVoice");
  // The chain is checked before a queued failure is taken, so a released effect is noted even when
  // the creation fails.
  for (const XAUDIO2_EFFECT_DESCRIPTOR& effect : call.effects)
    Find(effect.pEffect, "CreateSubmixVoice's effect chain");
  call.result = TakeFailure(Op::CreateSubmixVoice);
  call.voice = HandOut(voice, Kind::Submix, call.result, "CreateSubmixVoice");
  if (call.voice != nullptr) {
    Object& made = objects[call.voice];
    // The table follows only the first effect: its initial state decides whether the voice starts
    // with the effect enabled.
    made.effectEnabled = !call.effects.empty() && call.effects[0].InitialState != 0;
    made.chained = call.effects.empty() ? nullptr : call.effects[0].pEffect;
    made.destinations = DestinationsOfCall(call);
    made.inputChannels = inputChannels;
    made.outputChannels = OutputChannelsOf(call, inputChannels);
  }
  Record(std::move(call));
  return calls.back().result;
}

HRESULT FakePlatform::CreateSourceVoice(Engine* engine, Voice** voice, const WAVEFORMATEX* format,
                                        std::uint32_t flags, float maxFrequencyRatio,
                                        IXAudio2VoiceCallback* callback,
                                        const XAUDIO2_VOICE_SENDS* sends,
                                        const XAUDIO2_EFFECT_CHAIN* effectChain) {
  std::lock_guard guard(lock);
  Call call(Op::CreateSourceVoice);
  if (RefusedInCallback(call, "CreateSourceVoice")) {
    if (voice != nullptr) *voice = nullptr;
    return kInvalidCall;
  }
  call.engine = engine;
  // Copies only the basic format structure. Extra bytes that an extended format may have after it
  // are not recorded.
  if (format != nullptr) call.format = *format;
  call.flags = flags;
  call.value = maxFrequencyRatio;
  call.callback = callback;
  CopySends(call, sends);
  CopyEffectChain(call, effectChain);
  Find(engine, "CreateSourceVoice");
  for (const XAUDIO2_SEND_DESCRIPTOR& send : call.sends)
    Find(send.pOutputVoice, "CreateSourceVoice's send");
  for (const XAUDIO2_EFFECT_DESCRIPTOR& effect : call.effects)
    Find(effect.pEffect, "CreateSourceVoice's effect chain");
  // A queued failure is the only thing that changes the result. Without one, a missing format is
  // noted and the voice is made with 0 input channels.
  if (format == nullptr) misuses.push_back("CreateSourceVoice without a format");
  call.result = TakeFailure(Op::CreateSourceVoice);
  call.voice = HandOut(voice, Kind::Source, call.result, "CreateSourceVoice");
  if (call.voice != nullptr) {
    Object& made = objects[call.voice];
    made.callback = callback;
    made.destinations = DestinationsOfCall(call);
    made.effectEnabled = !call.effects.empty() && call.effects[0].InitialState != 0;
    made.chained = call.effects.empty() ? nullptr : call.effects[0].pEffect;
    made.inputChannels = format != nullptr ? format->nChannels : 0;
    made.outputChannels = OutputChannelsOf(call, made.inputChannels);
  }
  Record(std::move(call));
  return calls.back().result;
}

HRESULT FakePlatform::RegisterForCallbacks(Engine* engine, IXAudio2EngineCallback* callback) {
  std::lock_guard guard(lock);
  Call call(Op::RegisterForCallbacks);
  call.engine = engine;
  if (RefusedInCallback(call, "RegisterForCallbacks")) return kInvalidCall;
  Find(engine, "RegisterForCallbacks");
  if (callback == nullptr) misuses.push_back("RegisterForCallbacks without a callback");
  // Stored together with its engine, so that ReleaseEngine can drop it. A callback registered
  // twice is listed twice and gets each pass twice.
  if (callback != nullptr) engineCallbacks.emplace_back(engine, callback);
  Record(std::move(call));
  return 0;
}

// Plays the engine thread's processing passes. The callbacks are collected once at the start, so
// one registered during a pass is first called by the next RunProcessingPasses.
void FakePlatform::RunProcessingPasses(int passes) {
  std::vector<IXAudio2EngineCallback*> targets;
  {
    std::lock_guard guard(lock);
    for (const auto& [engine, callback] : engineCallbacks) {
      const auto found = objects.find(engine);
      // Callbacks of an engine that is no longer alive are left out.
      if (found != objects.end() && found->second.alive) targets.push_back(callback);
    }
  }
  // No lock of the fake is held here, as in EndBuffer.
  const bool outer = onEngineThread;
  // As in EndBuffer, creating, destroying or rerouting voices from these callbacks is refused and
  // noted.
  onEngineThread = true;
  for (int i = 0; i < passes; ++i) {
    for (IXAudio2EngineCallback* callback : targets) {
      callback->OnProcessingPassStart();
      callback->OnProcessingPassEnd();
    }
  }
  onEngineThread = outer;
}

void FakePlatform::ReleaseEngine(Engine* engine) {
  std::lock_guard guard(lock);
  Call call(Op::ReleaseEngine);
  call.engine = engine;
  // It waits for the engine thread to end: made there, it would never return.
  if (RefusedInCallback(call, "ReleaseEngine")) return;
  // Done before the handle is checked, so no later pass can reach a callback registered for this
  // engine.
  std::erase_if(engineCallbacks, [engine](const auto& entry) { return entry.first == engine; });
  if (Object* object = Find(engine, "ReleaseEngine")) {
    if (object->kind != Kind::Engine) misuses.push_back("ReleaseEngine on something else");
    // Objects do not record which engine they belong to, so live voices of any engine count here.
    // All voices have to be destroyed before the engine is released.
    const int voices =
        CountAlive(Kind::Source) + CountAlive(Kind::Submix) + CountAlive(Kind::Mastering);
    if (voices != 0) misuses.push_back("ReleaseEngine with voices alive");
    object->alive = false;
  }
  Record(std::move(call));
}

HRESULT FakePlatform::CreateReverb(Effect** effect) {
  std::lock_guard guard(lock);
  Call call(Op::CreateReverb);
  call.result = TakeFailure(Op::CreateReverb);
  call.effect = HandOut(effect, Kind::Effect, call.result, "CreateReverb");
  Record(std::move(call));
  return calls.back().result;
}

HRESULT FakePlatform::CreateBinauralEffect(std::uint32_t mixingRate, Effect** effect) {
  std::lock_guard guard(lock);
  Call call(Op::CreateBinauralEffect);
  call.sampleRate = mixingRate;
  call.result = TakeFailure(Op::CreateBinauralEffect);
  call.effect = HandOut(effect, Kind::Effect, call.result, "CreateBinauralEffect");
  Record(std::move(call));
  return calls.back().result;
}

HRESULT FakePlatform::CreatePathFilterEffect(Effect** effect) {
  std::lock_guard guard(lock);
  Call call(Op::CreatePathFilterEffect);
  call.result = TakeFailure(Op::CreatePathFilterEffect);
  call.effect = HandOut(effect, Kind::Effect, call.result, "CreatePathFilterEffect");
  Record(std::move(call));
  return calls.back().result;
}

// Does not look whether a live voice still has the effect in its chain; a test can ask
// EffectInChain before the release.
void FakePlatform::ReleaseEffect(Effect* effect) {
  std::lock_guard guard(lock);
  Call call(Op::ReleaseEffect);
  call.effect = effect;
  if (Object* object = Find(effect, "ReleaseEffect")) {
    if (object->kind != Kind::Effect) misuses.push_back("ReleaseEffect on something else");
    object->alive = false;
  }
  Record(std::move(call));
}

HRESULT FakePlatform::SetOutputVoices(Voice* voice, const XAUDIO2_VOICE_SENDS* sends) {
  std::lock_guard guard(lock);
  Call call(Op::SetOutputVoices);
  call.voice = voice;
  if (RefusedInCallback(call, "SetOutputVoices")) return kInvalidCall;
  CopySends(call, sends);
  for (const XAUDIO2_SEND_DESCRIPTOR& send : call.sends)
    Find(send.pOutputVoice, "SetOutputVoices' send");
  if (Object* object = Find(voice, "SetOutputVoices")) {
    object->destinations = DestinationsOfCall(call);
    // The levels belonged to the former sends. The engine must set its matrices again after
    // rerouting, even towards a destination that stays.
    object->matrices.clear();
  }
  Record(std::move(call));
  return 0;
}

HRESULT FakePlatform::SetEffectChain(Voice* voice, const XAUDIO2_EFFECT_CHAIN* effectChain) {
  std::lock_guard guard(lock);
  Call call(Op::SetEffectChain);
  call.voice = voice;
  if (RefusedInCallback(call, "SetEffectChain")) return kInvalidCall;
  CopyEffectChain(call, effectChain);
  for (const XAUDIO2_EFFECT_DESCRIPTOR& effect : call.effects)
    Find(effect.pEffect, "SetEffectChain's effect");
  // The output count was fixed when the voice was made and is not changed here. A mono voice made
  // with a two-channel effect puts out 2; taking the chain away would make that 1, which is noted
  // as a misuse. The new chain is stored all the same.
  if (Object* object = Find(voice, "SetEffectChain")) {
    // XAudio2 and FAudio refuse a chain, or taking a chain away, that would
    // change what the voice puts out.
    if (OutputChannelsOf(call, object->inputChannels) != object->outputChannels)
      misuses.push_back("SetEffectChain that changes the voice's output channels");
    object->chained = call.effects.empty() ? nullptr : call.effects[0].pEffect;
    object->effectEnabled = !call.effects.empty() && call.effects[0].InitialState != 0;
  }
  Record(std::move(call));
  return 0;
}

// Effect calls on a voice whose chain has no such effect fail on the platform.
void FakePlatform::NeedEffect(Object* object, std::uint32_t effectIndex, const char* op) {
  // A null object means that Find has already noted the misuse, so it is not noted twice. Only
  // index 0 can pass, since only the first effect is followed.
  if (object != nullptr && (object->chained == nullptr || effectIndex != 0))
    misuses.push_back(std::string(op) + " on a voice without that effect");
}

// The operation set is only logged, here and in the other calls that take one: the change holds at
// once and does not wait for a commit.
HRESULT FakePlatform::EnableEffect(Voice* voice, std::uint32_t effectIndex,
                                   std::uint32_t operationSet) {
  std::lock_guard guard(lock);
  Call call(Op::EnableEffect);
  call.voice = voice;
  call.index = effectIndex;
  call.operationSet = operationSet;
  Object* object = Find(voice, "EnableEffect");
  NeedEffect(object, effectIndex, "EnableEffect");
  // Set even when the voice has no chain; IsEffectEnabled checks for the effect as well.
  if (object != nullptr && effectIndex == 0) object->effectEnabled = true;
  Record(std::move(call));
  return 0;
}

HRESULT FakePlatform::DisableEffect(Voice* voice, std::uint32_t effectIndex,
                                    std::uint32_t operationSet) {
  std::lock_guard guard(lock);
  Call call(Op::DisableEffect);
  call.voice = voice;
  call.index = effectIndex;
  call.operationSet = operationSet;
  Object* object = Find(voice, "DisableEffect");
  NeedEffect(object, effectIndex, "DisableEffect");
  if (object != nullptr && effectIndex == 0) object->effectEnabled = false;
  Record(std::move(call));
  return 0;
}

HRESULT FakePlatform::SetEffectParameters(Voice* voice, std::uint32_t effectIndex,
                                          const void* parameters, std::uint32_t parametersByteSize,
                                          std::uint32_t operationSet) {
  std::lock_guard guard(lock);
  Call call(Op::SetEffectParameters);
  call.voice = voice;
  call.index = effectIndex;
  call.parametersByteSize = parametersByteSize;
  call.operationSet = operationSet;
  if (parameters != nullptr) {
    const auto* bytes = static_cast<const std::uint8_t*>(parameters);
    // Keeps the raw bytes, which Call::Reverb and Call::PathFilters turn back into a block. The
    // caller's memory must hold at least parametersByteSize bytes.
    call.parameters.assign(bytes, bytes + parametersByteSize);
  }
  NeedEffect(Find(voice, "SetEffectParameters"), effectIndex, "SetEffectParameters");
  Record(std::move(call));
  return 0;
}

HRESULT FakePlatform::SetOutputFilterParameters(Voice* voice, Voice* destination,
                                                const XAUDIO2_FILTER_PARAMETERS* parameters,
                                                std::uint32_t operationSet) {
  std::lock_guard guard(lock);
  Call call(Op::SetOutputFilterParameters);
  call.voice = voice;
  call.destination = destination;
  if (parameters != nullptr) call.filter = *parameters;
  call.operationSet = operationSet;
  Find(voice, "SetOutputFilterParameters");
  // A null destination is let through unchecked, as it names no particular send.
  if (destination != nullptr) Find(destination, "SetOutputFilterParameters' destination");
  Record(std::move(call));
  return 0;
}

HRESULT FakePlatform::SetVolume(Voice* voice, float volume, std::uint32_t operationSet) {
  std::lock_guard guard(lock);
  Call call(Op::SetVolume);
  call.voice = voice;
  call.value = volume;
  call.operationSet = operationSet;
  Find(voice, "SetVolume");
  Record(std::move(call));
  return 0;
}

// Checks the matrix against both voices: the source count must equal what the voice puts out after
// its effects, and the destination count what the target takes in. With a null destination only
// the source side is checked and no levels are kept for OutputMatrixOf.
HRESULT FakePlatform::SetOutputMatrix(Voice* voice, Voice* destination,
                                      std::uint32_t sourceChannels,
                                      std::uint32_t destinationChannels, const float* levelMatrix,
                                      std::uint32_t operationSet) {
  std::lock_guard guard(lock);
  Call call(Op::SetOutputMatrix);
  call.voice = voice;
  call.destination = destination;
  call.channels = sourceChannels;
  call.destinationChannels = destinationChannels;
  call.operationSet = operationSet;
  // The matrix has one level for each pair of channels, so mono to six channels reads 6 floats and
  // stereo to six reads 12. Widening the first factor keeps the product from wrapping at 32 bits.
  if (levelMatrix != nullptr)
    call.levels.assign(levelMatrix,
                       levelMatrix + std::size_t{sourceChannels} * destinationChannels);
  Object* from = Find(voice, "SetOutputMatrix");
  const Object* to =
      destination != nullptr ? Find(destination, "SetOutputMatrix's destination") : nullptr;
  if (from != nullptr && from->outputChannels != sourceChannels)
    misuses.push_back("SetOutputMatrix from a voice of another channel count");
  if (to != nullptr && to->inputChannels != destinationChannels)
    misuses.push_back("SetOutputMatrix to a voice of another channel count");
  if (from != nullptr && to != nullptr) {
    const Destinations& sends = from->destinations;
    // A voice made or rerouted without a send list goes to the mastering voice, so any mastering
    // voice is accepted; otherwise the destination must be among its sends.
    const bool sent = sends.toMaster ? to->kind == Kind::Mastering
                                     : std::find(sends.voices.begin(), sends.voices.end(),
                                                 destination) != sends.voices.end();
    if (!sent) misuses.push_back("SetOutputMatrix to a voice it does not send to");
    from->matrices[destination] = call.levels;
  }
  Record(std::move(call));
  return 0;
}

// Voices have to go in the order of their sends: a sender is destroyed or rerouted before the
// voice it feeds. The entry stays in the table, marked as gone, so that later use of the handle is
// noticed.
void FakePlatform::DestroyVoice(Voice* voice) {
  std::lock_guard guard(lock);
  Call call(Op::DestroyVoice);
  call.voice = voice;
  // XAudio2 forbids it, and Wine's waits for ever for the callback to end.
  if (RefusedInCallback(call, "DestroyVoice")) return;
  if (Object* object = Find(voice, "DestroyVoice")) {
    if (object->kind == Kind::Engine || object->kind == Kind::Effect)
      misuses.push_back("DestroyVoice on something that is not a voice");
    // The platform refuses to destroy a voice that another still sends to.
    for (const auto& [pointer, other] : objects) {
      // Destroyed voices keep their destinations in the table and would otherwise still count as
      // senders.
      if (!other.alive || pointer == voice) continue;
      const std::vector<Voice*>& to = other.destinations.voices;
      if (std::find(to.begin(), to.end(), voice) != to.end())
        misuses.push_back("DestroyVoice on a voice that another voice sends to");
    }
    object->alive = false;
    object->running = false;
  }
  Record(std::move(call));
}

HRESULT FakePlatform::Start(Voice* voice, std::uint32_t flags, std::uint32_t operationSet) {
  std::lock_guard guard(lock);
  Call call(Op::Start);
  call.voice = voice;
  call.flags = flags;
  call.operationSet = operationSet;
  // Only marks the voice as running. No time passes in the fake, so its buffers end only through
  // EndBuffer.
  if (Object* object = Find(voice, "Start")) object->running = true;
  Record(std::move(call));
  return 0;
}

HRESULT FakePlatform::Stop(Voice* voice, std::uint32_t flags, std::uint32_t operationSet) {
  std::lock_guard guard(lock);
  Call call(Op::Stop);
  call.voice = voice;
  call.flags = flags;
  call.operationSet = operationSet;
  // The last buffer context stays, so a test can still deliver a buffer end after the stop.
  if (Object* object = Find(voice, "Stop")) object->running = false;
  Record(std::move(call));
  return 0;
}

HRESULT FakePlatform::SubmitSourceBuffer(Voice* voice, const XAUDIO2_BUFFER* buffer,
                                         const void* wmaBuffer) {
  std::lock_guard guard(lock);
  Call call(Op::SubmitSourceBuffer);
  call.voice = voice;
  // Copies the descriptor but not the audio data it points to, which still belongs to the caller.
  if (buffer != nullptr) call.buffer = *buffer;
  call.hasWmaBuffer = wmaBuffer != nullptr;
  if (Object* object = Find(voice, "SubmitSourceBuffer"); object != nullptr && buffer != nullptr)
    object->lastContext = buffer->pContext;
  Record(std::move(call));
  return 0;
}

// The ratio is logged as given and not compared with the maximum passed at the voice's creation.
HRESULT FakePlatform::SetFrequencyRatio(Voice* voice, float ratio, std::uint32_t operationSet) {
  std::lock_guard guard(lock);
  Call call(Op::SetFrequencyRatio);
  call.voice = voice;
  call.value = ratio;
  call.operationSet = operationSet;
  Find(voice, "SetFrequencyRatio");
  Record(std::move(call));
  return 0;
}

void FakePlatform::X3DAudioInitialize(std::uint32_t speakerChannelMask, float speedOfSound,
                                      X3DAUDIO_HANDLE* instance) {
  std::lock_guard guard(lock);
  Call call(Op::X3DAudioInitialize);
  call.channelMask = speakerChannelMask;
  call.value = speedOfSound;
  call.instance = instance;
  // A recognisable pattern, so that a test can see the instance reach each calculation.
  if (instance != nullptr) std::memset(instance->bytes, 0xA5, sizeof instance->bytes);
  Record(std::move(call));
}

// Logs everything passed in, then fills the settings from the hook or the fixed result. A null
// argument is noted as a misuse, but the call is still logged with what there was.
void FakePlatform::X3DAudioCalculate(const X3DAUDIO_HANDLE* instance,
                                     const X3DAUDIO_LISTENER* listener,
                                     const X3DAUDIO_EMITTER* emitter, std::uint32_t flags,
                                     X3DAUDIO_DSP_SETTINGS* dspSettings) {
  // Filled without the lock, since it reads only the arguments and is not shared yet.
  Call call(Op::X3DAudioCalculate);
  call.instance = instance;
  call.flags = flags;
  if (listener != nullptr) {
    call.listener = *listener;
    if (listener->pCone != nullptr) {
      call.hasListenerCone = true;
      // The copied listener still holds the caller's cone pointer, so the cone is kept by value.
      // The emitter's cone, curves and azimuths are copied for the same reason.
      call.listenerCone = *listener->pCone;
    }
  }
  if (emitter != nullptr) {
    call.emitter = *emitter;
    if (emitter->pCone != nullptr) {
      call.hasEmitterCone = true;
      call.emitterCone = *emitter->pCone;
    }
    call.volumeCurve = CopyCurve(emitter->pVolumeCurve);
    call.lfeCurve = CopyCurve(emitter->pLFECurve);
    call.lpfDirectCurve = CopyCurve(emitter->pLPFDirectCurve);
    call.lpfReverbCurve = CopyCurve(emitter->pLPFReverbCurve);
    call.reverbCurve = CopyCurve(emitter->pReverbCurve);
    if (emitter->pChannelAzimuths != nullptr)
      call.channelAzimuths.assign(emitter->pChannelAzimuths,
                                  emitter->pChannelAzimuths + emitter->ChannelCount);
  }
  // Taken before anything is written back, so the log shows the settings as they came in. The
  // matrix pointer in it still leads to the caller's array.
  if (dspSettings != nullptr) call.dspSettings = *dspSettings;

  std::function<void(const Call&, X3DAUDIO_DSP_SETTINGS*)> hook;
  CalculateResult result;
  {
    std::lock_guard guard(lock);
    if (instance == nullptr || listener == nullptr || emitter == nullptr || dspSettings == nullptr)
      misuses.push_back("X3DAudioCalculate with a null argument");
    // Copied and not moved, because the hook below still needs the call.
    calls.push_back(call);
    // Hook and result are taken out under the lock and used without it, so the hook may ask the
    // fake questions.
    hook = calculateHook;
    result = calculateResult;
  }
  if (dspSettings == nullptr) return;
  if (hook) {
    hook(call, dspSettings);
    return;
  }
  // An empty result matrix leaves the caller's coefficients alone, and it must be excluded because
  // the index below is taken modulo its size.
  if ((flags & X3DAUDIO_CALCULATE_MATRIX) != 0 && dspSettings->pMatrixCoefficients != nullptr &&
      !result.matrix.empty()) {
    // The configured levels repeat until the matrix is full: one source channel and six
    // destinations need 6 values, so a result of 0.5 and 1 fills in 0.5, 1, 0.5, 1, 0.5, 1.
    const std::uint32_t count = dspSettings->SrcChannelCount * dspSettings->DstChannelCount;
    for (std::uint32_t i = 0; i < count; ++i)
      dspSettings->pMatrixCoefficients[i] = result.matrix[i % result.matrix.size()];
  }
  // Each of these fields is written only when its flag was asked for, so an engine that reads one
  // it did not request sees its own old value.
  if ((flags & X3DAUDIO_CALCULATE_LPF_DIRECT) != 0)
    dspSettings->LPFDirectCoefficient = result.lpfDirectCoefficient;
  if ((flags & X3DAUDIO_CALCULATE_LPF_REVERB) != 0)
    dspSettings->LPFReverbCoefficient = result.lpfReverbCoefficient;
  if ((flags & X3DAUDIO_CALCULATE_REVERB) != 0) dspSettings->ReverbLevel = result.reverbLevel;
  if ((flags & X3DAUDIO_CALCULATE_DOPPLER) != 0) dspSettings->DopplerFactor = result.dopplerFactor;
  // The distance has no flag and is written on every calculation that gets here.
  dspSettings->EmitterToListenerDistance = result.emitterToListenerDistance;
}

}  // namespace audio::fake
