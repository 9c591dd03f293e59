// The spatial update of one slot and the listener update, shared with sample
// playback and with activation and teardown.
#pragma once

#include "engine/locks.h"
#include "engine/records.h"

namespace engine {

// Recomputes the slot's mix and applies it to its source voice; does nothing
// for a slot without a voice. The inputs are read under the slot lock, the
// voice calls made without it. On a host thread the shared DSP settings
// block is used (the host lock guards it); on the engine thread a block of
// the update's own.
void UpdateSlot(SampleSlot& slot);

// Copies the listener into its X3DAudio listener block, then updates every
// slot of the table (when there is one).
void UpdateListener();

// Stops and releases the object's running auto-update timer and clears its
// handle; on the engine thread the stop is left to the next host-thread
// entry. Never call it with the slot lock held.
void StopAutoUpdate(HostTimer& timer);

// Carries out a start of the automatic update that the engine thread asked
// for, if the object still wants it and has no timer yet.
void StartWantedAutoUpdate(HostWord object);

}  // namespace engine
