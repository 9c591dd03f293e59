// The shell that every host entry of the engine goes through: an entry is
// one line that names the engine function it calls and hands on its
// arguments.
//
// The shell takes the host lock (engine/locks.h), writes what the engine
// kept for the log, resolves the handle once and calls the engine function
// with what the handle names: the slot of a sample handle when the function
// takes a SampleSlot&, the slot or the listener of an object handle when it
// takes an engine::Object, the arguments as they came otherwise. A handle
// that names nothing gets the entry's refusal without the engine being
// called, reported once an activation by the entry's name
// (engine/diagnostics.h). No exception reaches the host: it gets the
// refusal too. The refusal is the value-initialised result (0, null, a
// volume of 0) unless the entry names another.
#pragma once

#include <tuple>
#include <type_traits>

#include "engine/activation.h"
#include "engine/diagnostics.h"
#include "engine/locks.h"
#include "engine/records.h"
#include "engine/spatial.h"
#include "os/abi.h"
#include "os/log.h"
#include "provider/engine_services.h"

namespace provider {
namespace shell {

template <typename Function>
struct Signature;
template <typename ResultType, typename... Parameters>
struct Signature<ResultType (*)(Parameters...)> {
  using Result = ResultType;
  // void for a function without parameters.
  using First = std::tuple_element_t<0, std::tuple<Parameters..., void>>;
};

template <auto Function>
using ResultOf = typename Signature<decltype(Function)>::Result;
template <auto Function>
using FirstOf = typename Signature<decltype(Function)>::First;

template <typename Result, auto... Refusal>
Result Refuse() {
  static_assert(sizeof...(Refusal) <= 1, "an entry has one refusal");
  if constexpr (sizeof...(Refusal) == 1) {
    return static_cast<Result>((Refusal, ...));
  } else {
    return Result();
  }
}

// Activation takes the host lock itself, and lets it go while teardown
// stops the worker, which may be waiting for it (engine/worker.h).
template <auto Function>
inline constexpr bool kTakesHostLock = true;
template <>
inline constexpr bool kTakesHostLock<&engine::Activate> = false;

template <auto Function, auto... Refusal, typename... Arguments>
ResultOf<Function> Resolved(const char* entry, Arguments... arguments) {
  using First = FirstOf<Function>;
  // HostEntry holds the host lock around these calls; the thread-safety
  // analysis does not follow it into a lambda.
  if constexpr (std::is_same_v<First, engine::SampleSlot&>) {
    return [entry](HostWord sample, auto... rest) BREVLIN_NO_THREAD_ANALYSIS {
      engine::SampleSlot* const slot = engine::FindSlot(sample, entry);
      if (slot == nullptr) return Refuse<ResultOf<Function>, Refusal...>();
      return Function(*slot, rest...);
    }(arguments...);
  } else if constexpr (std::is_same_v<First, engine::Object>) {
    return [entry](HostWord object, auto... rest) BREVLIN_NO_THREAD_ANALYSIS {
      const engine::Object target = engine::ResolveObject(object, entry);
      if (target.slot == nullptr && !target.listener) {
        return Refuse<ResultOf<Function>, Refusal...>();
      }
      return Function(target, rest...);
    }(arguments...);
  } else {
    (void)entry;
    return Function(arguments...);
  }
}

}  // namespace shell

// The one way in: `return HostEntry<&engine::StartSample>(__func__, sample);`
// An entry's name (its __func__) keys the report of its refused handles.
// Out of line, so that an address inside an entry (a crash report's) reads
// as the entry's own line rather than one of this header's.
template <auto Function, auto... Refusal, typename... Arguments>
__attribute__((noinline)) shell::ResultOf<Function> HostEntry(const char* entry,
                                                              Arguments... arguments) noexcept {
  try {
    if constexpr (shell::kTakesHostLock<Function>) {
      engine::HostLockGuard guard;
      engine::WriteKeptReportsIfAny();
      return shell::Resolved<Function, Refusal...>(entry, arguments...);
    } else {
      engine::WriteKeptReportsIfAny();
      return shell::Resolved<Function, Refusal...>(entry, arguments...);
    }
  } catch (...) {
    engine::Report(os::LogLevel::kError, "%s: unexpected exception", entry);
    return shell::Refuse<shell::ResultOf<Function>, Refusal...>();
  }
}

}  // namespace provider
