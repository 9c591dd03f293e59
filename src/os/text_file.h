// What the platforms' text files share: the record behind os::TextFile and
// the checks every open goes through. Only the os layer includes this.
#pragma once

#include <cstdio>

namespace os {

struct TextFile {
  FILE* file;
  bool failed;  // a read or write has failed
  // Natively, a Ctrl-Z was read (the Windows runtime's text mode ends the file
  // there by itself).
  bool ended;
};

enum class TextMode { kNone, kRead, kWrite, kCreate };

// The mode OpenTextFile is asked for ("r", "w", "wx"); kNone for a null
// argument, an unknown mode, or an open that a test has made to fail.
TextMode CheckTextOpen(const char* path, const char* mode);

}  // namespace os
