// One string case: a sequence of operations on a COMMON::AString, a
// COMMON::WString and a heap-allocated, reference-counted AString, each held
// against a plain model of the same operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brevlin_fuzz {

// Returns what went wrong, empty when all held.
std::string RunStringsCase(const std::uint8_t* data, std::size_t size);

}  // namespace brevlin_fuzz
