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
// The slot lock is never taken while it is held, so it may be held around
// audio calls.
//
// The engine's callback thread never takes it: the platform may hold a lock
// of its own while it reports the end of a buffer, which a voice call under
// this lock would wait for. Entries the host calls from its end-of-sample
// callback therefore run without it (see EngineCallbackScope), and their
// spatial updates use a DSP settings block of their own.
class SpatialLockGuard {
 public:
  SpatialLockGuard();
  ~SpatialLockGuard();
  SpatialLockGuard(const SpatialLockGuard&) = delete;
  SpatialLockGuard& operator=(const SpatialLockGuard&) = delete;

 private:
  bool locked;
};

// Marks the calling thread as the engine's callback thread for its lifetime.
class EngineCallbackScope {
 public:
  EngineCallbackScope();
  ~EngineCallbackScope();
  EngineCallbackScope(const EngineCallbackScope&) = delete;
  EngineCallbackScope& operator=(const EngineCallbackScope&) = delete;

 private:
  bool outer;
};

// Stops and releases a running auto-update timer and clears the handle; does
// nothing for 0. Never call it with the slot lock held.
void StopAutoUpdate(HostTimer& timer);

}  // namespace engine
