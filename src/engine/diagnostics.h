// The engine's side of the diagnostic log (os/log.h). A thread that holds
// the slot lock (the platform's engine thread, whenever it reports) writes
// nothing: what it has to say is kept, and the next entry or the engine's
// worker writes it.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/types.h"
#include "engine/locks.h"
#include "os/abi.h"
#include "os/log.h"

namespace engine {

// Writes the line, or keeps it when called with the slot lock held (a file
// may be slow to write, and the engine thread waits for that lock).
void Report(os::LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Always kept for a host thread: for the platform's own callbacks, which
// run on its engine thread.
void ReportFromEngineThread(os::LogLevel level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// "<operation> failed: 0x<result>" at error level; with a slot number, the
// slot's own object.
void ReportFailure(const char* operation, audio::HRESULT result, int slot = -1);

// Writes what was kept; nothing with the slot lock held.
void WriteKeptReports();
// Cheap enough for every entry: a relaxed load when nothing is kept.
inline void WriteKeptReportsIfAny();

// The first handle each entry refuses in an activation is reported, later
// ones are not: a game that calls with a stale handle every frame would
// drown the log. Each activation starts afresh.
void ReportRefusedHandle(const char* entry, HostWord handle, const char* reason);
void ForgetRefusedHandles();

namespace detail {
// How many lines are kept; read here without the lock that guards them.
extern std::atomic<int> keptCount;
}  // namespace detail

inline void WriteKeptReportsIfAny() {
  if (detail::keptCount.load(std::memory_order_relaxed) != 0) WriteKeptReports();
}

}  // namespace engine
