// What the platforms' text files share: the record behind os::TextFile and
// the checks every open goes through. Only the os layer includes this.
#pragma once

#include <cstdio>

namespace os {

struct TextFile {
  FILE* file;   // opened in binary mode: the line ends are translated here
  bool failed;  // a read or write has failed
};

enum class TextMode { kNone, kRead, kWrite, kCreate };

// The mode OpenTextFile is asked for ("r", "w", "wx"); kNone for a null
// argument, an unknown mode, or an open that a test has made to fail.
TextMode CheckTextOpen(const char* path, const char* mode);

// The record for an open stream; closes it and gives null when even that
// small allocation fails.
TextFile* WrapTextFile(FILE* file);

}  // namespace os
