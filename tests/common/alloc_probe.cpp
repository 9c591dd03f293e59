/*
 * Replaces the global operator new and delete so that the scalar, array and nothrow forms meet in
 * one allocating and one freeing function over malloc and free. While recording is on, these two
 * update plain global counters and a table of sizes, which the accessors read during or after the
 * recording.
 */
#include "alloc_probe.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace alloc_probe {

namespace {

constexpr int kKept = 64;
// Larger requests are refused rather than tried: the tests that make them
// only want to see their size.
constexpr std::size_t kLargest = std::size_t{1} << 30;

bool recording = false;
int allocations = 0;
int frees = 0;
int failCountdown = 0;
std::size_t sizes[kKept];

void* Allocate(std::size_t size) {
  // The request is recorded before it can fail, so a refused size still shows in LastSize.
  if (recording) {
    if (allocations < kKept) sizes[allocations] = size;
    ++allocations;
    // With FailNth(2) the first request takes the countdown to 1 and the second to 0, where it
    // throws; at 0 the check is off again.
    if (failCountdown > 0 && --failCountdown == 0) throw std::bad_alloc();
  }
  if (size > kLargest) throw std::bad_alloc();
  // malloc(0) may return null, which would pass for a failure.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void Free(void* block) {
  if (block == nullptr) return;
  if (recording) ++frees;
  std::free(block);
}

}  // namespace

void Start() {
  allocations = 0;
  frees = 0;
  failCountdown = 0;
  recording = true;
}

void Stop() {
  recording = false;
  failCountdown = 0;
}

int Allocations() { return allocations; }
int Frees() { return frees; }
std::size_t Size(int index) { return index >= 0 && index < kKept ? sizes[index] : 0; }
std::size_t LastSize() { return Size(allocations - 1); }

void FailNth(int n) {
  // Start zeroes the countdown, so it has to run first.
  Start();
  failCountdown = n;
}

}  // namespace alloc_probe

void* operator new(std::size_t size) { return alloc_probe::Allocate(size); }
void* operator new[](std::size_t size) { return alloc_probe::Allocate(size); }
// The nothrow forms fail the same requests, by returning null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return alloc_probe::Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* block) noexcept { alloc_probe::Free(block); }
void operator delete[](void* block) noexcept { alloc_probe::Free(block); }
void operator delete(void* block, std::size_t) noexcept { alloc_probe::Free(block); }
void operator delete[](void* block, std::size_t) noexcept { alloc_probe::Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { alloc_probe::Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { alloc_probe::Free(block); }
