// The engine's own worker thread: it hands every end-of-sample report to the
// host, and writes the log lines the platform's engine thread kept.
//
// The platform reports a buffer's end on its engine thread, from inside its
// mixing, with its own locks on that voice held: XAudio2 refuses voice
// creation, destruction and graph changes there, and a host thread that
// calls the same voice meanwhile waits for the report to finish. The host's
// end-of-sample callback is the game's code, which rebinds, restarts and
// stops samples and timers, and which a host library calls inside its own
// API lock. So the report only marks the slot done and counts the end
// (SampleSlot::endReports); the worker then calls the host's callback with
// no lock of the engine's held and outside the platform's callback, where
// every entry the game calls is an ordinary host-thread entry.
//
// Started by activation once the slot table is published, stopped by
// teardown. A worker that teardown finds inside the host's callback (the
// host may be waiting for its own lock there, held by the thread tearing
// down) is not waited for: it ends by itself when the call returns, and is
// joined by a later activation or teardown once it has ended.
#pragma once

#include "engine/locks.h"

namespace engine {

// Activation (host thread, host lock held): false when no thread can be
// made, or every place is taken by an earlier worker still inside the host's
// callback; the engine cannot be active without one. Never waits.
bool StartEngineWorker();
// Teardown, after the slot table is withdrawn and no voice reports any more
// (host thread, no lock of the engine's held: the worker may need them to
// finish what it is doing).
void StopEngineWorker() BREVLIN_EXCLUDES(theHostLock, theSlotLock);
// Any thread, the engine thread included: there are reports or kept log
// lines. Never waits for more than the worker's own short lock.
void WakeEngineWorker();

// Whether the calling thread is the worker (inside the host's callback,
// or about to be).
bool OnEngineWorker();

// ---- For tests --------------------------------------------------------------
// Waits until the worker has handed on every report counted so far. Returns at once on the worker
// and while the caller holds the host lock (the worker may need it). (engine/worker_testing.cpp,
// which the library itself does not link.)
void WaitForEngineWorker();

namespace detail {
// True when every worker is done with what it was woken for (and at once on
// the worker, or while the caller holds the host lock).
bool WorkersIdle();
// Waits a little for a worker to finish a pass.
void WaitForWorkerPass();
}  // namespace detail

}  // namespace engine
