// The headphones effect as FAudio takes it: an FAPO (a record of function
// pointers) around the shared effect. FAudio's records have the XAPO
// layouts, so they are passed through as they are.
#include "audio/faudio/binaural_fapo.h"

#include <FAPO.h>
#include <SDL_stdinc.h>

#include <atomic>
#include <cstddef>
#include <new>

#include "audio/hrtf/binaural_effect.h"

namespace audio::faudio {

namespace {

// The casts further down read one library's records through the other's types, so a size or offset
// that drifted would make the effect read wrong memory. These checks turn that into a build error.
static_assert(sizeof(XAPO_REGISTRATION_PROPERTIES) == sizeof(FAPORegistrationProperties));
static_assert(offsetof(XAPO_REGISTRATION_PROPERTIES, MaxOutputBufferCount) ==
              offsetof(FAPORegistrationProperties, MaxOutputBufferCount));
static_assert(sizeof(XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS) ==
              sizeof(FAPOLockForProcessBufferParameters));
static_assert(sizeof(XAPO_PROCESS_BUFFER_PARAMETERS) == sizeof(FAPOProcessBufferParameters));
static_assert(offsetof(XAPO_PROCESS_BUFFER_PARAMETERS, ValidFrameCount) ==
              offsetof(FAPOProcessBufferParameters, ValidFrameCount));
// Process writes the flags through the XAPO record, so the enum behind FAudio's field has to fill
// the same 32 bits.
static_assert(sizeof(FAPOBufferFlags) == sizeof(std::uint32_t));

struct Binaural {
  explicit Binaural(std::uint32_t mixingRate) : effect(mixingRate) {}
  FAPO record;  // first, so FAudio's pointer is ours
  // Starts at one, the reference handed to whoever called CreateBinauralFapo. Atomic, because
  // references may be taken and dropped on different threads.
  std::atomic<std::int32_t> references{1};
  hrtf::BinauralEffect effect;
};

// The cast adjusts nothing, so it holds only while record sits at offset 0 of Binaural. A member
// placed before it, or a virtual function, would shift the address.
Binaural* Self(void* fapo) { return static_cast<Binaural*>(fapo); }
hrtf::BinauralEffect& EffectOf(void* fapo) { return Self(fapo)->effect; }
const WAVEFORMATEX* Ours(const FAudioWaveFormatEx* format) {
  return reinterpret_cast<const WAVEFORMATEX*>(format);
}
WAVEFORMATEX** Ours(FAudioWaveFormatEx** format) {
  return reinterpret_cast<WAVEFORMATEX**>(format);
}
std::uint32_t AsResult(HRESULT result) { return static_cast<std::uint32_t>(result); }

std::int32_t FAPOCALL AddRef(void* fapo) { return ++Self(fapo)->references; }

// A new effect counts 1; AddRef makes it 2, one Release brings it back to 1 and the next reaches 0
// and deletes it. The count is kept in a local because the object may be gone by the time it is
// returned.
std::int32_t FAPOCALL Release(void* fapo) {
  const std::int32_t left = --Self(fapo)->references;
  if (left == 0) delete Self(fapo);
  return left;
}

// FAudio frees the block with its own allocator, which is SDL's.
std::uint32_t FAPOCALL GetRegistrationProperties(void*, FAPORegistrationProperties** properties) {
  if (properties == nullptr) return AsResult(hrtf::kInvalidArgument);
  auto* block =
      static_cast<XAPO_REGISTRATION_PROPERTIES*>(SDL_malloc(sizeof(XAPO_REGISTRATION_PROPERTIES)));
  *properties = reinterpret_cast<FAPORegistrationProperties*>(block);
  // The caller's pointer has been written by now, so it holds null when this failure is returned.
  if (block == nullptr) return 0x8007000Eu;  // E_OUTOFMEMORY
  hrtf::BinauralEffect::Describe(*block);
  return 0;
}

std::uint32_t FAPOCALL IsInputFormatSupported(void*, const FAudioWaveFormatEx*,
                                              const FAudioWaveFormatEx* requested,
                                              FAudioWaveFormatEx** supported) {
  // Judges the requested format alone and ignores the format of the other side. Both sides are
  // looked at together in LockForProcess.
  return AsResult(hrtf::BinauralEffect::CheckInput(Ours(requested), Ours(supported)));
}

std::uint32_t FAPOCALL IsOutputFormatSupported(void*, const FAudioWaveFormatEx*,
                                               const FAudioWaveFormatEx* requested,
                                               FAudioWaveFormatEx** supported) {
  return AsResult(hrtf::BinauralEffect::CheckOutput(Ours(requested), Ours(supported)));
}

// Takes no initialisation data: the constructor has already started the effect at its mixing rate.
std::uint32_t FAPOCALL Initialize(void*, const void*, std::uint32_t) { return 0; }

void FAPOCALL Reset(void* fapo) { EffectOf(fapo).Reset(); }

std::uint32_t FAPOCALL LockForProcess(void* fapo, std::uint32_t inputCount,
                                      const FAPOLockForProcessBufferParameters* inputs,
                                      std::uint32_t outputCount,
                                      const FAPOLockForProcessBufferParameters* outputs) {
  return AsResult(EffectOf(fapo).Lock(
      inputCount, reinterpret_cast<const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS*>(inputs),
      outputCount, reinterpret_cast<const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS*>(outputs)));
}

// Nothing to undo, since Lock just checks the formats and starts the renderer again.
void FAPOCALL UnlockForProcess(void*) {}

void FAPOCALL Process(void* fapo, std::uint32_t inputCount,
                      const FAPOProcessBufferParameters* inputs, std::uint32_t outputCount,
                      FAPOProcessBufferParameters* outputs, std::int32_t) {
  EffectOf(fapo).Process(inputCount,
                         reinterpret_cast<const XAPO_PROCESS_BUFFER_PARAMETERS*>(inputs),
                         outputCount, reinterpret_cast<XAPO_PROCESS_BUFFER_PARAMETERS*>(outputs));
}

// One frame comes out for each frame that goes in, so 480 frames in need 480 out and the reverse.
// That lets one function answer both of the record's frame questions.
std::uint32_t FAPOCALL CalcFrames(void*, std::uint32_t frames) { return frames; }

void FAPOCALL SetParameters(void* fapo, const void* parameters, std::uint32_t size) {
  EffectOf(fapo).SetParameters(parameters, size);
}

void FAPOCALL GetParameters(void* fapo, void* parameters, std::uint32_t size) {
  EffectOf(fapo).GetParameters(parameters, size);
}

}  // namespace

FAPO* CreateBinauralFapo(std::uint32_t mixingRate) {
  auto* self = new (std::nothrow) Binaural(mixingRate);
  if (self == nullptr) return nullptr;
  // Without a working renderer the object is deleted directly instead of through Release: no one
  // else has its pointer yet, and the record is still unfilled.
  if (!self->effect.Usable()) {
    delete self;
    return nullptr;
  }
  // The initialisers are positional and must follow the field order of FAPO. Some neighbours share
  // a signature, such as AddRef and Release or the two format checks, so swapping them would still
  // compile and call the wrong function.
  self->record = FAPO{AddRef,
                      Release,
                      GetRegistrationProperties,
                      IsInputFormatSupported,
                      IsOutputFormatSupported,
                      Initialize,
                      Reset,
                      LockForProcess,
                      UnlockForProcess,
                      Process,
                      CalcFrames,
                      CalcFrames,
                      SetParameters,
                      GetParameters};
  // This is also the address of the whole Binaural, which is what Self relies on when FAudio
  // passes it back.
  return &self->record;
}

}  // namespace audio::faudio
