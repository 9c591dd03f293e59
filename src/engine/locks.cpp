#include "engine/locks.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "engine/diagnostics.h"
#include "engine/playback.h"
#include "engine/records.h"
#include "engine/reverb_activity.h"
#include "engine/spatial.h"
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

// A list that grows with malloc and says when it cannot, instead of
// throwing: std::vector's length and allocation errors alone would bring the
// standard library's exception classes into the DLL (a third of its size).
class DeferredList {
 public:
  explicit DeferredList(std::size_t capacity) { Grow(capacity); }
  ~DeferredList() { std::free(items_); }
  DeferredList(const DeferredList&) = delete;
  DeferredList& operator=(const DeferredList&) = delete;

  bool Append(const Deferred& work) {
    if (size_ == capacity_ && !Grow(capacity_ > 0 ? capacity_ * 2 : 16)) return false;
    items_[size_++] = work;
    return true;
  }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  void swap(DeferredList& other) {
    std::swap(items_, other.items_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }
  const Deferred* begin() const { return items_; }
  const Deferred* end() const { return items_ + size_; }

 private:
  bool Grow(std::size_t capacity) {
    void* grown = std::realloc(items_, capacity * sizeof(Deferred));
    if (grown == nullptr) return false;
    items_ = static_cast<Deferred*>(grown);
    capacity_ = capacity;
    return true;
  }

  Deferred* items_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// What is recorded, guarded by the slot lock, and what a host thread is
// carrying out, guarded by the host lock. Room for a busy scene is reserved
// up front, so that neither recording nor carrying out allocates.
struct DeferredLists {
  DeferredList pending{256};
  DeferredList running{256};
};

// Given back when the library is unloaded, like the locks.
DeferredLists deferredLists;

DeferredLists& Lists() { return deferredLists; }
std::atomic<bool> havePending{false};

void Record(const Deferred& work) {
  SlotLockGuard lock;
  // Out of memory on the engine thread: the stopped voice or the timer is
  // left as it is rather than anything waited for.
  if (!Lists().pending.Append(work)) {
    ReportFromEngineThread(
        os::LogLevel::kError,
        "out of memory: what the audio thread left for a host thread is dropped");
    return;
  }
  havePending.store(true, std::memory_order_release);
}

}  // namespace

void StopHostTimer(HostTimer timer) {
  const HostEntryPoints& host = hostEntryPoints;
  if (host.AIL_stop_timer != nullptr) host.AIL_stop_timer(timer);
  if (host.AIL_release_timer_handle != nullptr) host.AIL_release_timer_handle(timer);
}

SlotLockGuard::SlotLockGuard() {
  os::EnterLock(&SlotLock());
  slotLockDepth.set(slotLockDepth.get() + 1);
}
SlotLockGuard::~SlotLockGuard() {
  slotLockDepth.set(slotLockDepth.get() - 1);
  os::LeaveLock(&SlotLock());
}

bool SlotLockHeldHere() { return slotLockDepth.get() != 0; }

HostLockGuard::HostLockGuard() : locked(onEngineThread.get() == 0) {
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

HostLockGuard::~HostLockGuard() {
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

void RunDeferredWork() {
  // Taken out in one go and carried out in the order recorded: a timer
  // stopped from the engine thread is gone before one started after it.
  DeferredLists& lists = Lists();
  DeferredList& work = lists.running;
  // Teardown asks again while an entry's own run may be under way below it.
  if (!work.empty()) return;
  {
    SlotLockGuard lock;
    havePending.store(false, std::memory_order_relaxed);
    work.swap(lists.pending);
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
