/*
 * Implements the RIB_ and AIL_ functions a provider calls, and the Control object through which
 * tests and tools look at and steer the same state. That state is process-wide: a registry, a
 * timer service, a table of end-of-sample callbacks and one API lock. A RIB_ or AIL_ call is
 * recorded in the registry first and then carried out, inside a wrapper that turns an exception
 * into a plain answer. End-of-sample reports go the other way: the provider holds a word from the
 * table and passes it to the hand-on, which calls the game's callback. ResetHostState empties the
 * state for the next load.
 */
#include "host/exports.h"

#include <atomic>
#include <cstddef>
#include <mutex>

#include "host/registry.h"
#include "host/timers.h"

namespace host {
namespace {

// Built on the first call, so it is ready even when another file's static initialiser comes in
// first.
RibRegistry& Registry() {
  static RibRegistry registry;
  return registry;
}

std::atomic<bool> answerZeroHandles{false};

// The host library's one API lock (Control::EnterHostLock).
std::recursive_mutex& ApiLock() {
  // Recursive because a callback run inside the lock may call back in on the same thread, for
  // instance to stop a timer; a plain mutex would deadlock there.
  static std::recursive_mutex lock;
  return lock;
}

TimerService& Timers() {
  // Asking for the lock here also completes its construction before the service's, so at exit the
  // lock is destroyed after the service that was given it.
  static TimerService timers(ApiLock());
  return timers;
}

// The games' end-of-sample callbacks, each with its value, under the word
// the provider gets instead (the word is the index + 1). Never shrinks: a
// game keeps few distinct pairs.
struct EndOfSampleTarget {
  Control::EndOfSampleCallback callback;
  HostWord value;
};
constexpr std::size_t kEndOfSampleTargets = 4096;
EndOfSampleTarget endOfSampleTargets[kEndOfSampleTargets];
std::size_t endOfSampleTargetCount = 0;  // under endOfSampleLock
std::mutex endOfSampleLock;

// Searches before it adds, so a pair keeps its word: in an empty table the first pair gets 1, a
// second gets 2, and the first asked for again gets 1.
HostWord EndOfSampleWord(Control::EndOfSampleCallback callback, HostWord value) {
  std::lock_guard lock(endOfSampleLock);
  for (std::size_t i = 0; i < endOfSampleTargetCount; ++i) {
    const EndOfSampleTarget& target = endOfSampleTargets[i];
    if (target.callback == callback && target.value == value) return static_cast<HostWord>(i + 1);
  }
  // Checked only after the search, so a full table refuses new pairs but still answers for those
  // it holds.
  if (endOfSampleTargetCount == kEndOfSampleTargets) return 0;
  endOfSampleTargets[endOfSampleTargetCount] = {callback, value};
  // With two pairs stored, the new one went to index 2 and the raised count, 3, is its word. Words
  // therefore start at 1, which leaves 0 free to mean failure.
  return static_cast<HostWord>(++endOfSampleTargetCount);
}

// What the provider calls at the end of a sample: the game's callback, inside
// the host's lock, as a host library hands a provider's report on.
void HOSTCALL HandOnEndOfSample(HostWord word) {
  // The pair is copied out so that the table's lock is released before the game is called. The
  // callback may ask for a word itself, and that lock is not recursive.
  EndOfSampleTarget target{};
  {
    std::lock_guard lock(endOfSampleLock);
    // Drops 0 and words past the count; right after a reset the count is 0, so every earlier word
    // is dropped.
    if (word == 0 || word > endOfSampleTargetCount) return;
    target = endOfSampleTargets[word - 1];
  }
  // The reporting thread may block here while another thread is inside the host's API, so whoever
  // holds the API lock must not wait for that report to finish.
  std::lock_guard hostLock(ApiLock());
  if (target.callback != nullptr) target.callback(target.value);
}

class HostControl final : public Control {
 public:
  std::int32_t RegistrationEventCount() override { return Registry().EventCount(); }
  RegistrationEvent RegistrationEventAt(std::int32_t index) override {
    return Registry().EventAt(index);
  }
  std::int32_t EntryCount(const char* interfaceName) override {
    return Registry().EntryCount(interfaceName);
  }
  EntryView EntryAt(const char* interfaceName, std::int32_t index) override {
    return Registry().EntryAt(interfaceName, index);
  }
  bool FindEntry(const char* interfaceName, const char* name, std::uint32_t type,
                 EntryView* found) override {
    return Registry().FindEntry(interfaceName, name, type, found);
  }
  std::int32_t CallCount() override { return Registry().CallCount(); }
  CallRecord CallAt(std::int32_t index) override { return Registry().CallAt(index); }
  void ClearRecords() override { Registry().ClearRecords(); }
  void TickTimers() override { Timers().Tick(); }
  std::int32_t TimerCount() override { return Timers().Count(); }
  void AnswerZeroProviderHandles(bool zero) override { answerZeroHandles = zero; }
  void SetManualTimers(bool manual) override { Timers().SetManual(manual); }
  // Calls nest, and each needs its LeaveHostLock on the same thread.
  void EnterHostLock() override { ApiLock().lock(); }
  void LeaveHostLock() override { ApiLock().unlock(); }
  HostWord EndOfSampleWord(EndOfSampleCallback callback, HostWord value) override {
    // The qualification is needed: inside the class the bare name would find this member and call
    // itself without end.
    return host::EndOfSampleWord(callback, value);
  }
  EndOfSampleCallback EndOfSampleHandOn() override { return &HandOnEndOfSample; }
};

}  // namespace

// Setting the count to 0 is enough to forget the pairs, since entries past it are never read. The
// table's lock is released before the timers and the registry are reset.
void ResetHostState() {
  answerZeroHandles = false;
  {
    std::lock_guard lock(endOfSampleLock);
    endOfSampleTargetCount = 0;
  }
  Timers().Reset();
  Registry().Reset();
}

}  // namespace host

using host::answerZeroHandles;
using host::Registry;
using host::Timers;

// No exception may reach the provider that called in; a host function that
// fails answers as if it had nothing to give.
template <typename Result, typename Function>
static Result Guarded(Result fallback, Function function) {
  try {
    return function();
  } catch (...) {
    return fallback;
  }
}

extern "C" {

HostWord HOSTCDECL RIB_alloc_provider_handle(std::int32_t module) {
  return Guarded<HostWord>(0, [&] {
    Registry().RecordCall("RIB_alloc_provider_handle", static_cast<HostWord>(module));
    // The call is already recorded at this point, so a test sees it even when the answer is 0.
    return answerZeroHandles ? HostWord{0} : Registry().AllocateProviderHandle();
  });
}

HostWord HOSTCALL RIB_provider_library_handle() {
  return Guarded<HostWord>(0, [] {
    Registry().RecordCall("_RIB_provider_library_handle@0", 0);
    return answerZeroHandles ? HostWord{0} : Registry().AllocateProviderHandle();
  });
}

// Recorded under the ordinary function's name, because the variant that uses this one exports it
// under that name.
HostWord HOSTCDECL RIB_alloc_no_provider_handle(std::int32_t module) {
  return Guarded<HostWord>(0, [&] {
    Registry().RecordCall("RIB_alloc_provider_handle", static_cast<HostWord>(module));
    return HostWord{0};
  });
}

HostWord HOSTCALL RIB_no_provider_library_handle() {
  return Guarded<HostWord>(0, [] {
    Registry().RecordCall("_RIB_provider_library_handle@0", 0);
    return HostWord{0};
  });
}

std::int32_t HOSTCDECL RIB_register_interface(HostWord provider, const char* interfaceName,
                                              std::int32_t entryCount,
                                              const provider::InterfaceEntry* entries) {
  return Guarded<std::int32_t>(0, [&] {
    Registry().RecordCall("RIB_register_interface", provider);
    Registry().Register(provider, interfaceName, entryCount, entries);
    return 1;
  });
}

std::int32_t HOSTCDECL RIB_unregister_interface(HostWord provider, const char* interfaceName,
                                                std::int32_t entryCount,
                                                const provider::InterfaceEntry* entries) {
  return Guarded<std::int32_t>(0, [&] {
    Registry().RecordCall("RIB_unregister_interface", provider);
    Registry().Unregister(provider, interfaceName, entryCount, entries);
    return 1;
  });
}

provider::HostTimer HOSTCALL AIL_register_timer(provider::TimerCallback callback) {
  return Guarded<provider::HostTimer>(0, [&] {
    Registry().RecordCall("_AIL_register_timer@4", reinterpret_cast<HostWord>(callback));
    return Timers().Register(callback);
  });
}

void HOSTCALL AIL_set_timer_user(provider::HostTimer timer, HostWord user) {
  // Result cannot be void, as the fallback is passed by value, so functions that return nothing
  // use a dummy int.
  Guarded<int>(0, [&] {
    Registry().RecordCall("_AIL_set_timer_user@8", static_cast<HostWord>(timer));
    Timers().SetUser(timer, user);
    return 0;
  });
}

void HOSTCALL AIL_set_timer_frequency(provider::HostTimer timer, std::uint32_t hertz) {
  Guarded<int>(0, [&] {
    Registry().RecordCall("_AIL_set_timer_frequency@8", static_cast<HostWord>(timer));
    Timers().SetFrequency(timer, hertz);
    return 0;
  });
}

void HOSTCALL AIL_start_timer(provider::HostTimer timer) {
  Guarded<int>(0, [&] {
    Registry().RecordCall("_AIL_start_timer@4", static_cast<HostWord>(timer));
    Timers().Start(timer);
    return 0;
  });
}

// A timer's stop and release take the API lock, as a host library's do: they
// wait for a tick in progress, which runs inside that lock.
void HOSTCALL AIL_stop_timer(provider::HostTimer timer) {
  // Taken before the call is recorded, so the record follows those made during a tick that was
  // waited for. A timer callback may stop its own timer, since its thread already holds this lock.
  std::lock_guard api(host::ApiLock());
  Guarded<int>(0, [&] {
    Registry().RecordCall("_AIL_stop_timer@4", static_cast<HostWord>(timer));
    Timers().Stop(timer);
    return 0;
  });
}

void HOSTCALL AIL_release_timer_handle(provider::HostTimer timer) {
  std::lock_guard api(host::ApiLock());
  Guarded<int>(0, [&] {
    Registry().RecordCall("_AIL_release_timer_handle@4", static_cast<HostWord>(timer));
    Timers().Release(timer);
    return 0;
  });
}

// No preference of the host's is imitated; every number reads as 0.
std::int32_t HOSTCALL AIL_get_preference(std::uint32_t number) {
  return Guarded<std::int32_t>(0, [&] {
    Registry().RecordCall("_AIL_get_preference@4", number);
    return 0;
  });
}

host::Control* HOSTCDECL BrevlinHostControl() {
  // Holds no data of its own, so one object serves all callers; the library keeps ownership.
  static host::HostControl control;
  return &control;
}

}  // extern "C"
