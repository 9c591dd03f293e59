// The narrow and wide string classes of the common library. Each keeps its
// text in one heap block of exactly length + 1 characters, terminated, and
// replaces that block whenever the length changes. Every operation allocates
// its new block before it frees or changes anything, so a failed allocation
// (std::bad_alloc) leaves the string as it was.
#pragma once

#include <cstdint>

#include "common/object.h"

namespace COMMON {

class AString : public Object {
 public:
  AString() = default;
  ~AString() override;

  // Characters past the old length are left uninitialised when growing.
  void Resize(std::uint32_t n);
  // s may be null (empties the string) or point into this string's buffer.
  AString& Assign(const char* s);
  // At most n characters of s, fewer when a 0 comes first.
  AString& AssignPrefix(const char* s, std::uint32_t n);
  void Append(const char* s);
  // An empty result or a format error keeps the previous contents.
  AString& Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Returns the number of characters removed.
  std::uint32_t RemoveChar(char ch);

  // Read directly by users; null or a block of length + 1 characters.
  char* buffer = nullptr;
  std::uint32_t length = 0;
  bool flag = false;
};

// 16-bit characters on every platform.
class WString : public Object {
 public:
  WString() = default;
  ~WString() override;

  void Resize(std::uint32_t n);
  WString& Assign(const char16_t* s);
  // Keeps what follows the last occurrence of the separator; returns the
  // number of characters dropped from the front, 0 when it does not occur.
  std::uint32_t KeepAfterLast(const char16_t* separator);

  char16_t* buffer = nullptr;
  std::uint32_t length = 0;
  bool flag = false;
};

}  // namespace COMMON
