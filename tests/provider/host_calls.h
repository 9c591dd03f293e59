// What the end-to-end tests share to play the game's part: the provider's
// interface names, the flavour under test, and calls to its registered
// entries made through the host library (inside its lock, as a real host
// makes them).
#pragma once

#include <cstdio>
#include <cstdlib>

#include "engine/entries.h"
#include "host/client.h"
#include "os/os.h"

namespace provider_test {

inline constexpr const char* kSample = "MSS 3D sample services";
inline constexpr const char* kAudio = "MSS 3D audio services";
inline constexpr host::Flavour kFlavour =
    engine::kNewerHost ? host::Flavour::kNewer : host::Flavour::kClassic;

// An entry of either interface, by name; a missing one ends the program,
// since every later step of such a test would be meaningless.
inline os::Proc Entry(const char* name) {
  os::Proc entry = host::FindEntry(kAudio, name);
  if (entry == nullptr) entry = host::FindEntry(kSample, name);
  if (entry == nullptr) {
    std::fprintf(stderr, "no entry %s\n", name);
    std::abort();
  }
  return entry;
}

template <typename Result = void, typename... Args>
Result Call(const char* name, Args... args) {
  return host::CallEntry<Result>(Entry(name), args...);
}

}  // namespace provider_test
