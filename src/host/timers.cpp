#include "host/timers.h"

namespace host {

TimerService::~TimerService() {
  std::unique_lock lock(mutex_);
  quit_ = true;
  wake_.notify_all();
  lock.unlock();
  // At library unload the loader lock is held and the thread cannot finish,
  // so it is let go; the service stops it whenever the last timer stops.
  if (thread_.joinable()) thread_.detach();
}

TimerService::Timer* TimerService::Find(provider::HostTimer timer) {
  if (timer <= 0 || static_cast<std::size_t>(timer) > timers_.size()) return nullptr;
  Timer& t = timers_[static_cast<std::size_t>(timer) - 1];
  return t.inUse ? &t : nullptr;
}

bool TimerService::AnyStarted() const {
  for (const Timer& t : timers_) {
    if (t.inUse && t.started) return true;
  }
  return false;
}

provider::HostTimer TimerService::Register(provider::TimerCallback callback) {
  if (callback == nullptr) return 0;
  std::lock_guard lock(mutex_);
  std::size_t index = 0;
  while (index < timers_.size() && timers_[index].inUse) ++index;
  if (index == timers_.size()) timers_.emplace_back();
  timers_[index] = Timer{};
  timers_[index].inUse = true;
  timers_[index].callback = callback;
  return static_cast<provider::HostTimer>(index + 1);
}

void TimerService::SetUser(provider::HostTimer timer, HostWord user) {
  std::lock_guard lock(mutex_);
  if (Timer* t = Find(timer)) t->user = user;
}

void TimerService::SetFrequency(provider::HostTimer timer, std::uint32_t hertz) {
  std::lock_guard lock(mutex_);
  if (Timer* t = Find(timer)) t->hertz = hertz;
  wake_.notify_all();
}

void TimerService::Start(provider::HostTimer timer) {
  std::unique_lock lock(mutex_);
  Timer* t = Find(timer);
  if (t == nullptr || t->started) return;
  t->started = true;
  t->due = Clock::now() + std::chrono::microseconds(1000000 / (t->hertz > 0 ? t->hertz : 1));
  if (!manual_) EnsureThread(lock);
  wake_.notify_all();
}

void TimerService::Stop(provider::HostTimer timer) {
  std::unique_lock lock(mutex_);
  if (Timer* t = Find(timer)) t->started = false;
  StopThreadIfIdle(lock);
}

void TimerService::Release(provider::HostTimer timer) {
  std::unique_lock lock(mutex_);
  if (Timer* t = Find(timer)) *t = Timer{};
  StopThreadIfIdle(lock);
}

std::int32_t TimerService::Count() {
  std::lock_guard lock(mutex_);
  std::int32_t count = 0;
  for (const Timer& t : timers_) count += t.inUse ? 1 : 0;
  return count;
}

void TimerService::Reset() {
  std::unique_lock lock(mutex_);
  manual_ = false;
  timers_.clear();
  StopThreadIfIdle(lock);
}

void TimerService::Tick() {
  std::lock_guard api(apiLock_);
  std::vector<std::pair<provider::TimerCallback, HostWord>> due;
  {
    std::lock_guard lock(mutex_);
    for (const Timer& t : timers_) {
      if (t.inUse && t.started) due.emplace_back(t.callback, t.user);
    }
  }
  for (auto& [callback, user] : due) callback(user);
}

void TimerService::SetManual(bool manual) {
  std::unique_lock lock(mutex_);
  manual_ = manual;
  if (!manual) {
    if (AnyStarted()) EnsureThread(lock);
    return;
  }
  if (thread_.joinable()) QuitThread(lock);
}

void TimerService::EnsureThread(std::unique_lock<std::mutex>& lock) {
  if (thread_.joinable() && !quit_) return;
  if (thread_.joinable()) {
    // The previous thread was told to quit; let it finish first.
    JoinThread(lock);
  }
  quit_ = false;
  thread_ = std::thread([this] { Run(); });
}

void TimerService::StopThreadIfIdle(std::unique_lock<std::mutex>& lock) {
  if (!AnyStarted() && thread_.joinable()) QuitThread(lock);
}

void TimerService::QuitThread(std::unique_lock<std::mutex>& lock) {
  quit_ = true;
  wake_.notify_all();
  // A callback that stops its own timer runs on the thread itself; that
  // thread ends on its own and is joined by the next start.
  if (thread_.get_id() == std::this_thread::get_id()) return;
  JoinThread(lock);
}

void TimerService::JoinThread(std::unique_lock<std::mutex>& lock) {
  // Without the lock: the thread's last pass may still be waiting for it.
  std::thread old = std::move(thread_);
  lock.unlock();
  old.join();
  lock.lock();
}

bool TimerService::EnterApiLockForTick(std::unique_lock<std::mutex>& lock, std::size_t index,
                                       provider::TimerCallback callback) {
  for (;;) {
    if (apiLock_.try_lock()) {
      // Stopped while this thread waited: no tick after a stop has returned.
      const bool due = index < timers_.size() && timers_[index].inUse && timers_[index].started &&
                       timers_[index].callback == callback;
      if (due && !quit_) return true;
      apiLock_.unlock();
      return false;
    }
    if (quit_) return false;
    wake_.wait_for(lock, std::chrono::microseconds(200));
  }
}

void TimerService::Run() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = now + std::chrono::milliseconds(100);
    for (std::size_t i = 0; i < timers_.size() && !quit_; ++i) {
      Timer& t = timers_[i];
      if (!t.inUse || !t.started || t.hertz == 0) continue;
      if (t.due <= now) {
        t.due += std::chrono::microseconds(1000000 / t.hertz);
        if (t.due < now) t.due = now;
        const provider::TimerCallback callback = t.callback;
        const HostWord user = t.user;
        if (!EnterApiLockForTick(lock, i, callback)) continue;
        lock.unlock();
        callback(user);
        apiLock_.unlock();
        lock.lock();
        // The table may have changed during the call; look at it afresh.
        if (i < timers_.size() && timers_[i].inUse && timers_[i].started && timers_[i].due < next) {
          next = timers_[i].due;
        }
        continue;
      }
      if (t.due < next) next = t.due;
    }
    if (!quit_) wake_.wait_until(lock, next);
  }
}

}  // namespace host
