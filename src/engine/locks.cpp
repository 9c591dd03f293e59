#include "engine/locks.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/diagnostics.h"
#include "engine/playback.h"
#include "engine/records.h"
#include "engine/reverb_activity.h"
#include "engine/spatial.h"
#include "engine/worker.h"
#include "os/os.h"

namespace engine {

namespace {

// Both locks live as long as the library: made when it is loaded, before
// anything can call in, and deleted when it is unloaded. Made then, they
// need no guarded initialisation, whose lock and condition the C++ runtime
// would keep at every load for good.
struct ProcessLock {
  os::LockStorage storage;
  ProcessLock() { os::InitializeLock(&storage); }
  ~ProcessLock() { os::DeleteLock(&storage); }
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;
};

ProcessLock slotLock;
ProcessLock hostLock;

os::LockStorage& SlotLock() { return slotLock.storage; }
os::LockStorage& HostLock() { return hostLock.storage; }

// Whether the thread is inside a buffer-end report, and how many host lock
// guards and slot lock guards it holds.
os::ThreadWord<0> onEngineThread;
os::ThreadWord<1> hostLockDepth;
os::ThreadWord<2> slotLockDepth;

struct Deferred {
  enum Kind { kDestroyVoice, kStopTimer, kStartTimer, kReverbRequests } kind;
  audio::Voice* voice;
  HostTimer timer;
  HostWord object;
};

// A list of fixed room, in static storage: recording never allocates, so
// nothing is dropped for want of memory, and nothing is left behind from one
// load of the library to the next. The engine thread records only what an
// entry made inside the platform's callback would leave (entries run on
// host threads and the engine's worker), so the room is never used up.
class DeferredList {
 public:
  static constexpr std::size_t kCapacity = std::size_t{4} * kSlotCount;

  bool Append(const Deferred& work) {
    if (size_ == kCapacity) return false;
    items_[size_++] = work;
    return true;
  }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  // Takes over everything `other` holds, which is then empty.
  void TakeFrom(DeferredList& other) {
    for (std::size_t i = 0; i < other.size_; ++i) items_[i] = other.items_[i];
    size_ = other.size_;
    other.size_ = 0;
  }
  const Deferred* begin() const { return items_; }
  const Deferred* end() const { return items_ + size_; }

 private:
  Deferred items_[kCapacity] = {};
  std::size_t size_ = 0;
};

// What is recorded, guarded by the slot lock, and what a host thread is
// carrying out, guarded by the host lock.
struct DeferredLists {
  DeferredList pending;
  DeferredList running;
};

// In static storage, given back with the library.
DeferredLists lists;
std::atomic<bool> havePending{false};

void Record(const Deferred& work) {
  {
    SlotLockGuard lock;
    // Full, which nothing the engine does can make it: the stopped voice or
    // the timer is left as it is rather than anything waited for.
    if (!lists.pending.Append(work)) {
      ReportFromEngineThread(os::LogLevel::kError,
                             "no room: what the engine thread left for a host thread is dropped");
      return;
    }
    havePending.store(true, std::memory_order_release);
  }
  // Carried out by the worker within its wake-up, or by an entry before.
  WakeEngineWorker();
}

}  // namespace

void StopHostTimer(HostTimer timer) {
  const HostEntryPoints& host = hostEntryPoints;
  if (host.AIL_stop_timer != nullptr) host.AIL_stop_timer(timer);
  if (host.AIL_release_timer_handle != nullptr) host.AIL_release_timer_handle(timer);
}

// The guards are where the analysis starts from: what they do it takes on trust.
SlotLockGuard::SlotLockGuard() BREVLIN_NO_THREAD_ANALYSIS {
  os::EnterLock(&SlotLock());
  slotLockDepth.set(slotLockDepth.get() + 1);
}
SlotLockGuard::~SlotLockGuard() BREVLIN_NO_THREAD_ANALYSIS {
  slotLockDepth.set(slotLockDepth.get() - 1);
  os::LeaveLock(&SlotLock());
}

bool SlotLockHeldHere() { return slotLockDepth.get() != 0; }

HostLockGuard::HostLockGuard() BREVLIN_NO_THREAD_ANALYSIS : locked(onEngineThread.get() == 0) {
  // Held by this thread already (an entry calling the engine's own updates):
  // there is nothing to take again.
  if (!locked) return;
  const std::uintptr_t depth = hostLockDepth.get();
  hostLockDepth.set(depth + 1);
  if (depth != 0) return;
  os::EnterLock(&HostLock());
  if (havePending.load(std::memory_order_acquire)) RunDeferredWork();
  WriteKeptReportsIfAny();
}

HostLockGuard::~HostLockGuard() BREVLIN_NO_THREAD_ANALYSIS {
  if (!locked) return;
  const std::uintptr_t depth = hostLockDepth.get() - 1;
  hostLockDepth.set(depth);
  if (depth != 0) return;
  os::LeaveLock(&HostLock());
}

EngineCallbackScope::EngineCallbackScope() : outer(onEngineThread.get() != 0) {
  onEngineThread.set(1);
}
EngineCallbackScope::~EngineCallbackScope() { onEngineThread.set(outer ? 1 : 0); }

bool OnEngineThread() { return onEngineThread.get() != 0; }

bool HostLockHeld() { return hostLockDepth.get() != 0; }

void DestroyVoiceLater(audio::Voice* voice) {
  if (voice == nullptr) return;
  if (!OnEngineThread()) {
    HostLockGuard guard;
    DestroySourceVoice(voice);
    return;
  }
  Record({Deferred::kDestroyVoice, voice, 0, 0});
}

void StopTimerLater(HostTimer timer) {
  if (timer != 0) Record({Deferred::kStopTimer, nullptr, timer, 0});
}

void StartTimerLater(HostWord object) { Record({Deferred::kStartTimer, nullptr, 0, object}); }

void ServeReverbRequestsLater() { Record({Deferred::kReverbRequests, nullptr, 0, 0}); }

bool DeferredWorkPending() { return havePending.load(std::memory_order_acquire); }

void RunDeferredWork() {
  // Taken out in one go and carried out in the order recorded: a timer
  // stopped from the engine thread is gone before one started after it.
  DeferredList& work = lists.running;
  // Teardown asks again while an entry's own run may be under way below it.
  if (!work.empty()) return;
  {
    SlotLockGuard lock;
    havePending.store(false, std::memory_order_relaxed);
    work.TakeFrom(lists.pending);
  }
  for (const Deferred& item : work) {
    switch (item.kind) {
      case Deferred::kDestroyVoice:
        DestroySourceVoice(item.voice);
        break;
      case Deferred::kStopTimer:
        StopHostTimer(item.timer);
        break;
      case Deferred::kStartTimer:
        StartWantedAutoUpdate(item.object);
        break;
      case Deferred::kReverbRequests:
        ServeReverbRequests();
        break;
    }
  }
  work.clear();
}

}  // namespace engine
