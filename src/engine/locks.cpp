#include "engine/locks.h"

#include <cstdint>

#include "os/os.h"

namespace engine {

namespace {

// Both locks live as long as the library: made when it is loaded, before
// anything can call in, and deleted when it is unloaded. Made then, they
// need no guarded initialisation, whose lock and condition the C++ runtime
// would keep at every load for good.
struct ProcessLock {
  os::LockStorage storage;
  ProcessLock() { os::InitializeLock(&storage); }
  ~ProcessLock() { os::DeleteLock(&storage); }
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;
};

ProcessLock slotLock;
ProcessLock hostLock;

os::LockStorage& SlotLock() { return slotLock.storage; }
os::LockStorage& HostLock() { return hostLock.storage; }

// How many host lock guards and slot lock guards the thread holds.
os::ThreadWord<1> hostLockDepth;
os::ThreadWord<2> slotLockDepth;

}  // namespace

// The guards are where the analysis starts from: what they do it takes on trust.
SlotLockGuard::SlotLockGuard() BREVLIN_NO_THREAD_ANALYSIS {
  os::EnterLock(&SlotLock());
  slotLockDepth.set(slotLockDepth.get() + 1);
}
SlotLockGuard::~SlotLockGuard() BREVLIN_NO_THREAD_ANALYSIS {
  slotLockDepth.set(slotLockDepth.get() - 1);
  os::LeaveLock(&SlotLock());
}

bool SlotLockHeldHere() { return slotLockDepth.get() != 0; }

HostLockGuard::HostLockGuard() BREVLIN_NO_THREAD_ANALYSIS {
  const std::uintptr_t depth = hostLockDepth.get();
  hostLockDepth.set(depth + 1);
  // Held by this thread already (an entry calling the engine's own updates):
  // there is nothing to take again.
  if (depth == 0) os::EnterLock(&HostLock());
}

HostLockGuard::~HostLockGuard() BREVLIN_NO_THREAD_ANALYSIS {
  const std::uintptr_t depth = hostLockDepth.get() - 1;
  hostLockDepth.set(depth);
  if (depth == 0) os::LeaveLock(&HostLock());
}

bool HostLockHeld() { return hostLockDepth.get() != 0; }

}  // namespace engine
