// A plain model of how the settings file reads and rewrites, over its bytes
// with CR LF read as LF. The fuzzer holds the real reader and writer against
// it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brevlin_fuzz {

// The bytes on disk as the reader sees them: every CR LF read as one LF,
// every other byte (a NUL, a Ctrl-Z) as itself.
std::string TextView(const std::string& raw);

// The lines as a reader with a 1024-byte buffer gets them: at most 1023
// bytes each, ending after a line feed.
std::vector<std::string> Pieces(const std::string& view);

// The value the reader finds (its first 255 bytes), or none.
std::optional<std::string> ModelRead(const std::string& raw);

// The bytes on disk after a successful rewrite; raw is null when there was
// no file.
std::string ModelRewrite(const std::string* raw);

}  // namespace brevlin_fuzz
