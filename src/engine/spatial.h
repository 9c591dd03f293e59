// The spatial update of one slot and the listener update, shared with sample
// playback and with activation and teardown.
#pragma once

#include "engine/locks.h"
#include "engine/records.h"

namespace engine {

// Recomputes the slot's mix and applies it to its source voice; does nothing
// for a slot without a voice. The inputs are read under the slot lock, the
// voice calls made without it, with the shared DSP settings block (the host
// lock guards it).
void UpdateSlot(SampleSlot& slot);

// Copies the listener into its X3DAudio listener block, then updates every
// slot of the table (when there is one).
void UpdateListener();

// Stops and releases the object's running auto-update timer and clears its
// handle. Never call it with the slot lock held.
void StopAutoUpdate(HostTimer& timer);
// Stops and releases a timer at once: host threads only, slot lock not held.
void StopHostTimer(HostTimer timer);

}  // namespace engine
