// An effect of our own as XAudio2 2.7 takes it: a COM object with the 2.7
// IXAPO and IXAPOParameters interfaces around a platform-free effect (the
// headphones effect, the path filters). XAudio2 asks for both interfaces
// when the voice is created and holds each reference it gets until the
// voice goes. The effect class gives Describe, CheckInput, CheckOutput,
// Lock, Reset, Process, SetParameters, GetParameters and Usable.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <iterator>
#include <new>
#include <utility>

#include "audio/types.h"
#include "audio/xaudio27/com.h"

extern "C" {
// On i686 a stdcall callee removes its own arguments, so this declaration has to keep COMCALL to
// match the system's function.
COMCALL void* CoTaskMemAlloc(std::size_t size);
}

namespace audio::xaudio27 {

namespace xapo {

// XAudio2 hands over arrays of these, so a wrong size would misplace every element after the
// first. The sizes hold for 4-byte pointers.
static_assert(sizeof(XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS) == 8);
static_assert(sizeof(XAPO_PROCESS_BUFFER_PARAMETERS) == 12);

// {A90BC001-E897-E897-55E4-9E4700000000} and ...01: IXAPO and
// IXAPOParameters as XAudio2 2.7 names them.
inline constexpr GUID kIXAPO = {
    0xA90BC001, 0xE897, 0xE897, {0x55, 0xE4, 0x9E, 0x47, 0x00, 0x00, 0x00, 0x00}};
// Differs from kIXAPO in the last byte only, so a comparison has to reach the end of Data4.
inline constexpr GUID kIXAPOParameters = {
    0xA90BC001, 0xE897, 0xE897, {0x55, 0xE4, 0x9E, 0x47, 0x00, 0x00, 0x00, 0x01}};
// COM's E_NOINTERFACE and E_POINTER. The set top bit is what marks an HRESULT as a failure.
inline constexpr HRESULT kNoInterface = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003u);

// The interfaces' tables, slot by slot as XAudio2 2.7 calls them.
struct XapoTable {
  // Slots 0 to 2 are IUnknown's, as in every COM interface, so a caller that knows only IUnknown
  // can use either table.
  HRESULT(COMCALL* QueryInterface)(void* self, const GUID* id, void** object);
  std::uint32_t(COMCALL* AddRef)(void* self);
  std::uint32_t(COMCALL* Release)(void* self);
  HRESULT(COMCALL* GetRegistrationProperties)(void* self, XAPO_REGISTRATION_PROPERTIES** out);
  HRESULT(COMCALL* IsInputFormatSupported)
  (void* self, const WAVEFORMATEX* output, const WAVEFORMATEX* requested, WAVEFORMATEX** supported);
  // The first format is the one on the other side of the effect, the second the one being asked
  // about.
  HRESULT(COMCALL* IsOutputFormatSupported)
  (void* self, const WAVEFORMATEX* input, const WAVEFORMATEX* requested, WAVEFORMATEX** supported);
  HRESULT(COMCALL* Initialize)(void* self, const void* data, std::uint32_t size);
  void(COMCALL* Reset)(void* self);
  HRESULT(COMCALL* LockForProcess)
  (void* self, std::uint32_t inputCount, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputs,
   std::uint32_t outputCount, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputs);
  void(COMCALL* UnlockForProcess)(void* self);
  void(COMCALL* Process)(void* self, std::uint32_t inputCount,
                         const XAPO_PROCESS_BUFFER_PARAMETERS* inputs, std::uint32_t outputCount,
                         XAPO_PROCESS_BUFFER_PARAMETERS* outputs, std::int32_t enabled);
  std::uint32_t(COMCALL* CalcInputFrames)(void* self, std::uint32_t frames);
  std::uint32_t(COMCALL* CalcOutputFrames)(void* self, std::uint32_t frames);
};
struct ParametersTable {
  HRESULT(COMCALL* QueryInterface)(void* self, const GUID* id, void** object);
  std::uint32_t(COMCALL* AddRef)(void* self);
  std::uint32_t(COMCALL* Release)(void* self);
  // Slot 3, straight after IUnknown's three.
  void(COMCALL* SetParameters)(void* self, const void* parameters, std::uint32_t size);
  void(COMCALL* GetParameters)(void* self, void* parameters, std::uint32_t size);
};

// What every effect object starts with, whatever its effect: two interface
// pointers, &xapo (also IUnknown) and &parameters, and the reference count.
// The interface calls that do not touch the effect are made once for all.
struct Header {
  // Must stay the first word: XAudio2 reads the table pointer at the address it was given, and
  // HeaderOfXapo takes that address for the Header itself. A virtual function in Header would put
  // the compiler's own table pointer here instead. Neither table pointer has a value until Create
  // sets it.
  const XapoTable* xapo;
  // Must directly follow xapo, because HeaderOfParameters steps back by exactly one pointer.
  const ParametersTable* parameters;
  // Starts at one for the reference Create hands out. Atomic because AddRef and Release may come
  // from different threads through either interface.
  std::atomic<std::uint32_t> references{1};
};

// The header is the base, so one cast leads from it to the whole object. The destructor is not
// virtual: deletion has to go through Object<Dsp>*, which is why the Release functions are
// templates.
template <typename Dsp>
struct Object : Header {
  template <typename... Arguments>
  explicit Object(Arguments&&... arguments) : effect(std::forward<Arguments>(arguments)...) {}
  Dsp effect;
};

inline Header* HeaderOfXapo(void* self) { return static_cast<Header*>(self); }
// With the object at 0x1000, its parameters pointer is 0x1004, and 4 bytes back is the Header
// again.
inline Header* HeaderOfParameters(void* self) {
  // The parameters pointer is the second of the object's first two words.
  return reinterpret_cast<Header*>(static_cast<char*>(self) - sizeof(const XapoTable*));
}
// The downcast is unchecked. It holds because Create gives an Object<Dsp> only the tables made for
// the same Dsp.
template <typename Dsp>
Object<Dsp>* FromXapo(void* self) {
  return static_cast<Object<Dsp>*>(HeaderOfXapo(self));
}
template <typename Dsp>
Object<Dsp>* FromParameters(void* self) {
  return static_cast<Object<Dsp>*>(HeaderOfParameters(self));
}

inline bool Same(const GUID* a, const GUID& b) {
  return a->Data1 == b.Data1 && a->Data2 == b.Data2 && a->Data3 == b.Data3 &&
         std::equal(std::begin(a->Data4), std::end(a->Data4), std::begin(b.Data4));
}

// Both QueryInterface slots end here, so a request for IUnknown gives &xapo whichever interface it
// came through. COM requires this, since callers compare IUnknown pointers to tell objects apart.
inline HRESULT Query(Header* self, const GUID* id, void** object) {
  // Tested first because the result is then cleared, so every later failure leaves the caller with
  // null.
  if (object == nullptr) return kPointer;
  *object = nullptr;
  if (id == nullptr) return kNoInterface;
  if (Same(id, kIUnknown) || Same(id, kIXAPO)) {
    *object = &self->xapo;
  } else if (Same(id, kIXAPOParameters)) {
    *object = &self->parameters;
  } else {
    return kNoInterface;
  }
  // Counted on success only; each pointer handed out costs the caller one Release.
  ++self->references;
  return 0;
}

// Gives up one reference from either interface. After Create and one successful Query the count is
// 2: the first Drop returns 1, the second returns 0 and destroys the object.
template <typename Dsp>
std::uint32_t Drop(Object<Dsp>* self) {
  // Kept in a local because the object may be gone by the time the count is returned.
  const std::uint32_t left = --self->references;
  if (left == 0) delete self;
  return left;
}

inline HRESULT COMCALL XapoQuery(void* self, const GUID* id, void** object) {
  return Query(HeaderOfXapo(self), id, object);
}
inline std::uint32_t COMCALL XapoAddRef(void* self) { return ++HeaderOfXapo(self)->references; }
template <typename Dsp>
std::uint32_t COMCALL XapoRelease(void* self) {
  return Drop(FromXapo<Dsp>(self));
}

// The caller frees the block with CoTaskMemFree.
template <typename Dsp>
HRESULT COMCALL GetRegistrationProperties(void*, XAPO_REGISTRATION_PROPERTIES** out) {
  if (out == nullptr) return kPointer;
  // Comes from COM's allocator, not new, since the block is freed outside this code.
  auto* block = static_cast<XAPO_REGISTRATION_PROPERTIES*>(
      CoTaskMemAlloc(sizeof(XAPO_REGISTRATION_PROPERTIES)));
  *out = block;
  if (block == nullptr) return kOutOfMemory;
  // Describe is called on the class, so the answer cannot depend on how this object was
  // constructed.
  Dsp::Describe(*block);
  return 0;
}

// The other side's format is ignored here and in IsOutputFormatSupported, so a rule that ties
// input to output cannot be enforced by either check.
template <typename Dsp>
HRESULT COMCALL IsInputFormatSupported(void*, const WAVEFORMATEX*, const WAVEFORMATEX* requested,
                                       WAVEFORMATEX** supported) {
  return Dsp::CheckInput(requested, supported);
}

template <typename Dsp>
HRESULT COMCALL IsOutputFormatSupported(void*, const WAVEFORMATEX*, const WAVEFORMATEX* requested,
                                        WAVEFORMATEX** supported) {
  return Dsp::CheckOutput(requested, supported);
}

// Accepts and ignores the data: the effect got all its settings from Create's arguments.
inline HRESULT COMCALL Initialize(void*, const void*, std::uint32_t) { return 0; }
template <typename Dsp>
void COMCALL Reset(void* self) {
  FromXapo<Dsp>(self)->effect.Reset();
}

// Counts and formats go to the effect unchecked, and its result goes back to XAudio2 as it is.
template <typename Dsp>
HRESULT COMCALL LockForProcess(void* self, std::uint32_t inputCount,
                               const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputs,
                               std::uint32_t outputCount,
                               const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputs) {
  return FromXapo<Dsp>(self)->effect.Lock(inputCount, inputs, outputCount, outputs);
}

// The effect is not told, so whatever Lock set up stays until the next Lock or the end of the
// object.
inline void COMCALL UnlockForProcess(void*) {}

// Runs on XAudio2's processing thread, so time spent in the effect holds up the rest of the audio
// graph.
template <typename Dsp>
void COMCALL Process(void* self, std::uint32_t inputCount,
                     const XAPO_PROCESS_BUFFER_PARAMETERS* inputs, std::uint32_t outputCount,
                     XAPO_PROCESS_BUFFER_PARAMETERS* outputs, std::int32_t) {
  FromXapo<Dsp>(self)->effect.Process(inputCount, inputs, outputCount, outputs);
}

// Fills both frame-count slots: 480 frames in mean 480 out, so an effect that changes the rate
// would need its own functions.
inline std::uint32_t COMCALL CalcFrames(void*, std::uint32_t frames) { return frames; }

inline HRESULT COMCALL ParametersQuery(void* self, const GUID* id, void** object) {
  return Query(HeaderOfParameters(self), id, object);
}
// The count is the one XapoAddRef uses, so a reference to either interface keeps the whole object
// alive.
inline std::uint32_t COMCALL ParametersAddRef(void* self) {
  return ++HeaderOfParameters(self)->references;
}
template <typename Dsp>
std::uint32_t COMCALL ParametersRelease(void* self) {
  return Drop(FromParameters<Dsp>(self));
}

// Here self is the second interface pointer; FromXapo would give an address 4 bytes off. Null and
// size are left for the effect to check.
template <typename Dsp>
void COMCALL SetParameters(void* self, const void* parameters, std::uint32_t size) {
  FromParameters<Dsp>(self)->effect.SetParameters(parameters, size);
}
template <typename Dsp>
void COMCALL GetParameters(void* self, void* parameters, std::uint32_t size) {
  FromParameters<Dsp>(self)->effect.GetParameters(parameters, size);
}

// Filled by position, so the order must follow XapoTable. The compiler misses a swap of entries
// with the same signature, such as XapoAddRef and XapoRelease or the two format checks. There is
// one table for each Dsp, with static storage, so objects can point to it for life.
template <typename Dsp>
constexpr XapoTable kXapoTable = {XapoQuery,
                                  XapoAddRef,
                                  XapoRelease<Dsp>,
                                  GetRegistrationProperties<Dsp>,
                                  IsInputFormatSupported<Dsp>,
                                  IsOutputFormatSupported<Dsp>,
                                  Initialize,
                                  Reset<Dsp>,
                                  LockForProcess<Dsp>,
                                  UnlockForProcess,
                                  Process<Dsp>,
                                  CalcFrames,
                                  CalcFrames};
template <typename Dsp>
constexpr ParametersTable kParametersTable = {ParametersQuery, ParametersAddRef,
                                              ParametersRelease<Dsp>, SetParameters<Dsp>,
                                              GetParameters<Dsp>};

// A new effect (its IUnknown, one reference); null when the effect is not
// usable with these arguments or there is no memory.
template <typename Dsp, typename... Arguments>
Effect* Create(Arguments&&... arguments) {
  // A failed allocation gives null instead of an exception, which must not cross into COM callers.
  auto* self = new (std::nothrow) Object<Dsp>(std::forward<Arguments>(arguments)...);
  if (self == nullptr) return nullptr;
  // Checked before any pointer leaves, so plain delete is enough and the count plays no part.
  if (!self->effect.Usable()) {
    delete self;
    return nullptr;
  }
  self->xapo = &kXapoTable<Dsp>;
  self->parameters = &kParametersTable<Dsp>;
  // The address of the first word is the IUnknown pointer. Effect is only the outward type;
  // callers go through the table.
  return reinterpret_cast<Effect*>(&self->xapo);
}

}  // namespace xapo

}  // namespace audio::xaudio27
