#include "engine/locks.h"

#include <cstdint>

#include "os/os.h"

namespace engine {

namespace {

// Both locks live as long as the library (os::Lock).
os::Lock slotLock;
os::Lock hostLock;

// How many host lock guards and slot lock guards the thread holds.
os::ThreadWord<1> hostLockDepth;
os::ThreadWord<2> slotLockDepth;

}  // namespace

// The guards are where the analysis starts from: what they do it takes on trust.
SlotLockGuard::SlotLockGuard() BREVLIN_NO_THREAD_ANALYSIS {
  slotLock.Enter();
  slotLockDepth.set(slotLockDepth.get() + 1);
}
SlotLockGuard::~SlotLockGuard() BREVLIN_NO_THREAD_ANALYSIS {
  slotLockDepth.set(slotLockDepth.get() - 1);
  slotLock.Leave();
}

bool SlotLockHeldHere() { return slotLockDepth.get() != 0; }

HostLockGuard::HostLockGuard() BREVLIN_NO_THREAD_ANALYSIS {
  const std::uintptr_t depth = hostLockDepth.get();
  hostLockDepth.set(depth + 1);
  // Held by this thread already (an entry calling the engine's own updates):
  // there is nothing to take again.
  if (depth == 0) hostLock.Enter();
}

HostLockGuard::~HostLockGuard() BREVLIN_NO_THREAD_ANALYSIS {
  const std::uintptr_t depth = hostLockDepth.get() - 1;
  hostLockDepth.set(depth);
  if (depth == 0) hostLock.Leave();
}

bool HostLockHeld() { return hostLockDepth.get() != 0; }

}  // namespace engine
