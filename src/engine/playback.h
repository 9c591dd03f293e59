// What activation and the deferred work need of sample playback.
#pragma once

#include "audio/types.h"
#include "engine/records.h"

namespace engine {

// Ends a slot: its voice is stopped, taken out and destroyed, the data is
// forgotten, the status is done. Host lock held.
void EndSlot(SampleSlot& slot);

// Destroys a source voice that is out of its slot. Host threads only, with
// the host lock held and the slot lock not held.
void DestroySourceVoice(audio::Voice* voice);

}  // namespace engine
