// The host's RIB registry: keeps copies of what providers register, looks
// entries up by interface and name, and records every call for tests.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "host/control.h"
#include "provider/host_entry_points.h"

namespace host {

class RibRegistry {
 public:
  HostWord AllocateProviderHandle();
  void Register(HostWord provider, const char* interfaceName, std::int32_t count,
                const provider::InterfaceEntry* entries);
  // A null name withdraws everything the provider registered.
  void Unregister(HostWord provider, const char* interfaceName, std::int32_t count,
                  const provider::InterfaceEntry* entries);
  void RecordCall(const char* function, HostWord argument);

  std::int32_t EventCount();
  RegistrationEvent EventAt(std::int32_t index);
  std::int32_t EntryCount(const char* interfaceName);
  EntryView EntryAt(const char* interfaceName, std::int32_t index);
  bool FindEntry(const char* interfaceName, const char* name, std::uint32_t type, EntryView* found);
  std::int32_t CallCount();
  CallRecord CallAt(std::int32_t index);
  void ClearRecords();
  // Back to the state of a freshly loaded host library.
  void Reset();

 private:
  struct StoredEntry {
    std::uint32_t type;
    std::string name;
    HostWord token;
    std::uint32_t subtype;
  };
  struct Interface {
    HostWord provider;
    std::string name;
    std::vector<StoredEntry> entries;
  };
  struct StoredEvent {
    EventKind kind;
    HostWord provider;
    bool hasName;
    std::string interfaceName;
    std::int32_t entryCount;
    bool entriesPointerNull;
  };
  struct StoredCall {
    std::string function;
    HostWord argument;
  };

  // The most recent registration of that interface name.
  const Interface* Latest(const char* interfaceName) const;

  std::recursive_mutex mutex_;
  HostWord nextHandle_ = 0x100;
  // Deques keep the addresses of stored strings stable while records grow.
  std::deque<Interface> interfaces_;
  std::deque<StoredEvent> events_;
  std::deque<StoredCall> calls_;
};

}  // namespace host
