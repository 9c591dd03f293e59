// The text-file calls that are the same on every platform. Both platforms
// open their files in binary mode and translate line ends here, so that no
// runtime's text mode can drop bytes (the Windows runtime ends a file at a
// Ctrl-Z) and both read and write the same bytes.
#include "os/text_file.h"

#include <cstring>
#include <new>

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

TextFile* WrapTextFile(FILE* file) {
  TextFile* wrapped = new (std::nothrow) TextFile{file, false};
  // Nothing was written through it yet: there is no close result to report.
  if (wrapped == nullptr) (void)std::fclose(file);
  return wrapped;
}

int ReadLine(TextFile* file, char* buffer, int size) {
  if (file == nullptr || buffer == nullptr || size <= 0) return 0;
  if (ShouldFail(Operation::kReadLine)) {
    file->failed = true;
    buffer[0] = 0;
    return 0;
  }
  int count = 0;
  while (count < size - 1) {
    int c = std::getc(file->file);
    if (c == EOF) break;
    if (c == '\r') {
      // CR LF is one line feed; a lone CR is an ordinary byte.
      const int next = std::getc(file->file);
      if (next == '\n') {
        c = '\n';
      } else if (next != EOF) {
        (void)std::ungetc(next, file->file);
      }
    }
    buffer[count++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[count] = 0;
  if (std::ferror(file->file)) {
    file->failed = true;
    return 0;
  }
  return count;
}

bool WriteBytes(TextFile* file, const char* bytes, std::size_t length) {
  if (file == nullptr || (bytes == nullptr && length > 0)) return false;
  if (ShouldFail(Operation::kWrite)) {
    file->failed = true;
    return false;
  }
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] == '\n' && std::putc('\r', file->file) == EOF) break;
    if (std::putc(bytes[i], file->file) == EOF) break;
  }
  if (std::ferror(file->file)) file->failed = true;
  return !file->failed;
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
