// What activation and the deferred work need of sample playback.
#pragma once

#include "audio/types.h"
#include "engine/records.h"

namespace engine {

// Ends a slot: its voice is stopped and taken out (and destroyed, on the
// engine thread later), the data is forgotten, the status is done.
void EndSlot(SampleSlot& slot);

// Destroys a source voice that is out of its slot. Host threads only, with
// the host lock held and the slot lock not held.
void DestroySourceVoice(audio::Voice* voice) BREVLIN_REQUIRES(theHostLock)
    BREVLIN_EXCLUDES(theSlotLock);

}  // namespace engine
