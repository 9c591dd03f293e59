// One settings-file case: arbitrary bytes as the file (or no file), the
// reader held against its model, then the rewrite with one injected
// file-operation failure, and the file read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brevlin_fuzz {

// Input: a flags byte (bit 0: the file exists; bit 1: also run the loading
// an activation does), the file operation and the number of its call that
// fails during the rewrite, then the file's bytes.
// Runs in the current directory, which must be named System and hold nothing
// the case should keep. Returns what went wrong, empty when all held.
std::string RunSettingsCase(const std::uint8_t* data, std::size_t size);

}  // namespace brevlin_fuzz
