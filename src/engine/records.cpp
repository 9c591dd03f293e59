#include "engine/records.h"

#include "engine/entries.h"
#include "engine/host_entry_points.h"

namespace engine {

EngineState engineState;
ListenerRecord listenerRecord;
audio::Platform* audioPlatform = nullptr;
// The engine owns the storage of the host's entry points; the provider layer
// fills it when it binds to the host library and clears it when it unbinds.
HostEntryPoints hostEntryPoints{};

SampleSlot* FindSlot(HostWord handle) {
  const SampleSlot* table = engineState.slots;
  if (table == nullptr) return nullptr;
  const HostWord first = HandleOf(table);
  if (handle < first) return nullptr;
  const HostWord offset = handle - first;
  if (offset % sizeof(SampleSlot) != 0 || offset / sizeof(SampleSlot) >= kSlotCount) return nullptr;
  SampleSlot* slot = engineState.slots + offset / sizeof(SampleSlot);
  return slot->slotMarker != 0 ? slot : nullptr;
}

bool IsListener(HostWord handle) { return handle == ListenerHandle(); }

}  // namespace engine
