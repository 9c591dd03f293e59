// Watches the heap of the test program (it replaces the global operator
// new and delete, the nothrow forms included): counts and sizes of the blocks requested while
// recording, and a chosen request that fails with std::bad_alloc.
#pragma once

#include <cstddef>

namespace alloc_probe {

void Start();  // clears the record and starts recording
void Stop();
int Allocations();
int Frees();
std::size_t Size(int index);  // of the index-th recorded request
std::size_t LastSize();
// The nth request from now on fails (1: the next one); also starts recording.
void FailNth(int n);

// Records from construction to destruction.
struct Scope {
  Scope() { Start(); }
  ~Scope() { Stop(); }
};

}  // namespace alloc_probe
