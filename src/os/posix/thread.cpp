// Threads and signals natively: a POSIX thread, and an auto-reset event made
// of a mutex, a condition and a flag.
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <new>

#include "os/os.h"

namespace os {

struct Thread {
  pthread_t handle;
  ThreadMain main;
  void* argument;
};

namespace {

void* Run(void* parameter) {
  Thread* thread = static_cast<Thread*>(parameter);
  thread->main(thread->argument);
  return nullptr;
}

struct Event {
  pthread_mutex_t mutex;
  pthread_cond_t raised;
  bool set;
};
static_assert(sizeof(Event) <= sizeof(SignalStorage));

Event& EventOf(SignalStorage* signal) { return *reinterpret_cast<Event*>(signal->bytes); }

}  // namespace

Thread* StartThread(ThreadMain main, void* argument) {
  Thread* thread = new (std::nothrow) Thread{{}, main, argument};
  if (thread == nullptr) return nullptr;
  if (pthread_create(&thread->handle, nullptr, &Run, thread) != 0) {
    delete thread;
    return nullptr;
  }
  return thread;
}

void JoinThread(Thread* thread) {
  if (thread == nullptr) return;
  pthread_join(thread->handle, nullptr);
  delete thread;
}

void LetThreadGo(Thread* thread) {
  if (thread == nullptr) return;
  // The record stays: the thread may not have read it yet. This happens only
  // for a thread still running when the library goes.
  pthread_detach(thread->handle);
}

void InitializeSignal(SignalStorage* signal) {
  Event& event = *new (signal->bytes) Event{};
  pthread_mutex_init(&event.mutex, nullptr);
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&event.raised, &attributes);
  pthread_condattr_destroy(&attributes);
  event.set = false;
}

void RaiseSignal(SignalStorage* signal) {
  Event& event = EventOf(signal);
  pthread_mutex_lock(&event.mutex);
  event.set = true;
  pthread_cond_signal(&event.raised);
  pthread_mutex_unlock(&event.mutex);
}

bool WaitSignal(SignalStorage* signal, std::uint32_t milliseconds) {
  Event& event = EventOf(signal);
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&event.mutex);
  while (!event.set) {
    if (milliseconds == kWaitForever) {
      pthread_cond_wait(&event.raised, &event.mutex);
    } else if (pthread_cond_timedwait(&event.raised, &event.mutex, &deadline) == ETIMEDOUT) {
      break;
    }
  }
  const bool raised = event.set;
  event.set = false;
  pthread_mutex_unlock(&event.mutex);
  return raised;
}

void DeleteSignal(SignalStorage* signal) {
  Event& event = EventOf(signal);
  pthread_cond_destroy(&event.raised);
  pthread_mutex_destroy(&event.mutex);
}

}  // namespace os
