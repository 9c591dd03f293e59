#include "host/registry.h"

#include <algorithm>

namespace host {

HostWord RibRegistry::AllocateProviderHandle() {
  std::lock_guard lock(mutex_);
  // Gives 0x100 first, then 0x101, and so on; Reset starts the sequence again, so handles from
  // before it can recur.
  return nextHandle_++;
}

void RibRegistry::Register(HostWord provider, const char* interfaceName, std::int32_t count,
                           const provider::InterfaceEntry* entries) {
  std::lock_guard lock(mutex_);
  events_.push_back({EventKind::kRegister, provider, interfaceName != nullptr,
                     interfaceName != nullptr ? interfaceName : "", count, entries == nullptr});
  if (interfaceName == nullptr || count < 0 || (count > 0 && entries == nullptr)) return;
  Interface stored{provider, interfaceName, {}};
  for (std::int32_t i = 0; i < count; ++i) {
    const provider::InterfaceEntry& e = entries[i];
    stored.entries.push_back({e.type, e.name != nullptr ? e.name : "", e.token, e.subtype});
  }
  interfaces_.push_back(std::move(stored));
}

void RibRegistry::Unregister(HostWord provider, const char* interfaceName, std::int32_t count,
                             const provider::InterfaceEntry* entries) {
  std::lock_guard lock(mutex_);
  events_.push_back({EventKind::kUnregister, provider, interfaceName != nullptr,
                     interfaceName != nullptr ? interfaceName : "", count, entries == nullptr});
  std::erase_if(interfaces_, [&](const Interface& i) {
    return i.provider == provider && (interfaceName == nullptr || i.name == interfaceName);
  });
}

void RibRegistry::RecordCall(const char* function, HostWord argument) {
  std::lock_guard lock(mutex_);
  calls_.push_back({function, argument});
}

std::int32_t RibRegistry::EventCount() {
  std::lock_guard lock(mutex_);
  return static_cast<std::int32_t>(events_.size());
}

RegistrationEvent RibRegistry::EventAt(std::int32_t index) {
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<std::size_t>(index) >= events_.size()) return {};
  const StoredEvent& e = events_[static_cast<std::size_t>(index)];
  // A null name was stored as an empty string, so hasName is what tells the two apart here.
  return {e.kind, e.provider, e.hasName ? e.interfaceName.c_str() : nullptr, e.entryCount,
          e.entriesPointerNull};
}

const RibRegistry::Interface* RibRegistry::Latest(const char* interfaceName) const {
  if (interfaceName == nullptr) return nullptr;
  // Registrations are appended, so searching from the back finds the newest first.
  for (auto it = interfaces_.rbegin(); it != interfaces_.rend(); ++it) {
    if (it->name == interfaceName) return &*it;
  }
  return nullptr;
}

std::int32_t RibRegistry::EntryCount(const char* interfaceName) {
  std::lock_guard lock(mutex_);
  const Interface* found = Latest(interfaceName);
  return found != nullptr ? static_cast<std::int32_t>(found->entries.size()) : -1;
}

EntryView RibRegistry::EntryAt(const char* interfaceName, std::int32_t index) {
  std::lock_guard lock(mutex_);
  const Interface* found = Latest(interfaceName);
  if (found == nullptr || index < 0 || static_cast<std::size_t>(index) >= found->entries.size()) {
    return {};
  }
  const StoredEntry& e = found->entries[static_cast<std::size_t>(index)];
  return {e.type, e.name.c_str(), e.token, e.subtype};
}

bool RibRegistry::FindEntry(const char* interfaceName, const char* name, std::uint32_t type,
                            EntryView* found) {
  std::lock_guard lock(mutex_);
  const Interface* i = Latest(interfaceName);
  if (i == nullptr || name == nullptr) return false;
  for (const StoredEntry& e : i->entries) {
    // Names may repeat under different types; the first entry matching both wins.
    if (e.type == type && e.name == name) {
      if (found != nullptr) *found = {e.type, e.name.c_str(), e.token, e.subtype};
      return true;
    }
  }
  return false;
}

std::int32_t RibRegistry::CallCount() {
  std::lock_guard lock(mutex_);
  return static_cast<std::int32_t>(calls_.size());
}

CallRecord RibRegistry::CallAt(std::int32_t index) {
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<std::size_t>(index) >= calls_.size()) return {};
  const StoredCall& c = calls_[static_cast<std::size_t>(index)];
  return {c.function.c_str(), c.argument};
}

void RibRegistry::ClearRecords() {
  std::lock_guard lock(mutex_);
  // Registered interfaces and the handle counter survive, so lookups still work afterwards.
  events_.clear();
  calls_.clear();
}

void RibRegistry::Reset() {
  std::lock_guard lock(mutex_);
  interfaces_.clear();
  events_.clear();
  calls_.clear();
  nextHandle_ = 0x100;
}

}  // namespace host
