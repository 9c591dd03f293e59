// One host-entry case: a random sequence of the 70 registered entries,
// called through the entry tables as the host calls them (looked up in the
// host imitation's registry), with handles that are valid, the listener,
// null, released, left over from an earlier activation or garbage, and
// values that are 0, negative, huge, NaN or infinite. After every call the
// engine's invariants are checked; after the case the engine is taken down
// and nothing may be left alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brevlin_fuzz {

// Once per process: loads the host imitation and the provider and finds
// every entry. Works in a private temporary directory from then on.
void SetUpEntries();

// Returns what went wrong, empty when all held. With the platform's own
// audio (FAudio) instead of the recording fake, buffer ends come from the
// engine thread and the fake's own checks are left out.
std::string RunEntriesCase(const std::uint8_t* data, std::size_t size);

}  // namespace brevlin_fuzz
