/*
 * Holds the engine's shared records and turns host handles into slots by arithmetic alone, so a
 * stray handle is refused without being read through. Host calls go through one pointer that falls
 * back to do-nothing functions.
 */
#include "engine/records.h"

#include "engine/diagnostics.h"

namespace engine {

EngineState engineState;
ListenerRecord listenerRecord;
audio::Platform* audioPlatform = nullptr;

namespace {

HostTimer NoTimer() { return 0; }
void NoTimerCall(HostTimer) {}
void NoTimerWord(HostTimer, HostWord) {}
void NoTimerFrequency(HostTimer, std::uint32_t) {}
void NoCall(EndOfSampleCallback, HostWord) {}
constexpr HostServices kNoHost{
    &NoTimer, &NoTimerWord, &NoTimerFrequency, &NoTimerCall, &NoTimerCall, &NoTimerCall, &NoCall};
const HostServices* hostServices = &kNoHost;

}  // namespace

void SetHostServices(const HostServices* services) {
  hostServices = services != nullptr ? services : &kNoHost;
}
const HostServices& Host() { return *hostServices; }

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
  // The multiplication back rejects addresses inside a record: two records plus 4 bytes gives
  // index 2, but 2 records is not the offset.
  if (index >= kSlotCount || index * sizeof(SampleSlot) != offset) {
    return Refuse(entry, handle, "not a sample handle");
  }
  SampleSlot* slot = engineState.slots + index;
  // A zeroed record, its marker not yet set, is refused too.
  return slot->slotMarker != 0 ? slot : Refuse(entry, handle, "not a sample handle");
}

bool IsListener(HostWord handle) { return handle == ListenerHandle(); }

}  // namespace engine
