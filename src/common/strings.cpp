#include "common/strings.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace COMMON {

namespace {

// count includes the terminator. A block whose size in bytes does not fit in
// 32 bits is requested as the largest possible size, so that it fails
// instead of wrapping round to a small block (the same on both platforms).
template <typename Char>
Char* AllocateChars(std::uint64_t count) {
  const std::uint64_t bytes = count * sizeof(Char);
  const std::size_t request = bytes > 0xFFFFFFFFu ? SIZE_MAX : static_cast<std::size_t>(bytes);
  return static_cast<Char*>(::operator new[](request));
}

void FreeChars(void* block) { ::operator delete[](block); }

template <typename Char>
std::uint32_t CountToZero(const Char* s) {
  std::uint32_t k = 0;
  while (s[k] != 0) ++k;
  return k;
}

template <typename Char>
std::uint32_t CountToZero(const Char* s, std::uint32_t most) {
  std::uint32_t k = 0;
  while (k < most && s[k] != 0) ++k;
  return k;
}

// Resize as both classes share it: the new block first, then the old one goes.
template <typename Char>
void ResizeBuffer(Char*& buffer, std::uint32_t& length, std::uint32_t n) {
  if (n == 0) {
    if (buffer != nullptr) {
      FreeChars(buffer);
      buffer = nullptr;
      length = 0;
    }
    return;
  }
  if (n == length) return;
  Char* block = AllocateChars<Char>(std::uint64_t{n} + 1);
  block[n] = 0;
  if (buffer != nullptr) {
    std::memcpy(block, buffer, (n < length ? n : length) * sizeof(Char));
    FreeChars(buffer);
  }
  buffer = block;
  length = n;
}

// Copies k characters of s into a new block before the old one is freed, so
// s may lie inside the old block.
template <typename Char>
void ReplaceWithCopy(Char*& buffer, std::uint32_t& length, const Char* s, std::uint32_t k) {
  Char* block = AllocateChars<Char>(std::uint64_t{k} + 1);
  std::memcpy(block, s, k * sizeof(Char));
  block[k] = 0;
  if (buffer != nullptr) FreeChars(buffer);
  buffer = block;
  length = k;
}

template <typename Char>
void Empty(Char*& buffer, std::uint32_t& length) {
  if (buffer != nullptr) FreeChars(buffer);
  buffer = nullptr;
  length = 0;
}

template <typename Char>
void AssignText(Char*& buffer, std::uint32_t& length, const Char* s) {
  if (s == nullptr) {
    Empty(buffer, length);
    return;
  }
  const std::uint32_t k = CountToZero(s);
  if (s == buffer) {
    // Never grows: at most cuts the text at an embedded 0.
    ResizeBuffer(buffer, length, k);
    return;
  }
  ReplaceWithCopy(buffer, length, s, k);
}

// Frees the temporary block of Format on every way out.
struct BlockGuard {
  char* block;
  ~BlockGuard() { FreeChars(block); }
};

}  // namespace

AString::~AString() {
  if (buffer != nullptr) FreeChars(buffer);
}

void AString::Resize(std::uint32_t n) { ResizeBuffer(buffer, length, n); }

AString& AString::Assign(const char* s) {
  AssignText(buffer, length, s);
  return *this;
}

AString& AString::AssignPrefix(const char* s, std::uint32_t n) {
  if (s == nullptr || n == 0) {
    Empty(buffer, length);
    return *this;
  }
  const std::uint32_t k = CountToZero(s, n);
  if (s == buffer) {
    ResizeBuffer(buffer, length, k);
  } else {
    ReplaceWithCopy(buffer, length, s, k);
  }
  return *this;
}

void AString::Append(const char* s) {
  const std::size_t k = std::strlen(s);
  if (k == 0) return;
  // Built in a new block from the old text and s before the old block goes,
  // so appending part of the string's own text is safe as well.
  const std::uint64_t total = std::uint64_t{length} + k;
  char* block = AllocateChars<char>(total + 1);
  if (buffer != nullptr) std::memcpy(block, buffer, length);
  std::memcpy(block + length, s, k);
  block[total] = 0;
  if (buffer != nullptr) FreeChars(buffer);
  buffer = block;
  length = static_cast<std::uint32_t>(total);
}

AString& AString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int needed = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (needed <= 0) {
    va_end(again);
    return *this;
  }
  BlockGuard temporary{nullptr};
  try {
    temporary.block = AllocateChars<char>(static_cast<std::uint64_t>(needed) + 1);
  } catch (...) {
    va_end(again);
    throw;
  }
  const int written =
      std::vsnprintf(temporary.block, static_cast<std::size_t>(needed) + 1, format, again);
  va_end(again);
  if (written > 0) AssignPrefix(temporary.block, static_cast<std::uint32_t>(written));
  return *this;
}

std::uint32_t AString::RemoveChar(char ch) {
  if (buffer == nullptr) return 0;
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    if (buffer[i] != ch) buffer[kept++] = buffer[i];
  }
  const std::uint32_t removed = length - kept;
  if (kept == 0) {
    Empty(buffer, length);
  } else if (kept != length) {
    ReplaceWithCopy(buffer, length, buffer, kept);
  }
  return removed;
}

WString::~WString() {
  if (buffer != nullptr) FreeChars(buffer);
}

void WString::Resize(std::uint32_t n) { ResizeBuffer(buffer, length, n); }

WString& WString::Assign(const char16_t* s) {
  AssignText(buffer, length, s);
  return *this;
}

std::uint32_t WString::KeepAfterLast(const char16_t* separator) {
  if (buffer == nullptr || separator == nullptr) return 0;
  const std::uint32_t m = CountToZero(separator);
  if (m == 0 || length == 0 || length < m) return 0;
  // The separator holds no 0, so a 0 in the buffer never matches.
  for (std::uint32_t p = length - m + 1; p-- > 0;) {
    if (std::memcmp(buffer + p, separator, m * sizeof(char16_t)) == 0) {
      Assign(buffer + p + m);
      return p + m;
    }
  }
  return 0;
}

}  // namespace COMMON
