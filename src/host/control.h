// What the host imitation shows its tests and tools: the registry's
// contents and records, and the timers' manual tick. The interface crosses
// the Mss32.dll boundary on Windows, so it passes only plain values and
// pointers into storage the host library owns.
#pragma once

#include <cstdint>

#include "os/abi.h"

namespace host {

// One registered record, as the host copied it.
struct EntryView {
  std::uint32_t type;  // 0 function, 1 attribute, 2 preference
  const char* name;
  HostWord token;  // function address or token
  std::uint32_t subtype;
};

enum class EventKind : std::int32_t { kRegister = 1, kUnregister = 2 };

// One call of RIB_register_interface or RIB_unregister_interface, in order.
struct RegistrationEvent {
  EventKind kind;
  HostWord provider;
  const char* interfaceName;  // null when the call passed none
  std::int32_t entryCount;
  bool entriesPointerNull;
};

// One call of any host function, in order.
struct CallRecord {
  const char* function;  // the export name
  HostWord argument;     // the first argument (0 when there is none)
};

class Control {
 public:
  virtual std::int32_t RegistrationEventCount() = 0;
  virtual RegistrationEvent RegistrationEventAt(std::int32_t index) = 0;
  // Entries currently registered by any provider under that interface;
  // -1 when none is registered.
  virtual std::int32_t EntryCount(const char* interfaceName) = 0;
  virtual EntryView EntryAt(const char* interfaceName, std::int32_t index) = 0;
  // The registered entry of that type and name, if any.
  virtual bool FindEntry(const char* interfaceName, const char* name, std::uint32_t type,
                         EntryView* found) = 0;
  virtual std::int32_t CallCount() = 0;
  virtual CallRecord CallAt(std::int32_t index) = 0;
  // Forgets the records (not what is registered).
  virtual void ClearRecords() = 0;
  // Fires every started timer once, on the calling thread.
  virtual void TickTimers() = 0;
  // Timers currently registered and not released.
  virtual std::int32_t TimerCount() = 0;
  // From now on both provider-handle functions answer 0 (true) or hand out
  // handles again (false), whichever variant is loaded.
  virtual void AnswerZeroProviderHandles(bool zero) = 0;
  // Timers fire only through TickTimers (true), or also on the timer
  // service's own thread at their frequency (false, as after loading).
  virtual void SetManualTimers(bool manual) = 0;
  // The one lock that serialises the host library's API, as a real host's
  // does: held around every entry call made through the host (CallEntry),
  // around every timer tick, and while an end-of-sample report is handed
  // on to the game (the hand-on below). Re-entrant.
  virtual void EnterHostLock() = 0;
  virtual void LeaveHostLock() = 0;
  // A word for the provider's end-of-sample value that stands for the
  // game's callback and value; the hand-on, given that word, calls the
  // game's callback with its value inside the host's lock. The same pair
  // always gets the same word; 0 when the host's table is full.
  using EndOfSampleCallback = void(HOSTCALL*)(HostWord value);
  virtual HostWord EndOfSampleWord(EndOfSampleCallback callback, HostWord value) = 0;
  virtual EndOfSampleCallback EndOfSampleHandOn() = 0;

 protected:
  ~Control() = default;
};

// Export name of the function (no arguments, plain C convention) that
// returns the host library's Control.
inline constexpr const char* kControlExport = "BrevlinHostControl";

}  // namespace host
