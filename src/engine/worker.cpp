#include "engine/worker.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/diagnostics.h"
#include "engine/locks.h"
#include "engine/records.h"
#include "os/os.h"

namespace engine {

namespace {

// A worker that teardown left running inside the host's callback, until it
// is joined. A few are enough: each ends as soon as the host lets its call
// return, and only a teardown that meets a report in flight leaves one.
constexpr std::size_t kRetiredWorkers = 4;

struct Worker {
  Worker() { os::InitializeSignal(&wake); }
  // At unload (or exit) a worker that teardown left to end by itself and
  // that no later activation joined is let go, never waited for: the loader
  // lock may be held, and it touches nothing of the engine's any more.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  os::Thread* thread = nullptr;  // under the workers' lock
  os::SignalStorage wake;
  std::atomic<bool> finished{false};
  // Written under the workers' lock; read under the slot lock too.
  std::atomic<bool> quit{false};
  // Under the workers' lock.
  bool woken = false;
  bool busy = false;  // serving what it was woken for
  // Under the slot lock: inside the host's callback, which teardown does
  // not wait for.
  bool inHostCall = false;
};

// The workers' own lock, never held across anything but their fields; it
// lives as long as the process, like the engine's other locks.
struct WorkersLock {
  os::LockStorage storage;
  os::SignalStorage idle;  // raised whenever a worker is done serving
  WorkersLock() {
    os::InitializeLock(&storage);
    os::InitializeSignal(&idle);
  }
  ~WorkersLock() {
    // A worker still running at unload keeps what it may touch.
    if (lettingGo.load() != 0) return;
    os::DeleteSignal(&idle);
    os::DeleteLock(&storage);
  }
  std::atomic<int> lettingGo{0};
  WorkersLock(const WorkersLock&) = delete;
  WorkersLock& operator=(const WorkersLock&) = delete;
};
// Made at load, before any entry can be called, and given back at unload,
// like the engine's other locks.
WorkersLock shared;
WorkersLock& Shared() { return shared; }

Worker::~Worker() {
  if (thread != nullptr) {
    shared.lettingGo.fetch_add(1);
    os::LetThreadGo(thread);
    return;  // its signal stays for it
  }
  os::DeleteSignal(&wake);
}

class Guard {
 public:
  Guard() { os::EnterLock(&Shared().storage); }
  ~Guard() { os::LeaveLock(&Shared().storage); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
};

Worker* current = nullptr;  // under the workers' lock
Worker workers[kRetiredWorkers + 1];
// The worker the calling thread is, if any: its place in `workers`, plus 1.
os::ThreadWord<3> selfWord;
Worker* Self() {
  const std::uintptr_t place = selfWord.get();
  return place != 0 ? &workers[place - 1] : nullptr;
}

// Hands the slot's counted ends to the host one at a time; the slot may be
// ended, rebound or released by each call.
void DeliverReports(Worker& worker) {
  for (int i = 0; i < kSlotCount; ++i) {
    for (;;) {
      EndOfSampleCallback callback = nullptr;
      HostWord value = 0;
      {
        SlotLockGuard slotLock;
        SampleSlot* const table = engineState.slots;
        if (table == nullptr || worker.quit) return;
        SampleSlot& slot = table[i];
        if (slot.endReports == 0) break;
        --slot.endReports;
        callback = slot.endOfSampleCallback;
        value = slot.endOfSampleValue;
        if (callback == nullptr) continue;
        worker.inHostCall = true;
      }
      Host().callEndOfSample(callback, value);
      SlotLockGuard slotLock;
      worker.inHostCall = false;
    }
  }
}

void Run(void* argument) {
  Worker* worker = static_cast<Worker*>(argument);
  selfWord.set(static_cast<std::uintptr_t>(worker - workers) + 1);
  // No COM of its own: the entries the game calls from its callbacks call
  // objects that exist (an activation from there finds no COM and is
  // refused, as it was on the engine thread).
  for (;;) {
    os::WaitSignal(&worker->wake, os::kWaitForever);
    {
      Guard guard;
      if (worker->quit) break;
      worker->woken = false;
      worker->busy = true;
    }
    // The reports go out with no lock held.
    DeliverReports(*worker);
    WriteKeptReportsIfAny();
    {
      Guard guard;
      worker->busy = false;
    }
    os::RaiseSignal(&Shared().idle);
  }
  os::RaiseSignal(&Shared().idle);
  worker->finished.store(true, std::memory_order_release);
}

// Joins the retired workers that have ended. Under the workers' lock.
void JoinFinished() {
  for (Worker& worker : workers) {
    if (&worker == current || worker.thread == nullptr) continue;
    if (!worker.finished.load(std::memory_order_acquire)) continue;
    os::JoinThread(worker.thread);
    worker.thread = nullptr;
  }
}

Worker* FreeWorker() {
  for (Worker& worker : workers) {
    if (&worker != current && worker.thread == nullptr) return &worker;
  }
  return nullptr;
}

}  // namespace

bool StartEngineWorker() {
  Guard guard;
  if (current != nullptr) return true;
  JoinFinished();
  Worker* const worker = FreeWorker();
  // Every place taken by a worker still inside the host's callback: no
  // waiting for one of them, for the activation calling here holds the
  // host lock, which such a worker may be waiting for.
  if (worker == nullptr) return false;
  worker->finished.store(false, std::memory_order_relaxed);
  worker->quit = false;
  worker->woken = false;
  worker->busy = false;
  worker->inHostCall = false;
  worker->thread = os::StartThread(&Run, worker);
  if (worker->thread == nullptr) return false;
  current = worker;
  return true;
}

void StopEngineWorker() {
  Worker* worker = nullptr;
  {
    Guard guard;
    worker = current;
    current = nullptr;
    if (worker == nullptr) return;
    worker->quit = true;
  }
  os::RaiseSignal(&worker->wake);
  bool waitFor = false;
  {
    SlotLockGuard slotLock;
    // Nor when the caller holds the host lock (a teardown inside another
    // entry): the worker may be waiting for it.
    waitFor = !worker->inHostCall && worker != Self() && !HostLockHeld();
  }
  os::Thread* thread = nullptr;
  {
    Guard guard;
    if (waitFor) {
      thread = worker->thread;
      worker->thread = nullptr;
    } else {
      // Left to end by itself; it touches nothing of the engine's once the
      // call returns (it finds quit set under the slot lock).
      JoinFinished();
    }
  }
  if (thread != nullptr) os::JoinThread(thread);
}

void WakeEngineWorker() {
  Worker* worker = nullptr;
  {
    Guard guard;
    worker = current;
    if (worker == nullptr) return;
    worker->woken = true;
  }
  os::RaiseSignal(&worker->wake);
}

bool OnEngineWorker() { return Self() != nullptr; }

namespace detail {

bool WorkersIdle() {
  // The worker may need the host lock for what it does.
  if (Self() != nullptr || HostLockHeld()) return true;
  Guard guard;
  // A worker that teardown left inside the host's callback counts too.
  for (const Worker& worker : workers) {
    if (worker.busy || (&worker == current && worker.woken)) return false;
  }
  return true;
}

void WaitForWorkerPass() { os::WaitSignal(&Shared().idle, 5); }

}  // namespace detail

}  // namespace engine
