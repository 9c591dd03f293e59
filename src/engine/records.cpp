#include "engine/records.h"

#include "engine/diagnostics.h"

namespace engine {

EngineState engineState;
ListenerRecord listenerRecord;
audio::Platform* audioPlatform = nullptr;

namespace {

// Object entries ask FindSlot first and then take the listener's handle.
SampleSlot* Refuse(const char* entry, HostWord handle, const char* reason) {
  if (!IsListener(handle)) ReportRefusedHandle(entry, handle, reason);
  return nullptr;
}

}  // namespace

SampleSlot* FindSlot(HostWord handle, const char* entry) {
  const SampleSlot* table = engineState.slots;
  if (table == nullptr) return Refuse(entry, handle, "the engine is not active");
  // A handle below the table wraps round to an offset far beyond it.
  const HostWord offset = handle - HandleOf(table);
  const HostWord index = offset / sizeof(SampleSlot);
  if (index >= kSlotCount || index * sizeof(SampleSlot) != offset) {
    return Refuse(entry, handle, "not a sample handle");
  }
  SampleSlot* slot = engineState.slots + index;
  return slot->slotMarker != 0 ? slot : Refuse(entry, handle, "not a sample handle");
}

bool IsListener(HostWord handle) { return handle == ListenerHandle(); }

}  // namespace engine
