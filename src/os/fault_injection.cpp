#include <atomic>

#include "os/testing.h"

namespace os::testing {

namespace {

constexpr int kOperations = static_cast<int>(Operation::kCount);

// Countdown per operation: 0 is disarmed, 1 fails the next call, kEvery
// fails them all.
constexpr int kEvery = -1;
std::atomic<int> countdown[kOperations];
std::atomic<int> calls[kOperations];
// Set while any operation is armed, so that unarmed runs stay cheap.
std::atomic<bool> armed{false};

int Index(Operation op) { return static_cast<int>(op); }

}  // namespace

void FailNextCall(Operation op, int n) {
  if (op == Operation::kCount) return;
  countdown[Index(op)].store(n > 0 ? n : 0);
  armed.store(true);
}

void FailEveryCall(Operation op) {
  if (op == Operation::kCount) return;
  countdown[Index(op)].store(kEvery);
  armed.store(true);
}

void ResetFailures() {
  for (int i = 0; i < kOperations; ++i) {
    countdown[i].store(0);
    calls[i].store(0);
  }
  armed.store(false);
}

int CallCount(Operation op) { return op == Operation::kCount ? 0 : calls[Index(op)].load(); }

bool ShouldFail(Operation op) {
  const int i = Index(op);
  calls[i].fetch_add(1, std::memory_order_relaxed);
  if (!armed.load(std::memory_order_relaxed)) return false;
  int left = countdown[i].load();
  if (left == kEvery) return true;
  while (left > 0) {
    if (countdown[i].compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}

}  // namespace os::testing
