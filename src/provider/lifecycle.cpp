// Start-up and shut-down, the last-error text and the attribute,
// preference and speaker-type entries.
#include <atomic>

#include "engine/activation.h"
#include "engine/locks.h"
#include "engine/worker.h"
#include "os/os.h"
#include "provider/entries.h"
#include "provider/provider.h"

namespace provider {
namespace {

using engine::kResultAlreadyStarted;
using engine::kResultNotInitialized;
using engine::kResultOk;
constexpr std::int32_t kMaximumSamples = 64;
constexpr std::int32_t kVersion = 0x102;

// Start-up and shut-down may come from several host threads at once, and
// from inside an end-of-sample callback, on the engine's worker. Host
// threads take turns through the lifecycle lock, so that the first start-up
// has set COM up, and the last shut-down has taken the engine down and left
// COM, before another start-up or shut-down goes on. The balance itself is
// atomic, for those threads never wait for that lock (a host thread holding
// it may be waiting for them: for the engine thread inside teardown's voice
// calls, for the worker when teardown joins it): there it only moves the balance between values
// that need neither set-up nor teardown. The lock comes before every lock of the engine's and is
// never held while the host's timer functions run. Made when the library loads and deleted when it
// unloads, as the engine's locks are.
os::Lock lifecycleLock;
class LifecycleGuard {
 public:
  LifecycleGuard() { lifecycleLock.Enter(); }
  ~LifecycleGuard() { lifecycleLock.Leave(); }
  LifecycleGuard(const LifecycleGuard&) = delete;
  LifecycleGuard& operator=(const LifecycleGuard&) = delete;
};

std::atomic<std::int32_t> startupBalance{0};
// Whether the first start-up's CoInitializeEx succeeded: on a thread already
// set up in another apartment it fails, and uninitialising anyway would tear
// down the game's own COM set-up. Under the lifecycle lock.
bool comInitialized = false;
// The last error: null or one of the constant texts, read by any thread.
std::atomic<const char*> errorText{nullptr};
constexpr char kAlreadyStartedText[] = "Already started";
constexpr char kNotInitializedText[] = "Not initialized";
std::atomic<std::int32_t> speakerType{0};

// Moves the balance by `step` unless it is `refused` (the value whose move
// needs set-up or teardown): the value it had, `refused` when it did not move.
std::int32_t MoveBalanceUnless(std::int32_t refused, std::int32_t step) {
  std::int32_t balance = startupBalance.load();
  while (balance != refused) {
    if (startupBalance.compare_exchange_weak(balance, balance + step)) return balance;
  }
  return refused;
}

// Inside an end-of-sample callback: the thread that never waits for the
// lifecycle lock.
bool InsideEndOfSample() { return engine::OnEngineWorker(); }

}  // namespace

void ResetProcessState() {
  startupBalance = 0;
  comInitialized = false;
  errorText = nullptr;
  speakerType = 0;
  providerHandle = 0;
  provider::hostEntryPoints = provider::HostEntryPoints{};
}

}  // namespace provider

using namespace provider;

extern "C" {

std::int32_t HOSTCALL M3D_startup() {
  if (InsideEndOfSample()) {
    // Raising a balance that is up needs nothing; the first start-up would
    // set COM up on a thread of the engine's or the platform's, and is
    // refused there.
    if (MoveBalanceUnless(0, 1) == 0) {
      errorText = kNotInitializedText;
      return kResultNotInitialized;
    }
    errorText = kAlreadyStartedText;
    return kResultAlreadyStarted;
  }
  LifecycleGuard guard;
  if (startupBalance.fetch_add(1) != 0) {
    errorText = kAlreadyStartedText;
    return kResultAlreadyStarted;
  }
  comInitialized = os::CoInitializeMultithreaded();
  errorText = nullptr;
  return kResultOk;
}

std::int32_t HOSTCALL M3D_shutdown() {
  if (InsideEndOfSample()) {
    // From the end-of-sample callback the last shut-down would take the
    // engine down under the thread that reports and uninitialise COM on a
    // thread the host never set it up on: refused, and nothing changes.
    std::int32_t balance = startupBalance.load();
    while (balance > 1) {
      if (startupBalance.compare_exchange_weak(balance, balance - 1)) {
        errorText = nullptr;
        return kResultOk;
      }
    }
    if (balance == 0) errorText = kNotInitializedText;
    return kResultNotInitialized;
  }
  engine::TakenTimers taken{};
  {
    LifecycleGuard guard;
    const std::int32_t before = MoveBalanceUnless(0, -1);
    if (before == 0) {
      errorText = kNotInitializedText;
      return kResultNotInitialized;
    }
    if (before == 1) {
      engine::TearDownAtShutdown(taken);
      if (comInitialized) os::CoUninitialize();
      comInitialized = false;
    }
    errorText = nullptr;
  }
  // Once no lock is held (engine/activation.h).
  engine::StopTakenTimers(taken);
  return kResultOk;
}

const char* HOSTCALL M3D_error() { return errorText.load(); }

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
