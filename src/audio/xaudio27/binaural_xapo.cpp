// The headphones effect as XAudio2 2.7 takes it: a COM object with the 2.7
// IXAPO and IXAPOParameters interfaces around the shared effect. XAudio2
// asks for both interfaces when the voice is created and holds each
// reference it gets until the voice goes.
#include "audio/xaudio27/binaural_xapo.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>

#include "audio/hrtf/binaural_effect.h"
#include "audio/xaudio27/com.h"

extern "C" {
// GetRegistrationProperties takes its block from the COM allocator, because XAudio2 frees it with
// the matching COM call.
COMCALL void* CoTaskMemAlloc(std::size_t size);
}

namespace audio::xaudio27 {

namespace {

// With 4-byte pointers these are 4 + 4 and 4 + 4 + 4 bytes. XAudio2 passes arrays of both, so a
// wrong size would misplace each element after the first.
static_assert(sizeof(XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS) == 8);
static_assert(sizeof(XAPO_PROCESS_BUFFER_PARAMETERS) == 12);

// {A90BC001-E897-E897-55E4-9E4700000000} and ...01: IXAPO and
// IXAPOParameters as XAudio2 2.7 names them.
constexpr GUID kIXAPO = {
    0xA90BC001, 0xE897, 0xE897, {0x55, 0xE4, 0x9E, 0x47, 0x00, 0x00, 0x00, 0x00}};
// Differs from kIXAPO only in the last byte of Data4, so Same has to compare the whole id.
constexpr GUID kIXAPOParameters = {
    0xA90BC001, 0xE897, 0xE897, {0x55, 0xE4, 0x9E, 0x47, 0x00, 0x00, 0x00, 0x01}};
// These three codes have the top bit set, so the cast makes them negative and Failed() sees them
// as failures.
constexpr HRESULT kNoInterface = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000Eu);

struct Binaural;

// The interfaces' tables, slot by slot as XAudio2 2.7 calls them.
struct XapoTable {
  // The first three slots are IUnknown's, so a pointer to this interface also serves as an
  // IUnknown pointer, with Release at slot 2 where the platform's ReleaseEffect calls it.
  HRESULT(COMCALL* QueryInterface)(void* self, const GUID* id, void** object);
  std::uint32_t(COMCALL* AddRef)(void* self);
  std::uint32_t(COMCALL* Release)(void* self);
  HRESULT(COMCALL* GetRegistrationProperties)(void* self, XAPO_REGISTRATION_PROPERTIES** out);
  HRESULT(COMCALL* IsInputFormatSupported)
  (void* self, const WAVEFORMATEX* output, const WAVEFORMATEX* requested, WAVEFORMATEX** supported);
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
  // This interface needs its own three IUnknown entries, because its callers pass the address of
  // the parameters field, not the start of the object.
  HRESULT(COMCALL* QueryInterface)(void* self, const GUID* id, void** object);
  std::uint32_t(COMCALL* AddRef)(void* self);
  std::uint32_t(COMCALL* Release)(void* self);
  void(COMCALL* SetParameters)(void* self, const void* parameters, std::uint32_t size);
  void(COMCALL* GetParameters)(void* self, void* parameters, std::uint32_t size);
};

// One object, two interface pointers: &xapo (also IUnknown) and &parameters.
struct Binaural {
  explicit Binaural(std::uint32_t mixingRate) : effect(mixingRate) {}
  // Must stay the first field: FromXapo casts the interface pointer straight to Binaural without
  // adjusting it. The constructor leaves both table pointers unset for CreateBinauralXapo to fill.
  const XapoTable* xapo;
  const ParametersTable* parameters;
  // Starts at 1 for the reference that CreateBinauralXapo gives its caller. Both interfaces share
  // this count.
  std::atomic<std::uint32_t> references{1};
  hrtf::BinauralEffect effect;
};

Binaural* FromXapo(void* self) { return static_cast<Binaural*>(self); }
Binaural* FromParameters(void* self) {
  // Steps back from the field to the object that holds it. With 4-byte pointers the field is at
  // offset 4, so self = 0x1004 gives the object at 0x1000.
  return reinterpret_cast<Binaural*>(static_cast<char*>(self) - offsetof(Binaural, parameters));
}

bool Same(const GUID* a, const GUID& b) {
  return a->Data1 == b.Data1 && a->Data2 == b.Data2 && a->Data3 == b.Data3 &&
         std::equal(std::begin(a->Data4), std::end(a->Data4), std::begin(b.Data4));
}

// Serves QueryInterface for both tables. The output is nulled before the id is examined, so an
// unknown or null id leaves null there and the count unchanged.
HRESULT Query(Binaural* self, const GUID* id, void** object) {
  if (object == nullptr) return kPointer;
  *object = nullptr;
  if (id == nullptr) return kNoInterface;
  // IUnknown and IXAPO share one pointer, and asking through either interface returns that same
  // address, which COM requires for comparing identity.
  if (Same(id, kIUnknown) || Same(id, kIXAPO)) {
    *object = &self->xapo;
  } else if (Same(id, kIXAPOParameters)) {
    *object = &self->parameters;
  } else {
    return kNoInterface;
  }
  ++self->references;
  return 0;
}

// The last release frees the object. The new count is kept in a local because self is gone after
// the delete, and a second read of the atomic could see another thread's change.
std::uint32_t Drop(Binaural* self) {
  const std::uint32_t left = --self->references;
  if (left == 0) delete self;
  return left;
}

HRESULT COMCALL XapoQuery(void* self, const GUID* id, void** object) {
  return Query(FromXapo(self), id, object);
}
std::uint32_t COMCALL XapoAddRef(void* self) { return ++FromXapo(self)->references; }
std::uint32_t COMCALL XapoRelease(void* self) { return Drop(FromXapo(self)); }

// The caller frees the block with CoTaskMemFree.
HRESULT COMCALL GetRegistrationProperties(void*, XAPO_REGISTRATION_PROPERTIES** out) {
  if (out == nullptr) return kPointer;
  auto* block = static_cast<XAPO_REGISTRATION_PROPERTIES*>(
      CoTaskMemAlloc(sizeof(XAPO_REGISTRATION_PROPERTIES)));
  *out = block;
  // Checked after the store, so the caller finds null in *out when memory runs out.
  if (block == nullptr) return kOutOfMemory;
  hrtf::BinauralEffect::Describe(*block);
  return 0;
}

HRESULT COMCALL IsInputFormatSupported(void*, const WAVEFORMATEX*, const WAVEFORMATEX* requested,
                                       WAVEFORMATEX** supported) {
  return hrtf::BinauralEffect::CheckInput(requested, supported);
}

HRESULT COMCALL IsOutputFormatSupported(void*, const WAVEFORMATEX*, const WAVEFORMATEX* requested,
                                        WAVEFORMATEX** supported) {
  return hrtf::BinauralEffect::CheckOutput(requested, supported);
}

// Ignores any creation data: the mixing rate already came in through the constructor.
HRESULT COMCALL Initialize(void*, const void*, std::uint32_t) { return 0; }
void COMCALL Reset(void* self) { FromXapo(self)->effect.Reset(); }

HRESULT COMCALL LockForProcess(void* self, std::uint32_t inputCount,
                               const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputs,
                               std::uint32_t outputCount,
                               const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputs) {
  return FromXapo(self)->effect.Lock(inputCount, inputs, outputCount, outputs);
}

void COMCALL UnlockForProcess(void*) {}

void COMCALL Process(void* self, std::uint32_t inputCount,
                     const XAPO_PROCESS_BUFFER_PARAMETERS* inputs, std::uint32_t outputCount,
                     XAPO_PROCESS_BUFFER_PARAMETERS* outputs, std::int32_t) {
  FromXapo(self)->effect.Process(inputCount, inputs, outputCount, outputs);
}

// Fills both the CalcInputFrames and CalcOutputFrames slots, reporting equal frame counts each
// way: 480 in means 480 out.
std::uint32_t COMCALL CalcFrames(void*, std::uint32_t frames) { return frames; }

HRESULT COMCALL ParametersQuery(void* self, const GUID* id, void** object) {
  return Query(FromParameters(self), id, object);
}
std::uint32_t COMCALL ParametersAddRef(void* self) { return ++FromParameters(self)->references; }
std::uint32_t COMCALL ParametersRelease(void* self) { return Drop(FromParameters(self)); }

void COMCALL SetParameters(void* self, const void* parameters, std::uint32_t size) {
  FromParameters(self)->effect.SetParameters(parameters, size);
}
void COMCALL GetParameters(void* self, void* parameters, std::uint32_t size) {
  FromParameters(self)->effect.GetParameters(parameters, size);
}

// Entries are positional and must follow XapoTable's order. Some neighbours have the same type,
// such as AddRef and Release or the two format checks, so a swap would still compile and XAudio2
// would call the wrong one.
constexpr XapoTable kXapoTable = {XapoQuery,
                                  XapoAddRef,
                                  XapoRelease,
                                  GetRegistrationProperties,
                                  IsInputFormatSupported,
                                  IsOutputFormatSupported,
                                  Initialize,
                                  Reset,
                                  LockForProcess,
                                  UnlockForProcess,
                                  Process,
                                  CalcFrames,
                                  CalcFrames};
constexpr ParametersTable kParametersTable = {ParametersQuery, ParametersAddRef, ParametersRelease,
                                              SetParameters, GetParameters};

}  // namespace

Effect* CreateBinauralXapo(std::uint32_t mixingRate) {
  auto* self = new (std::nothrow) Binaural(mixingRate);
  if (self == nullptr) return nullptr;
  // No reference has been handed out yet, so the object is deleted directly rather than through
  // Drop.
  if (!self->effect.Usable()) {
    delete self;
    return nullptr;
  }
  self->xapo = &kXapoTable;
  self->parameters = &kParametersTable;
  // The address of the xapo field, not its value: a COM pointer points at the place that holds the
  // table pointer.
  return reinterpret_cast<Effect*>(&self->xapo);
}

}  // namespace audio::xaudio27
