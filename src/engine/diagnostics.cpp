/*
 * Log lines go straight to the log unless the calling thread holds the slot lock or reports from
 * the engine thread; those are formatted into a fixed array of kept lines. A later call without
 * the slot lock writes them out and frees their places. The array takes no lock of its own: atomic
 * states hand each line from one thread to the next. Refused handles are limited separately, by a
 * table of the entries that have already reported one.
 */
#include "engine/diagnostics.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace engine {

namespace detail {
std::atomic<int> keptCount{0};
}  // namespace detail

namespace {

using detail::keptCount;

constexpr int kKeptLines = 16;
// A line goes round in this order; whichever thread moves it to kFilling or kEmptying owns the
// text until its next store.
enum KeptState : int { kEmpty, kFilling, kFull, kEmptying };

struct KeptLine {
  std::atomic<int> state{kEmpty};
  char text[os::kLogLineSize];
};

KeptLine kept[kKeptLines];
std::atomic<std::uint32_t> keptDropped{0};

// Formatting is only work on the caller's own data; nothing is written.
__attribute__((format(printf, 2, 0))) void Keep(os::LogLevel level, const char* format,
                                                va_list arguments) {
  if (!os::LogEnabled(level)) return;
  for (KeptLine& line : kept) {
    int expected = kEmpty;
    if (!line.state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire))
      continue;
    os::FormatLogLine(line.text, sizeof line.text, level, format, arguments);
    line.state.store(kFull, std::memory_order_release);
    // Counted after the line is published, so a writer may subtract first and the count dip below
    // zero for a moment; readers only test for non-zero.
    keptCount.fetch_add(1, std::memory_order_release);
    return;
  }
  // No line was free. The drop counts in keptCount too: 16 full lines and 3 drops make 19, and
  // WriteKeptReports subtracts both parts.
  keptDropped.fetch_add(1, std::memory_order_relaxed);
  keptCount.fetch_add(1, std::memory_order_release);
}

constexpr int kRefusingEntries = 96;
std::atomic<const char*> refusingEntries[kRefusingEntries];

// True the first time an entry is seen (by the address of its name).
bool FirstRefusal(const char* entry) {
  for (std::atomic<const char*>& slot : refusingEntries) {
    const char* seen = slot.load(std::memory_order_acquire);
    if (seen == entry) return false;
    if (seen == nullptr) {
      const char* empty = nullptr;
      if (slot.compare_exchange_strong(empty, entry, std::memory_order_acq_rel)) return true;
      // The failed exchange left the winner's name in empty: the same entry has just been reported
      // by another thread, a different one means trying the next place.
      if (empty == entry) return false;
    }
  }
  // With all 96 places taken by other names, a new entry goes unreported.
  return false;
}

}  // namespace

void Report(os::LogLevel level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  if (SlotLockHeldHere()) {
    Keep(level, format, arguments);
  } else {
    // Kept lines are older, so they go out first.
    WriteKeptReportsIfAny();
    os::LogV(level, format, arguments);
  }
  va_end(arguments);
}

void ReportFromEngineThread(os::LogLevel level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Keep(level, format, arguments);
  va_end(arguments);
}

namespace {

// The results a player's report is most likely to show, by their SDK names.
const char* ResultName(std::uint32_t result) {
  struct Named {
    std::uint32_t result;
    const char* name;
  };
  static constexpr Named kNames[] = {
      {0x80004005u, "E_FAIL"},
      {0x80040154u, "REGDB_E_CLASSNOTREG"},
      {0x80070005u, "E_ACCESSDENIED"},
      {0x8007000Eu, "E_OUTOFMEMORY"},
      {0x80070057u, "E_INVALIDARG"},
      {0x800401F0u, "CO_E_NOTINITIALIZED"},
      {0x88960001u, "XAUDIO2_E_INVALID_CALL"},
      {0x88960002u, "XAUDIO2_E_XMA_DECODER_ERROR"},
      {0x88960003u, "XAUDIO2_E_XAPO_CREATION_FAILED"},
      {0x88960004u, "XAUDIO2_E_DEVICE_INVALIDATED"},
  };
  for (const Named& named : kNames) {
    if (named.result == result) return named.name;
  }
  return nullptr;
}

}  // namespace

// For example, "IXAudio2::CreateSubmixVoice" with 0x88960001 and slot 3 gives
// "IXAudio2::CreateSubmixVoice for slot 3 failed: 0x88960001 (XAUDIO2_E_INVALID_CALL)"; a result
// without a name ends after the number.
void ReportFailure(const char* operation, audio::HRESULT result, int slot) {
  const std::uint32_t code = static_cast<std::uint32_t>(result);
  const char* name = ResultName(code);
  char forSlot[24] = "";
  // " for slot 63" always fits.
  if (slot >= 0) (void)std::snprintf(forSlot, sizeof forSlot, " for slot %d", slot);
  Report(os::LogLevel::kError, "%s%s failed: 0x%08lX%s%s%s", operation, forSlot,
         static_cast<unsigned long>(code), name != nullptr ? " (" : "", name != nullptr ? name : "",
         name != nullptr ? ")" : "");
}

void WriteKeptReports() {
  if (SlotLockHeldHere()) return;
  for (KeptLine& line : kept) {
    int expected = kFull;
    if (!line.state.compare_exchange_strong(expected, kEmptying, std::memory_order_acquire))
      continue;
    os::WriteLogLine(line.text);
    line.state.store(kEmpty, std::memory_order_release);
    keptCount.fetch_sub(1, std::memory_order_release);
  }
  // Read and reset in one step, so a drop counted meanwhile is left for the next call.
  const std::uint32_t dropped = keptDropped.exchange(0, std::memory_order_relaxed);
  if (dropped != 0) {
    keptCount.fetch_sub(static_cast<int>(dropped), std::memory_order_release);
    os::Log(os::LogLevel::kWarn, "%lu more lines held back under the slot lock were not kept",
            static_cast<unsigned long>(dropped));
  }
}

void ReportRefusedHandle(const char* entry, HostWord handle, const char* reason) {
  // FirstRefusal comes last because it marks the entry as seen; a disabled level must not use up
  // its one report.
  if (entry == nullptr || !os::LogEnabled(os::LogLevel::kWarn) || !FirstRefusal(entry)) return;
  Report(os::LogLevel::kWarn, "%s: handle 0x%08lX refused (%s); later ones are not reported", entry,
         static_cast<unsigned long>(handle), reason);
}

void ForgetRefusedHandles() {
  for (std::atomic<const char*>& slot : refusingEntries)
    slot.store(nullptr, std::memory_order_relaxed);
}

}  // namespace engine
