// The critical section and COM initialisation, as Win32 has them.
#include <objbase.h>
#include <windows.h>

#include "os/log.h"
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

ThreadSlot AllocateThreadSlot() {
  const DWORD index = TlsAlloc();
  return {index, index != TLS_OUT_OF_INDEXES};
}
void FreeThreadSlot(ThreadSlot slot) {
  if (slot.allocated) TlsFree(static_cast<DWORD>(slot.key));
}
std::uintptr_t GetThreadWord(ThreadSlot slot) {
  return slot.allocated
             ? reinterpret_cast<std::uintptr_t>(TlsGetValue(static_cast<DWORD>(slot.key)))
             : 0;
}
void SetThreadWord(ThreadSlot slot, std::uintptr_t value) {
  if (slot.allocated) TlsSetValue(static_cast<DWORD>(slot.key), reinterpret_cast<void*>(value));
}

bool CoInitializeMultithreaded() {
  const HRESULT result = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // S_FALSE (already set up the same way) is a success that needs its
  // CoUninitialize as well; RPC_E_CHANGED_MODE (a thread the game made
  // single-threaded) is a failure that must not. XAudio2 is then created in
  // the game's apartment, which usually works.
  Log(FAILED(result) ? LogLevel::kWarn : LogLevel::kInfo, "CoInitializeEx(multithreaded): 0x%08lX",
      static_cast<unsigned long>(result));
  return SUCCEEDED(result);
}
void CoUninitialize() { ::CoUninitialize(); }

}  // namespace os
