// The critical section and COM initialisation, as Win32 has them.
#include <objbase.h>
#include <windows.h>

#include "os/os.h"

namespace os {

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(LockStorage));

static CRITICAL_SECTION* AsSection(LockStorage* lock) {
  return reinterpret_cast<CRITICAL_SECTION*>(lock->bytes);
}

void InitializeLock(LockStorage* lock) { InitializeCriticalSection(AsSection(lock)); }
void EnterLock(LockStorage* lock) { EnterCriticalSection(AsSection(lock)); }
void LeaveLock(LockStorage* lock) { LeaveCriticalSection(AsSection(lock)); }
void DeleteLock(LockStorage* lock) { DeleteCriticalSection(AsSection(lock)); }

void CoInitializeMultithreaded() { (void)::CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
void CoUninitialize() { ::CoUninitialize(); }

}  // namespace os
