// A plain model of how the settings file reads and rewrites, over the text
// as the runtime's text mode shows it. The fuzzer holds the real reader and
// writer against it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brevlin_fuzz {

// The bytes on disk as a text-mode reader sees them: cut at the first Ctrl-Z,
// every CR LF read as one LF.
std::string TextView(const std::string& raw);

// The lines as a reader with a 1024-byte buffer gets them: at most 1023
// characters each, ending after a line feed; each one as the C string text
// the settings code works on (cut at an embedded 0).
std::vector<std::string> Pieces(const std::string& view);

// The value the reader finds (at most 255 characters), or none.
std::optional<std::string> ModelRead(const std::string& raw);

// The bytes on disk after a successful rewrite; raw is null when there was
// no file.
std::string ModelRewrite(const std::string* raw);

}  // namespace brevlin_fuzz
