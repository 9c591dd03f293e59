// Threads and signals, as Win32 has them: a thread handle and an auto-reset
// event. No C++ thread library: it would bring the standard library's
// exception classes into the DLL.
#include <windows.h>

#include <new>

#include "os/os.h"

namespace os {

struct Thread {
  HANDLE handle;
  ThreadMain main;
  void* argument;
};

namespace {

DWORD WINAPI Run(void* parameter) {
  Thread* thread = static_cast<Thread*>(parameter);
  thread->main(thread->argument);
  return 0;
}

HANDLE& EventOf(SignalStorage* signal) { return *reinterpret_cast<HANDLE*>(signal->bytes); }

}  // namespace

Thread* StartThread(ThreadMain main, void* argument) {
  Thread* thread = new (std::nothrow) Thread{nullptr, main, argument};
  if (thread == nullptr) return nullptr;
  thread->handle = CreateThread(nullptr, 0, &Run, thread, 0, nullptr);
  if (thread->handle == nullptr) {
    delete thread;
    return nullptr;
  }
  return thread;
}

void JoinThread(Thread* thread) {
  if (thread == nullptr) return;
  WaitForSingleObject(thread->handle, INFINITE);
  CloseHandle(thread->handle);
  delete thread;
}

void LetThreadGo(Thread* thread) {
  if (thread == nullptr) return;
  // The record stays: the thread may not have read it yet. This happens only
  // for a thread still running when the library goes.
  CloseHandle(thread->handle);
  thread->handle = nullptr;
}

void InitializeSignal(SignalStorage* signal) {
  EventOf(signal) = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}
void RaiseSignal(SignalStorage* signal) { SetEvent(EventOf(signal)); }
bool WaitSignal(SignalStorage* signal, std::uint32_t milliseconds) {
  return WaitForSingleObject(EventOf(signal),
                             milliseconds == kWaitForever ? INFINITE : milliseconds) ==
         WAIT_OBJECT_0;
}
void DeleteSignal(SignalStorage* signal) {
  if (EventOf(signal) != nullptr) CloseHandle(EventOf(signal));
  EventOf(signal) = nullptr;
}

}  // namespace os
