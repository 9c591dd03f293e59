// The headphones effect as FAudio takes it: an FAPO (a record of function
// pointers) around the binaural renderer. FAudio runs a source voice's chain
// on its mixing thread and hands parameters over on that thread too, just
// before Process, so nothing here needs a lock.
#include "audio/faudio/binaural_fapo.h"

#include <FAPO.h>
#include <SDL_stdinc.h>

#include <atomic>
#include <cstring>
#include <new>

#include "audio/hrtf/renderer.h"

namespace audio::faudio {

namespace {

constexpr std::uint32_t kFormatUnsupported = 0x88970001u;  // XAPO_E_FORMAT_UNSUPPORTED
constexpr std::uint32_t kInvalidArgument = 0x80070057u;    // E_INVALIDARG
constexpr std::uint16_t kFloatBits = 32;

// {5B9F4C60-7E1A-4C4E-9D51-2F3A8B0E6C11}: the effect's own class, which no
// one creates by it; XAudio2 only reports it.
constexpr FAudioGUID kClass = {
    0x5B9F4C60, 0x7E1A, 0x4C4E, {0x9D, 0x51, 0x2F, 0x3A, 0x8B, 0x0E, 0x6C, 0x11}};

struct Binaural {
  FAPO record;  // first, so FAudio's pointer is ours
  std::atomic<std::int32_t> references{1};
  std::uint32_t rate = 0;
  BinauralDirection direction{0.0f, 0.0f, 1.0f};
  hrtf::Renderer renderer;
};
static_assert(offsetof(Binaural, record) == 0);

Binaural* Self(void* fapo) { return static_cast<Binaural*>(fapo); }

void PutName(std::int16_t* to, const char* text) {
  for (std::size_t i = 0; text[i] != 0 && i + 1 < FAPO_REGISTRATION_STRING_LENGTH; ++i) {
    to[i] = static_cast<std::int16_t>(text[i]);
  }
}

bool Supported(const FAudioWaveFormatEx* format, std::uint16_t channels) {
  return format != nullptr && format->nChannels == channels && format->wBitsPerSample == kFloatBits;
}

std::int32_t FAPOCALL AddRef(void* fapo) { return ++Self(fapo)->references; }

std::int32_t FAPOCALL Release(void* fapo) {
  const std::int32_t left = --Self(fapo)->references;
  if (left == 0) delete Self(fapo);
  return left;
}

// FAudio frees the block with its own allocator, which is SDL's.
std::uint32_t FAPOCALL GetRegistrationProperties(void*, FAPORegistrationProperties** properties) {
  if (properties == nullptr) return kInvalidArgument;
  auto* block = static_cast<FAPORegistrationProperties*>(SDL_malloc(sizeof **properties));
  *properties = block;
  if (block == nullptr) return 0x8007000Eu;  // E_OUTOFMEMORY
  std::memset(block, 0, sizeof *block);
  block->clsid = kClass;
  PutName(block->FriendlyName, "Brevlin headphones");
  PutName(block->CopyrightInfo, "HRTF measurements: Bill Gardner and Keith Martin, MIT Media Lab");
  block->MajorVersion = 1;
  block->Flags = FAPO_FLAG_FRAMERATE_MUST_MATCH | FAPO_FLAG_BITSPERSAMPLE_MUST_MATCH |
                 FAPO_FLAG_BUFFERCOUNT_MUST_MATCH;
  block->MinInputBufferCount = block->MaxInputBufferCount = 1;
  block->MinOutputBufferCount = block->MaxOutputBufferCount = 1;
  return 0;
}

std::uint32_t FAPOCALL IsInputFormatSupported(void*, const FAudioWaveFormatEx*,
                                              const FAudioWaveFormatEx* requested,
                                              FAudioWaveFormatEx** supported) {
  if (Supported(requested, 1)) return 0;
  if (supported != nullptr) *supported = nullptr;
  return kFormatUnsupported;
}

std::uint32_t FAPOCALL IsOutputFormatSupported(void*, const FAudioWaveFormatEx*,
                                               const FAudioWaveFormatEx* requested,
                                               FAudioWaveFormatEx** supported) {
  if (Supported(requested, kBinauralChannels)) return 0;
  if (supported != nullptr) *supported = nullptr;
  return kFormatUnsupported;
}

std::uint32_t FAPOCALL Initialize(void*, const void*, std::uint32_t) { return 0; }

void FAPOCALL Reset(void* fapo) { Self(fapo)->renderer.Start(Self(fapo)->rate); }

// The formats' rate is the source's; the renderer keeps the mixing rate it
// was made for.
std::uint32_t FAPOCALL LockForProcess(void* fapo, std::uint32_t inputCount,
                                      const FAPOLockForProcessBufferParameters* inputs,
                                      std::uint32_t outputCount,
                                      const FAPOLockForProcessBufferParameters* outputs) {
  if (inputCount != 1 || outputCount != 1 || inputs == nullptr || outputs == nullptr)
    return kInvalidArgument;
  if (!Supported(inputs[0].pFormat, 1) || !Supported(outputs[0].pFormat, kBinauralChannels))
    return kFormatUnsupported;
  return Self(fapo)->renderer.Start(Self(fapo)->rate) ? 0 : kFormatUnsupported;
}

void FAPOCALL UnlockForProcess(void*) {}

void FAPOCALL Process(void* fapo, std::uint32_t inputCount,
                      const FAPOProcessBufferParameters* inputs, std::uint32_t outputCount,
                      FAPOProcessBufferParameters* outputs, std::int32_t) {
  if (inputCount != 1 || outputCount != 1 || inputs == nullptr || outputs == nullptr) return;
  const FAPOProcessBufferParameters& input = inputs[0];
  FAPOProcessBufferParameters& output = outputs[0];
  // A silent input buffer's contents are not looked at.
  const float* samples =
      input.BufferFlags == FAPO_BUFFER_SILENT ? nullptr : static_cast<const float*>(input.pBuffer);
  const bool silent = Self(fapo)->renderer.Process(samples, static_cast<float*>(output.pBuffer),
                                                   input.ValidFrameCount);
  output.BufferFlags = silent ? FAPO_BUFFER_SILENT : FAPO_BUFFER_VALID;
  output.ValidFrameCount = input.ValidFrameCount;
}

std::uint32_t FAPOCALL CalcFrames(void*, std::uint32_t frames) { return frames; }

void FAPOCALL SetParameters(void* fapo, const void* parameters, std::uint32_t size) {
  if (parameters == nullptr || size != sizeof(BinauralDirection)) return;
  Binaural& self = *Self(fapo);
  std::memcpy(&self.direction, parameters, sizeof self.direction);
  self.renderer.SetDirection(self.direction.right, self.direction.up, self.direction.front);
}

void FAPOCALL GetParameters(void* fapo, void* parameters, std::uint32_t size) {
  if (parameters == nullptr || size != sizeof(BinauralDirection)) return;
  std::memcpy(parameters, &Self(fapo)->direction, sizeof(BinauralDirection));
}

}  // namespace

FAPO* CreateBinauralFapo(std::uint32_t mixingRate) {
  auto* self = new (std::nothrow) Binaural;
  if (self == nullptr) return nullptr;
  if (!self->renderer.Start(mixingRate)) {
    delete self;
    return nullptr;
  }
  self->rate = mixingRate;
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
  return &self->record;
}

}  // namespace audio::faudio
