// Native substitutes for the critical section and COM initialisation.
#include <atomic>
#include <cstdint>
#include <new>

#include "os/os.h"

namespace os {

namespace {

// A critical section the way Win32 builds one: taking a free lock, or one
// the thread already holds, is a few memory operations; only a thread that
// has to wait goes to the kernel (std::atomic's wait, a futex on Linux).
// The engine takes two locks in every entry, so std::recursive_mutex's
// two calls into the C library per lock and leave were most of an update's
// own cost.
struct RecursiveLock {
  // 0 free, 1 held, 2 held with a thread waiting for it.
  std::atomic<std::uint32_t> state{0};
  // The holding thread (0: none) and how often it took the lock. Only the
  // holder writes them; another thread reading the owner can never see
  // its own identity there.
  std::atomic<std::uintptr_t> owner{0};
  std::uint32_t depth = 0;
};
static_assert(sizeof(RecursiveLock) <= sizeof(LockStorage));
static_assert(alignof(RecursiveLock) <= alignof(LockStorage));

RecursiveLock* AsLock(LockStorage* lock) {
  return std::launder(reinterpret_cast<RecursiveLock*>(lock->bytes));
}

// Any address that is this thread's own and nobody else's while it lives.
std::uintptr_t ThisThread() {
  static thread_local char marker;
  return reinterpret_cast<std::uintptr_t>(&marker);
}

// Out of line, so that taking a free lock stays a handful of instructions.
[[gnu::noinline]] void WaitForLock(RecursiveLock& lock, std::uint32_t seen) {
  // Marked as waited for before sleeping, so the holder's leave wakes us.
  if (seen != 2) seen = lock.state.exchange(2, std::memory_order_acquire);
  while (seen != 0) {
    lock.state.wait(2, std::memory_order_relaxed);
    seen = lock.state.exchange(2, std::memory_order_acquire);
  }
}

[[gnu::noinline]] void WakeAWaiter(RecursiveLock& lock) { lock.state.notify_one(); }

}  // namespace

void InitializeLock(LockStorage* lock) { new (lock->bytes) RecursiveLock(); }

void EnterLock(LockStorage* storage) {
  RecursiveLock& lock = *AsLock(storage);
  const std::uintptr_t self = ThisThread();
  if (lock.owner.load(std::memory_order_relaxed) == self) {
    ++lock.depth;
    return;
  }
  std::uint32_t seen = 0;
  if (!lock.state.compare_exchange_strong(seen, 1, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
    WaitForLock(lock, seen);
  }
  lock.owner.store(self, std::memory_order_relaxed);
  lock.depth = 1;
}

void LeaveLock(LockStorage* storage) {
  RecursiveLock& lock = *AsLock(storage);
  if (--lock.depth != 0) return;
  lock.owner.store(0, std::memory_order_relaxed);
  if (lock.state.exchange(0, std::memory_order_release) == 2) WakeAWaiter(lock);
}

void DeleteLock(LockStorage* lock) { AsLock(lock)->~RecursiveLock(); }

// There is no COM natively; the audio backend needs no apartment.
bool CoInitializeMultithreaded() { return true; }
void CoUninitialize() {}

}  // namespace os
