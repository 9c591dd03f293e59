// Start-up and shut-down, the last-error text and the attribute,
// preference and speaker-type entries.
#include <cstring>

#include "engine/entries.h"
#include "engine/locks.h"
#include "provider/provider.h"

namespace provider {
namespace {

constexpr std::int32_t kOk = 0;
constexpr std::int32_t kAlreadyStarted = 2;
constexpr std::int32_t kNotInitialized = 8;
constexpr std::int32_t kMaximumSamples = 64;
constexpr std::int32_t kVersion = 0x102;

std::int32_t startupBalance = 0;
// Whether the first start-up's CoInitializeEx succeeded: on a thread already
// set up in another apartment it fails, and uninitialising anyway would tear
// down the game's own COM set-up.
bool comInitialized = false;
char errorText[256] = {};
std::int32_t speakerType = 0;

void SetErrorText(const char* text) { std::memcpy(errorText, text, std::strlen(text) + 1); }

}  // namespace

void ResetProcessState() {
  startupBalance = 0;
  comInitialized = false;
  errorText[0] = 0;
  speakerType = 0;
  providerHandle = 0;
  engine::hostEntryPoints = engine::HostEntryPoints{};
}

}  // namespace provider

using namespace provider;

extern "C" {

std::int32_t HOSTCALL M3D_startup() {
  const std::int32_t before = startupBalance++;
  if (before != 0) {
    SetErrorText("Already started");
    return kAlreadyStarted;
  }
  comInitialized = os::CoInitializeMultithreaded();
  errorText[0] = 0;
  return kOk;
}

std::int32_t HOSTCALL M3D_shutdown() {
  if (startupBalance == 0) {
    SetErrorText("Not initialized");
    return kNotInitialized;
  }
  // From the end-of-sample callback the last shut-down would tear the engine
  // down under the voice being reported and uninitialise COM on the
  // platform's thread: refused, and nothing changes.
  if (startupBalance == 1 && engine::OnEngineThread()) return kNotInitialized;
  if (--startupBalance == 0) {
    engine::DeactivateAtShutdown();
    if (comInitialized) os::CoUninitialize();
    comInitialized = false;
  }
  errorText[0] = 0;
  return kOk;
}

const char* HOSTCALL M3D_error() { return errorText[0] == 0 ? nullptr : errorText; }

HostWord HOSTCALL PROVIDER_query_attribute(std::int32_t token) {
  if (token == 0) return kMaximumSamples;
  if (token == -101) return kVersion;
  if (token == -100) return reinterpret_cast<HostWord>(kProviderName);
  return 0;
}

std::int32_t HOSTCALL M3D_set_provider_preference(std::int32_t, const void*) { return -1; }

HostWord HOSTCALL M3D_3D_sample_query_attribute(HostWord, std::int32_t) { return 0; }

std::int32_t HOSTCALL M3D_3D_set_sample_preference(HostWord, std::int32_t, const void*) {
  return -1;
}

void HOSTCALL M3D_set_3D_speaker_type(std::int32_t type) { speakerType = type; }

std::int32_t HOSTCALL M3D_3D_speaker_type() { return speakerType; }

}  // extern "C"
