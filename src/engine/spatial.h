// The spatial update of one slot and the listener update, shared with sample
// playback and with activation and teardown.
#pragma once

#include "engine/records.h"

namespace engine {

// Recomputes the slot's mix and applies it to its source voice; does nothing
// for a slot without a voice.
void UpdateSlot(SampleSlot& slot);

// Copies the listener into its X3DAudio listener block, then updates every
// slot of the table (when there is one).
void UpdateListener();

// Serialises the spatial and listener updates (they share the one DSP
// settings block) with every write of what they read: 3D fields, volume,
// playback rate, source format and the source voice's lifetime. Re-entrant.
// The engine's callback thread never takes it, and the slot lock is never
// taken while it is held, so it may be held around audio calls.
class SpatialLockGuard {
 public:
  SpatialLockGuard();
  ~SpatialLockGuard();
  SpatialLockGuard(const SpatialLockGuard&) = delete;
  SpatialLockGuard& operator=(const SpatialLockGuard&) = delete;
};

// Stops and releases a running auto-update timer and clears the handle; does
// nothing for 0. Never call it with the slot lock held.
void StopAutoUpdate(HostTimer& timer);

}  // namespace engine
