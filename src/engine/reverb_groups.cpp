#include "engine/reverb_groups.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>

#include "engine/headphones.h"
#include "engine/locks.h"
#include "engine/reverb_activity.h"
#include "engine/spatial.h"

namespace engine {
namespace {

std::atomic<bool> sharing{true};

using Block = audio::XAUDIO2FX_REVERB_PARAMETERS;

// Byte for byte, as the platform is given them (the block has no padding).
using BlockBytes = std::array<std::uint8_t, sizeof(Block)>;
bool SameBlock(const Block& a, const Block& b) {
  return std::bit_cast<BlockBytes>(a) == std::bit_cast<BlockBytes>(b);
}

ReverbGroup& Group(int index) { return engineState.reverbGroups[index]; }

bool Attached(const ReverbGroup& group) { return group.activity.detached.load() == 0; }

// A group is in use while a slot belongs to it or its reverb may still ring.
bool InUse(ReverbGroup& group) BREVLIN_REQUIRES(theHostLock) {
  return group.members != 0 || Attached(group);
}

int GroupWith(const Block& block) BREVLIN_REQUIRES(theHostLock) {
  for (int i = 0; i < kSlotCount; ++i) {
    if (InUse(Group(i)) && SameBlock(Group(i).parameters, block)) return i;
  }
  return -1;
}

// A group for a block no group has: one nobody uses; failing that (more
// blocks than slots within one tail), the one without slots that has been
// silent longest, whose tail is cut short.
int UnusedGroup() BREVLIN_REQUIRES(theHostLock) {
  int quietest = -1;
  std::uint64_t since = std::numeric_limits<std::uint64_t>::max();
  for (int i = 0; i < kSlotCount; ++i) {
    ReverbGroup& group = Group(i);
    if (group.members != 0) continue;
    if (!Attached(group)) return i;
    const std::uint64_t silent = group.activity.silenceSeen != 0
                                     ? group.activity.silentSince
                                     : std::numeric_limits<std::uint64_t>::max();
    if (quietest < 0 || silent < since) {
      quietest = i;
      since = silent;
    }
  }
  return quietest;
}

// Gives the group a new block; a detached group gets it when it is attached.
void Rekey(int index, const Block& block) BREVLIN_REQUIRES(theHostLock) {
  ReverbGroup& group = Group(index);
  group.parameters = block;
  if (!Attached(group)) return;
  audioPlatform->SetEffectParameters(GroupSubmix(index), 0, &block, sizeof block, 0);
  NoteReverbParameters(group, block);
}

// Where the slot's voice sends: written under the slot lock, under which the
// spatial update reads it.
void SetGroup(SampleSlot& slot, int group) {
  SlotLockGuard lock;
  slot.reverbGroup.store(group);
  slot.reverbSend = GroupSubmix(group);
}

void Move(SampleSlot& slot, int to) BREVLIN_REQUIRES(theHostLock) {
  --Group(slot.reverbGroup.load()).members;
  ++Group(to).members;
  audio::Voice* voice = nullptr;
  audio::XAUDIO2_SEND_DESCRIPTOR sendList[2];
  audio::XAUDIO2_VOICE_SENDS sends{};
  {
    SlotLockGuard lock;
    slot.reverbGroup.store(to);
    slot.reverbSend = GroupSubmix(to);
    voice = slot.sourceVoice;
    sends = SendsOf(slot, sendList);
    // Until the voice sends to the new submix, it has no reverb send the
    // spatial update could set a level or a filter on: the
    // old one is gone with the move, the new one not there yet.
    if (voice != nullptr) slot.reverbSend = nullptr;
  }
  if (voice == nullptr) return;
  // Attached before the voice can feed it; the sends are set anew, and with
  // them every level and filter, which the spatial update puts back at once.
  AttachGroup(to);
  audioPlatform->SetOutputVoices(voice, &sends);
  SetGroup(slot, to);
  UpdateSlot(slot);
}

// Moves the slot to the group of its block, unless it can take its group along.
void Regroup(SampleSlot& slot, bool alone) BREVLIN_REQUIRES(theHostLock) {
  const int current = slot.reverbGroup.load();
  const Block& block = slot.reverbParameters;
  if (SameBlock(Group(current).parameters, block)) return;
  int target = sharing.load() ? GroupWith(block) : current;
  if (target < 0 && alone) target = current;
  if (target == current) {
    Rekey(current, block);
    return;
  }
  if (target < 0) {
    target = UnusedGroup();
    if (target < 0) {
      // Every group has slots, none this block: the slot takes its own along.
      Rekey(current, block);
      return;
    }
    Rekey(target, block);
    // Off the start path: the block is new now, and a start may come soon.
    AttachGroup(target);
  }
  Move(slot, target);
}

}  // namespace

audio::Voice* GroupSubmix(int group) { return engineState.slots[group].reverbSubmix; }

void ResetReverbGroups() {
  SampleSlot* const table = engineState.slots;
  for (int i = 0; i < kSlotCount; ++i) {
    ReverbGroup& group = Group(i);
    group.Reset();
    group.parameters = table[i].reverbParameters;
    NoteReverbParameters(group, group.parameters);
  }
  const bool shared = sharing.load();
  for (int i = 0; i < kSlotCount; ++i) {
    SampleSlot& slot = table[i];
    // The first slot with a block founds its group; later ones join it.
    int target = i;
    for (int j = 0; j < i && shared; ++j) {
      if (Group(j).members != 0 && SameBlock(Group(j).parameters, slot.reverbParameters)) {
        target = j;
        break;
      }
    }
    ++Group(target).members;
    SetGroup(slot, target);
  }
}

void AssignSlotReverb(SampleSlot& slot, const audio::XAUDIO2FX_REVERB_PARAMETERS& block) {
  HostLockGuard guard;
  if (engineState.slots == nullptr) return;
  slot.reverbParameters = block;
  Regroup(slot, Group(slot.reverbGroup.load()).members == 1);
}

audio::Voice* ReverbSendForNewVoice(SampleSlot& slot) {
  HostLockGuard guard;
  if (engineState.slots == nullptr) return nullptr;
  if (!SameBlock(Group(slot.reverbGroup.load()).parameters, slot.reverbParameters)) {
    Regroup(slot, Group(slot.reverbGroup.load()).members == 1);
  }
  return slot.reverbSend;
}

void AssignRoomReverbs(const audio::XAUDIO2FX_REVERB_PARAMETERS (&blocks)[kSlotCount],
                       const bool (&inUse)[kSlotCount]) {
  HostLockGuard guard;
  SampleSlot* const table = engineState.slots;
  if (table == nullptr) return;
  // The block each group's slots in use share, when they do.
  int first[kSlotCount];
  bool uniform[kSlotCount];
  for (int g = 0; g < kSlotCount; ++g) {
    first[g] = -1;
    uniform[g] = true;
  }
  for (int i = 0; i < kSlotCount; ++i) {
    if (!inUse[i]) continue;
    const int g = table[i].reverbGroup.load();
    if (first[g] < 0) {
      first[g] = i;
    } else if (!SameBlock(blocks[first[g]], blocks[i])) {
      uniform[g] = false;
    }
  }
  for (int g = 0; g < kSlotCount; ++g) {
    if (first[g] < 0 || !uniform[g]) continue;
    const Block& block = blocks[first[g]];
    const int holder = GroupWith(block);
    if (holder < 0 || holder == g) Rekey(g, block);
  }
  for (int i = 0; i < kSlotCount; ++i) {
    if (!inUse[i]) continue;
    table[i].reverbParameters = blocks[i];
    // A group changed in place above already has the block.
    Regroup(table[i], false);
  }
}

void SetReverbSharing(bool on) { sharing.store(on); }
bool ReverbSharing() { return sharing.load(); }

}  // namespace engine
