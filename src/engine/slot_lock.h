// The slot lock: one re-entrant lock guarding slot statuses and the host's
// end-of-sample callback. No audio platform call is ever made while it is held.
#pragma once

#include "os/os.h"

namespace engine {

extern os::LockStorage slotLock;

class SlotLockGuard {
 public:
  SlotLockGuard() { os::EnterLock(&slotLock); }
  ~SlotLockGuard() { os::LeaveLock(&slotLock); }
  SlotLockGuard(const SlotLockGuard&) = delete;
  SlotLockGuard& operator=(const SlotLockGuard&) = delete;
};

}  // namespace engine
