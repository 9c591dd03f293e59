// The engine's locks and the threads that take them.
//
// Three kinds of thread call in. Host threads (the game's own) call any
// entry. The host's timer thread calls the automatic position update. The
// audio platform's engine thread calls XAudio2Callback when a buffer ends;
// the host's end-of-sample callback runs there with the slot lock held, and
// from it the game calls any entry again ("engine-thread entries").
//
// The platform waits for its engine thread inside almost every voice call
// (it holds its own locks while it mixes and while it reports a buffer's
// end). So a thread inside a voice call may be waiting for whatever the
// engine thread is doing, and the engine thread must never wait for it.
//
// The locks, in the order they are taken:
//
//   1. The host lock (HostLockGuard). Host threads only, re-entrant. Held by
//      every host-thread entry that reaches the engine's records, across the
//      platform calls it makes: host threads apply their platform calls one
//      entry at a time, and a voice is only destroyed while it is held, so
//      no other host thread can be calling that voice. It also guards the
//      shared DSP settings block. Never taken on the engine thread, never by
//      the timer tick.
//   2. The slot lock (SlotLockGuard). Every thread, re-entrant; the lock the
//      host knows of. It guards every field of the slots, the listener and
//      the engine state that an entry writes, and the deferred work below.
//      A host thread holds it only around plain memory reads and writes:
//      never across a platform call or a host timer call. The engine thread
//      holds it from the start of XAudio2Callback's buffer-end report to its
//      end, the host's callback and every engine-thread entry included.
//
// What follows from it:
//   - The engine thread waits for nothing but the slot lock, which a host
//     thread or the timer tick hold only for a few memory writes. It never
//     takes the host lock, so a host thread waiting in the platform cannot
//     hold it up.
//   - The timer tick takes the slot lock alone. The host's timer stop waits
//     for a tick in progress, so no host timer function is called with the
//     slot lock held; on a host thread they are called with the host lock.
//   - No voice is destroyed on the engine thread (XAudio2 forbids destroying
//     a voice from its own callback, and Wine's waits for ever), and no host
//     timer function is called there. Such work is recorded (DeferredWork)
//     and carried out by the next host-thread entry, or by teardown.
//   - A voice is taken out of its slot under the slot lock. The engine
//     thread reaches voices only through slots, under that lock; a host
//     thread that takes a voice out therefore knows the engine thread is
//     not calling it, and, holding the host lock, that no host thread is.
//     The platform itself waits for a buffer-end report on the voice in
//     progress before it lets DestroyVoice return.
//   - Before the first start-up and after the last shut-down the locks
//     still exist (they live as long as the process), so every entry is safe
//     then; with no slot table every slot entry finds nothing.
#pragma once

#include "audio/platform.h"
#include "engine/host_entry_points.h"

namespace engine {

class SlotLockGuard {
 public:
  SlotLockGuard();
  ~SlotLockGuard();
  SlotLockGuard(const SlotLockGuard&) = delete;
  SlotLockGuard& operator=(const SlotLockGuard&) = delete;
};

// On a host thread: takes the host lock and, as the outermost guard of its
// thread, first carries out the work the engine thread deferred. On the
// engine thread it does nothing.
class HostLockGuard {
 public:
  HostLockGuard();
  ~HostLockGuard();
  HostLockGuard(const HostLockGuard&) = delete;
  HostLockGuard& operator=(const HostLockGuard&) = delete;

 private:
  bool locked;
};

// Marks the calling thread as the engine thread for its lifetime: it is
// inside XAudio2Callback's buffer-end report.
class EngineCallbackScope {
 public:
  EngineCallbackScope();
  ~EngineCallbackScope();
  EngineCallbackScope(const EngineCallbackScope&) = delete;
  EngineCallbackScope& operator=(const EngineCallbackScope&) = delete;

 private:
  bool outer;
};

bool OnEngineThread();
// Whether the calling thread holds the slot lock: it then writes no log line
// (engine/diagnostics.h keeps it for the next entry), for the engine thread
// may be waiting for that lock.
bool SlotLockHeldHere();

// ---- Deferred work -------------------------------------------------------
// What the engine thread may not do itself. Record with the slot lock held;
// the host thread that carries it out holds the host lock.

// Takes a voice that is already out of its slot and stopped. On a host
// thread it is destroyed at once; on the engine thread it waits for the next
// host-thread entry.
void DestroyVoiceLater(audio::Voice* voice);
// A running host timer to stop and release.
void StopTimerLater(HostTimer timer);
// Stops and releases it at once: host threads only, slot lock not held.
void StopHostTimer(HostTimer timer);
// A timer to register and start for the object's automatic update, unless
// the object no longer wants one by then.
void StartTimerLater(HostWord object);
// Regrouping or attaching reverbs that the engine thread asked for
// (engine/reverb_activity.h).
void ServeReverbRequestsLater();

// Carries out everything recorded so far. Host threads only, host lock held,
// slot lock not held.
void RunDeferredWork();

}  // namespace engine
