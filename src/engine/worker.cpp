#include "engine/worker.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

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
  Worker() = default;
  // At unload (or exit) a worker that teardown left to end by itself and
  // that no later activation joined is let go, never waited for: the loader
  // lock may be held, and it touches nothing of the engine's any more.
  ~Worker() {
    if (thread.joinable()) thread.detach();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  std::thread thread;
  std::atomic<bool> finished{false};
  // Written under `lock`; read under the slot lock too.
  std::atomic<bool> quit{false};
  // Under `lock`.
  bool woken = false;
  bool busy = false;  // serving what it was woken for
  // Under the slot lock: inside the host's callback, which teardown does
  // not wait for.
  bool inHostCall = false;
};

std::mutex lock;  // the workers' own: never held across anything but its fields
std::condition_variable wake;
std::condition_variable idle;
Worker* current = nullptr;  // under `lock`
Worker workers[kRetiredWorkers + 1];
thread_local Worker* self = nullptr;

// Hands the slot's counted ends to the host one at a time; the slot may be
// ended, rebound or released by each call. False once the table is gone.
bool DeliverReports(Worker& worker) {
  for (int i = 0; i < kSlotCount; ++i) {
    for (;;) {
      EndOfSampleCallback callback = nullptr;
      HostWord value = 0;
      {
        SlotLockGuard slotLock;
        SampleSlot* const table = engineState.slots;
        if (table == nullptr || worker.quit) return false;
        SampleSlot& slot = table[i];
        if (slot.endReports == 0) break;
        --slot.endReports;
        callback = slot.endOfSampleCallback;
        value = slot.endOfSampleValue;
        if (callback == nullptr) continue;
        worker.inHostCall = true;
      }
      callback(value);
      SlotLockGuard slotLock;
      worker.inHostCall = false;
    }
  }
  return true;
}

void Run(Worker* worker) {
  self = worker;
  // Entries the game calls from its callbacks run here; COM as on the
  // host's threads.
  const bool com = os::CoInitializeMultithreaded();
  std::unique_lock guard(lock);
  for (;;) {
    wake.wait(guard, [&] { return worker->woken || worker->quit; });
    if (worker->quit) break;
    worker->woken = false;
    worker->busy = true;
    guard.unlock();
    // As a host thread: the host lock's first taker carries out the
    // deferred work, then the reports go out with no lock held.
    if (DeferredWorkPending()) {
      HostLockGuard hostLock;
    }
    DeliverReports(*worker);
    WriteKeptReportsIfAny();
    guard.lock();
    worker->busy = false;
    idle.notify_all();
  }
  worker->busy = false;
  idle.notify_all();
  guard.unlock();
  if (com) os::CoUninitialize();
  worker->finished.store(true, std::memory_order_release);
}

// Joins the retired workers that have ended. Under `lock`.
void JoinFinished() {
  for (Worker& worker : workers) {
    if (&worker == current || !worker.thread.joinable()) continue;
    if (!worker.finished.load(std::memory_order_acquire)) continue;
    worker.thread.join();
  }
}

Worker* FreeWorker() {
  for (Worker& worker : workers) {
    if (&worker != current && !worker.thread.joinable()) return &worker;
  }
  return nullptr;
}

}  // namespace

void StartEngineWorker() {
  std::unique_lock guard(lock);
  if (current != nullptr) return;
  JoinFinished();
  Worker* worker = FreeWorker();
  while (worker == nullptr) {
    // Every place taken by a worker still inside the host's callback: wait
    // for the first of them, without the workers' lock, which they need.
    Worker& oldest = workers[0];
    std::thread ending = std::move(oldest.thread);
    guard.unlock();
    ending.join();
    guard.lock();
    worker = FreeWorker();
  }
  worker->finished.store(false, std::memory_order_relaxed);
  worker->quit = false;
  worker->woken = false;
  worker->busy = false;
  worker->inHostCall = false;
  worker->thread = std::thread(Run, worker);
  current = worker;
}

void StopEngineWorker() {
  Worker* worker = nullptr;
  {
    std::lock_guard guard(lock);
    worker = current;
    current = nullptr;
    if (worker == nullptr) return;
    worker->quit = true;
    wake.notify_all();
  }
  bool waitFor = false;
  {
    SlotLockGuard slotLock;
    // Nor when the caller holds the host lock (a teardown inside another
    // entry): the worker may be waiting for it.
    waitFor = !worker->inHostCall && worker != self && !HostLockHeld();
  }
  if (waitFor) {
    worker->thread.join();
    return;
  }
  // Left to end by itself; it touches nothing of the engine's once the
  // call returns (it finds quit set under the slot lock).
  std::lock_guard guard(lock);
  JoinFinished();
}

void WakeEngineWorker() {
  std::lock_guard guard(lock);
  if (current == nullptr) return;
  current->woken = true;
  wake.notify_one();
}

bool OnEngineWorker() { return self != nullptr; }

void WaitForEngineWorker() {
  // The worker may need the host lock for what it does.
  if (self != nullptr || HostLockHeld()) return;
  std::unique_lock guard(lock);
  // A worker that teardown left inside the host's callback counts too.
  idle.wait(guard, [] {
    for (const Worker& worker : workers) {
      if (worker.busy || (&worker == current && worker.woken)) return false;
    }
    return true;
  });
}

}  // namespace engine
