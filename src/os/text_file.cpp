// The text-file calls that are the same on every platform.
#include "os/text_file.h"

#include <cstring>

#include "os/os.h"
#include "os/testing.h"

namespace os {

using testing::Operation;
using testing::ShouldFail;

TextMode CheckTextOpen(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return TextMode::kNone;
  TextMode textMode;
  if (std::strcmp(mode, "r") == 0) {
    textMode = TextMode::kRead;
  } else if (std::strcmp(mode, "w") == 0) {
    textMode = TextMode::kWrite;
  } else if (std::strcmp(mode, "wx") == 0) {
    textMode = TextMode::kCreate;
  } else {
    return TextMode::kNone;
  }
  const Operation operation =
      textMode == TextMode::kRead ? Operation::kOpenRead : Operation::kOpenWrite;
  if (ShouldFail(operation)) return TextMode::kNone;
  return textMode;
}

bool TextFileFailed(TextFile* file) {
  return file == nullptr || file->failed || std::ferror(file->file) != 0;
}

bool CloseTextFile(TextFile* file) {
  if (file == nullptr) return false;
  const bool injected = ShouldFail(Operation::kClose);
  const bool closed = std::fclose(file->file) == 0;
  delete file;
  return closed && !injected;
}

}  // namespace os
