// The engine's locks and the threads that take them.
//
// Four kinds of thread call in. Host threads (the game's own) call any
// entry. The host's timer thread calls the automatic position update. The
// audio platform's engine thread calls XAudio2Callback when a buffer ends.
// The engine's own worker (engine/worker.h) hands each end to the host's
// end-of-sample callback, and from it the game calls any entry again: to
// the engine the worker is one more host thread.
//
// The platform waits for its engine thread inside almost every voice call
// (it holds its own locks while it mixes and while it reports a buffer's
// end, those of the reported voice included). So a thread inside a voice
// call may be waiting for whatever the engine thread is doing, and the
// engine thread must never wait for it: its buffer-end report takes the
// slot lock for a few memory writes, counts the end and wakes the worker,
// and calls nothing else, of the host's or the platform's.
//
// The locks, in the order they are taken:
//
//   1. The host lock (HostLockGuard). Host threads and the worker,
//      re-entrant. Held by every entry that reaches the engine's records,
//      across the platform calls it makes: entries apply their platform
//      calls one at a time, and a voice is only destroyed while it is held,
//      so no other thread can be calling that voice. It also guards the
//      shared DSP settings block. Never taken on the engine thread, never by
//      the timer tick.
//   2. The slot lock (SlotLockGuard). Every thread, re-entrant; the lock the
//      host knows of. It guards every field of the slots, the listener and
//      the engine state that an entry writes and the counted ends. It is
//      held only around plain memory reads and
//      writes: never across a platform call, a host timer call or the host's
//      end-of-sample callback.
//   3. The worker's own lock (engine/worker.cpp), around its few fields.
//
// The host's own code runs with no lock of the engine's held. The host's
// end-of-sample callback and value are copied under the slot lock and the
// callback is called after it is let go; a host library takes its own API
// lock there, and a host thread inside that lock may be waiting for either
// of ours. The slot may change meanwhile (the game may end, rebind or
// release it from another thread): a report that an end or a rebind took
// out first is not made, and the entries the callback calls find the slot
// as it is by then. The host's timer functions likewise are called with
// the host lock at most (the host's timer stop waits for a tick in
// progress, and the tick takes the slot lock).
//
// What follows from it:
//   - The engine thread waits for nothing but the slot lock and the
//     worker's lock, which other threads hold only for a few memory writes.
//   - No voice is created or destroyed, no send or effect chain changed and
//     no host function called on the engine thread: XAudio2 refuses those
//     inside its callbacks. No entry runs there: the game's end-of-sample
//     callback is called from the worker.
//   - A voice is taken out of its slot under the slot lock. The engine
//     thread reaches voices only through slots, under that lock; a thread
//     that takes a voice out therefore knows the engine thread is not
//     calling it, and, holding the host lock, that no other entry is. The
//     platform itself waits for a buffer-end report on the voice in
//     progress before it lets DestroyVoice return.
//   - Teardown withdraws the table before it stops the worker, and stops it
//     with neither lock held (engine/worker.h).
//   - Before the first start-up and after the last shut-down the locks
//     still exist (they live as long as the process), so every entry is safe
//     then; with no slot table every slot entry finds nothing.
#pragma once

// Clang's thread-safety analysis (-Wthread-safety, which scripts/lint.sh
// runs) checks what is declared with these: the fields that one of the two
// locks guards alone, the functions that need it held or not held, and the
// guards that take it. Other compilers see nothing. The analysis knows
// neither re-entry nor threads: it takes a guard to hold its lock from its
// construction to the end of its scope.
#if defined(__clang__)
#define BREVLIN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define BREVLIN_THREAD_ANNOTATION(x)
#endif
#define BREVLIN_CAPABILITY(name) BREVLIN_THREAD_ANNOTATION(capability(name))
#define BREVLIN_SCOPED_CAPABILITY BREVLIN_THREAD_ANNOTATION(scoped_lockable)
#define BREVLIN_GUARDED_BY(lock) BREVLIN_THREAD_ANNOTATION(guarded_by(lock))
#define BREVLIN_REQUIRES(lock) BREVLIN_THREAD_ANNOTATION(requires_capability(lock))
#define BREVLIN_EXCLUDES(...) BREVLIN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define BREVLIN_ACQUIRE(lock) BREVLIN_THREAD_ANNOTATION(acquire_capability(lock))
#define BREVLIN_RELEASE() BREVLIN_THREAD_ANNOTATION(release_capability())
#define BREVLIN_NO_THREAD_ANALYSIS BREVLIN_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace engine {

// The two locks as the analysis names them; the locks themselves are in
// locks.cpp, behind the guards.
class BREVLIN_CAPABILITY("mutex") LockName {};
inline LockName theHostLock;
inline LockName theSlotLock;

class BREVLIN_SCOPED_CAPABILITY SlotLockGuard {
 public:
  SlotLockGuard() BREVLIN_ACQUIRE(theSlotLock);
  ~SlotLockGuard() BREVLIN_RELEASE();
  SlotLockGuard(const SlotLockGuard&) = delete;
  SlotLockGuard& operator=(const SlotLockGuard&) = delete;
};

// Takes the host lock (host threads and the worker), re-entrant.
class BREVLIN_SCOPED_CAPABILITY HostLockGuard {
 public:
  HostLockGuard() BREVLIN_ACQUIRE(theHostLock);
  ~HostLockGuard() BREVLIN_RELEASE();
  HostLockGuard(const HostLockGuard&) = delete;
  HostLockGuard& operator=(const HostLockGuard&) = delete;
};

// Whether the calling thread holds the slot lock: it then writes no log line
// (engine/diagnostics.h keeps it for the next entry), for the engine thread
// may be waiting for that lock.
bool SlotLockHeldHere();
// Whether the calling thread holds the host lock.
bool HostLockHeld();

}  // namespace engine
