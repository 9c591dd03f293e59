// Shared reverbs. A slot's reverb is a linear filter fixed by its reverb
// block (room type and effects level), so slots whose blocks are equal can
// feed one reverb and sound the same as with a reverb each, at the cost of
// one. Most games give most sounds the same effects level, so a handful of
// groups serve every slot.
//
// Activation still makes a reverb effect and submix per slot; group k uses
// slot k's. Every slot of the table belongs to exactly one group at any time
// (a free slot too: it keeps the block it had, as its reverb would); its
// voice's reverb send goes to that group's submix (SampleSlot::reverbSend),
// with the slot's own send level and low-pass. Groups are at most one per
// slot, so the worst case, every slot at its own level, is a reverb per slot.
//
// Everything here runs on host threads under the host lock (engine/locks.h);
// where a slot's voice sends is also written under the slot lock, which the
// engine thread reads it under. The engine thread never regroups: that
// takes platform calls it must not make, and it calls nothing here.
#pragma once

#include "audio/types.h"
#include "engine/records.h"

namespace engine {

// Puts every slot of the newly built table into a group by the block that
// activation gave its reverb (SampleSlot::reverbParameters), group k starting
// with slot k's reverb as activation left it.
void ResetReverbGroups() BREVLIN_REQUIRES(theHostLock);

// The slot's reverb block becomes `block`. A slot alone in its group takes
// the group along (its reverb changes, as a reverb of its own would); any
// other moves to the group that has the block, or to a group nobody uses,
// which is attached now, before any start needs it. A voice that moves has
// its sends set anew and its spatial update made again; the tail it left
// rings out in the old group.
void AssignSlotReverb(SampleSlot& slot, const audio::XAUDIO2FX_REVERB_PARAMETERS& block);

// A room-type change: each slot in use gets its block in `blocks` (free slots
// keep theirs). A group whose slots in use all get one block, that no other
// group has, changes in place; the rest move as AssignSlotReverb moves them.
void AssignRoomReverbs(const audio::XAUDIO2FX_REVERB_PARAMETERS (&blocks)[kSlotCount],
                       const bool (&inUse)[kSlotCount]);

// Where a new voice of the slot sends its reverb: its group's submix, the
// slot first regrouped when its group's block is no longer its own (a free
// slot keeps its block across a room-type change that its group followed).
audio::Voice* ReverbSendForNewVoice(SampleSlot& slot);

// The group's submix, its slots' send target.
audio::Voice* GroupSubmix(int group);

// ---- For tests and benchmarks --------------------------------------------
// Off: every slot keeps a group (a reverb) of its own, as with one reverb per
// slot. Takes effect at the next activation; on by default.
void SetReverbSharing(bool on);
bool ReverbSharing();

}  // namespace engine
