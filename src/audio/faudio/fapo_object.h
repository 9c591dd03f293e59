// An effect of our own as FAudio takes it: an FAPO (a record of function
// pointers) around a platform-free effect (the headphones effect, the path
// filters). FAudio's records have the XAPO layouts, so they are passed
// through as they are. The effect class gives Describe, CheckInput,
// CheckOutput, Lock, Reset, Process, SetParameters, GetParameters and Usable.
#pragma once

#include <FAPO.h>
#include <SDL_stdinc.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <utility>

#include "audio/types.h"

namespace audio::faudio::fapo {

// These asserts back the reinterpret_casts in LockForProcess and Process. A size mismatch would
// break the step from one array element to the next, and a moved field would be read from the
// wrong place.
static_assert(sizeof(XAPO_REGISTRATION_PROPERTIES) == sizeof(FAPORegistrationProperties));
static_assert(offsetof(XAPO_REGISTRATION_PROPERTIES, MaxOutputBufferCount) ==
              offsetof(FAPORegistrationProperties, MaxOutputBufferCount));
static_assert(sizeof(XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS) ==
              sizeof(FAPOLockForProcessBufferParameters));
static_assert(sizeof(XAPO_PROCESS_BUFFER_PARAMETERS) == sizeof(FAPOProcessBufferParameters));
static_assert(offsetof(XAPO_PROCESS_BUFFER_PARAMETERS, ValidFrameCount) ==
              offsetof(FAPOProcessBufferParameters, ValidFrameCount));
// BufferFlags is an enum on FAudio's side, so its width is pinned to 32 bits to match ours.
static_assert(sizeof(FAPOBufferFlags) == sizeof(std::uint32_t));

// FAudio's results are unsigned.
inline constexpr std::uint32_t kInvalidArgument =
    static_cast<std::uint32_t>(audio::kInvalidArgument);
inline constexpr std::uint32_t kOutOfMemory = static_cast<std::uint32_t>(audio::kOutOfMemory);

// Create makes these and Release deletes them. A virtual function here would put a hidden pointer
// ahead of record and break the cast in Self. The constructor leaves record unset; Create fills it
// once the effect proves usable.
template <typename Dsp>
struct Object {
  template <typename... Arguments>
  explicit Object(Arguments&&... arguments) : effect(std::forward<Arguments>(arguments)...) {}
  FAPO record;  // first, so FAudio's pointer is ours
  // Starts at 1 for the caller of Create. Atomic, so references can be taken and dropped on
  // different threads.
  std::atomic<std::int32_t> references{1};
  Dsp effect;
};

// Nothing checks the cast: fapo has to come from Create with the same Dsp, which holds because
// Create puts functions instantiated for that Dsp into the record.
template <typename Dsp>
Object<Dsp>* Self(void* fapo) {
  return static_cast<Object<Dsp>*>(fapo);
}
template <typename Dsp>
Dsp& EffectOf(void* fapo) {
  return Self<Dsp>(fapo)->effect;
}
// The layout match this cast needs is asserted in faudio_platform.cpp, not in this header.
inline const WAVEFORMATEX* Ours(const FAudioWaveFormatEx* format) {
  return reinterpret_cast<const WAVEFORMATEX*>(format);
}
// With the cast pointer the effect writes its suggested format straight into FAudio's variable.
inline WAVEFORMATEX** Ours(FAudioWaveFormatEx** format) {
  return reinterpret_cast<WAVEFORMATEX**>(format);
}
// Keeps the low 32 bits, so a failure of -1 becomes 0xFFFFFFFF and 0 stays success.
inline std::uint32_t AsResult(HRESULT result) { return static_cast<std::uint32_t>(result); }

template <typename Dsp>
std::int32_t FAPOCALL AddRef(void* fapo) {
  return ++Self<Dsp>(fapo)->references;
}

// The count is taken from the decrement itself, so just one caller sees 0 and deletes. It is kept
// in a local because the object is gone by the return.
template <typename Dsp>
std::int32_t FAPOCALL Release(void* fapo) {
  const std::int32_t left = --Self<Dsp>(fapo)->references;
  if (left == 0) delete Self<Dsp>(fapo);
  return left;
}

// FAudio frees the block with its own allocator, which is SDL's.
template <typename Dsp>
std::uint32_t FAPOCALL GetRegistrationProperties(void*, FAPORegistrationProperties** properties) {
  if (properties == nullptr) return kInvalidArgument;
  auto* block =
      static_cast<XAPO_REGISTRATION_PROPERTIES*>(SDL_malloc(sizeof(XAPO_REGISTRATION_PROPERTIES)));
  *properties = reinterpret_cast<FAPORegistrationProperties*>(block);
  // The null has already been stored in *properties, so the caller is not left with a stale
  // pointer.
  if (block == nullptr) return kOutOfMemory;
  Dsp::Describe(*block);
  return 0;
}

// The format of the opposite side is ignored: the effect judges the requested input format by
// itself.
template <typename Dsp>
std::uint32_t FAPOCALL IsInputFormatSupported(void*, const FAudioWaveFormatEx*,
                                              const FAudioWaveFormatEx* requested,
                                              FAudioWaveFormatEx** supported) {
  return AsResult(Dsp::CheckInput(Ours(requested), Ours(supported)));
}

template <typename Dsp>
std::uint32_t FAPOCALL IsOutputFormatSupported(void*, const FAudioWaveFormatEx*,
                                               const FAudioWaveFormatEx* requested,
                                               FAudioWaveFormatEx** supported) {
  return AsResult(Dsp::CheckOutput(Ours(requested), Ours(supported)));
}

// Any initialization data is accepted and ignored, as the constructor has already set the effect
// up.
inline std::uint32_t FAPOCALL Initialize(void*, const void*, std::uint32_t) { return 0; }

template <typename Dsp>
void FAPOCALL Reset(void* fapo) {
  EffectOf<Dsp>(fapo).Reset();
}

template <typename Dsp>
std::uint32_t FAPOCALL LockForProcess(void* fapo, std::uint32_t inputCount,
                                      const FAPOLockForProcessBufferParameters* inputs,
                                      std::uint32_t outputCount,
                                      const FAPOLockForProcessBufferParameters* outputs) {
  return AsResult(EffectOf<Dsp>(fapo).Lock(
      inputCount, reinterpret_cast<const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS*>(inputs),
      outputCount, reinterpret_cast<const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS*>(outputs)));
}

inline void FAPOCALL UnlockForProcess(void*) {}

// The last argument is not passed on, so the effect runs the same way whatever it holds.
template <typename Dsp>
void FAPOCALL Process(void* fapo, std::uint32_t inputCount,
                      const FAPOProcessBufferParameters* inputs, std::uint32_t outputCount,
                      FAPOProcessBufferParameters* outputs, std::int32_t) {
  EffectOf<Dsp>(fapo).Process(
      inputCount, reinterpret_cast<const XAPO_PROCESS_BUFFER_PARAMETERS*>(inputs), outputCount,
      reinterpret_cast<XAPO_PROCESS_BUFFER_PARAMETERS*>(outputs));
}

// Serves both the input and the output question in the record: 480 frames in give 480 out.
inline std::uint32_t FAPOCALL CalcFrames(void*, std::uint32_t frames) { return frames; }

template <typename Dsp>
void FAPOCALL SetParameters(void* fapo, const void* parameters, std::uint32_t size) {
  EffectOf<Dsp>(fapo).SetParameters(parameters, size);
}

template <typename Dsp>
void FAPOCALL GetParameters(void* fapo, void* parameters, std::uint32_t size) {
  EffectOf<Dsp>(fapo).GetParameters(parameters, size);
}

// A new effect with one reference; null when the effect is not usable with
// these arguments or there is no memory.
template <typename Dsp, typename... Arguments>
FAPO* Create(Arguments&&... arguments) {
  auto* self = new (std::nothrow) Object<Dsp>(std::forward<Arguments>(arguments)...);
  if (self == nullptr) return nullptr;
  // Deleted directly, not through Release, since the record is still unset and nobody else holds a
  // reference.
  if (!self->effect.Usable()) {
    delete self;
    return nullptr;
  }
  // The order must follow FAPO's fields. AddRef and Release share a signature, as do the two
  // format checks, so swapping either pair would still compile.
  self->record = FAPO{AddRef<Dsp>,
                      Release<Dsp>,
                      GetRegistrationProperties<Dsp>,
                      IsInputFormatSupported<Dsp>,
                      IsOutputFormatSupported<Dsp>,
                      Initialize,
                      Reset<Dsp>,
                      LockForProcess<Dsp>,
                      UnlockForProcess,
                      Process<Dsp>,
                      CalcFrames,
                      CalcFrames,
                      SetParameters<Dsp>,
                      GetParameters<Dsp>};
  return &self->record;
}

}  // namespace audio::faudio::fapo
