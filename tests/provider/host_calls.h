// What the end-to-end tests share to play the game's part: the provider's
// interface names, the flavour under test, and calls to its registered
// entries made through the host library (inside its lock, as a real host
// makes them).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/client.h"
#include "os/os.h"
#include "provider/entries.h"

namespace provider_test {

inline constexpr const char* kSample = "MSS 3D sample services";
inline constexpr const char* kAudio = "MSS 3D audio services";
inline constexpr host::Flavour kFlavour =
    kNewerHost ? host::Flavour::kNewer : host::Flavour::kClassic;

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

// An entry of the named interface, called; a missing one fails the test
// and answers Result{}.
template <typename Result, typename... Args>
Result Entry(const char* interfaceName, const char* name, Args... args) {
  const os::Proc entry = host::FindEntry(interfaceName, name);
  EXPECT_NE(entry, nullptr) << name;
  if (entry == nullptr) return Result{};
  return host::CallEntry<Result>(entry, args...);
}

// A sine tone as a sample's 16-bit data; amplitude 1 is full scale.
inline std::vector<std::int16_t> Tone(double hertz, double seconds, double amplitude,
                                      std::uint32_t rate) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(
        amplitude * 32767.0 *
        std::sin(2.0 * 3.141592653589793 * hertz * static_cast<double>(i) / rate));
  }
  return samples;
}

}  // namespace provider_test
