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

bool CoInitializeMultithreaded() {
  // S_FALSE (already set up the same way) is a success that needs its
  // CoUninitialize as well; RPC_E_CHANGED_MODE is a failure that must not.
  return SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED));
}
void CoUninitialize() { ::CoUninitialize(); }

}  // namespace os
