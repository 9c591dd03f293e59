// Native substitutes for the critical section and COM initialisation.
#include <mutex>
#include <new>

#include "os/os.h"

namespace os {

static_assert(sizeof(std::recursive_mutex) <= sizeof(LockStorage));
static_assert(alignof(std::recursive_mutex) <= alignof(LockStorage));

static std::recursive_mutex* AsMutex(LockStorage* lock) {
  return std::launder(reinterpret_cast<std::recursive_mutex*>(lock->bytes));
}

void InitializeLock(LockStorage* lock) { new (lock->bytes) std::recursive_mutex(); }
void EnterLock(LockStorage* lock) { AsMutex(lock)->lock(); }
void LeaveLock(LockStorage* lock) { AsMutex(lock)->unlock(); }
void DeleteLock(LockStorage* lock) { AsMutex(lock)->~recursive_mutex(); }

// There is no COM natively; the audio backend needs no apartment.
bool CoInitializeMultithreaded() { return true; }
void CoUninitialize() {}

}  // namespace os
