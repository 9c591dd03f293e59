// The narrow OS layer: exactly the operating-system services the provider
// uses, with Win32 semantics on every platform. os/win32 makes the real
// calls; os/posix is the native substitute.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace os {

// ---- Module loader -------------------------------------------------------
// A module handle is opaque. Natively, modules live in an in-process table
// (see module_table.h) instead of being loaded from disk.
using Module = void*;
using Proc = void (*)();

Module LoadLibraryW(const char16_t* name);      // takes a counted reference
Module GetModuleHandleW(const char16_t* name);  // no reference taken
Proc GetProcAddress(Module module, const char* name);
bool FreeLibrary(Module module);

// ---- Recursive lock (a critical section) ---------------------------------
// Storage large enough for a CRITICAL_SECTION or a recursive mutex.
struct alignas(8) LockStorage {
  unsigned char bytes[64];
};
void InitializeLock(LockStorage* lock);
void EnterLock(LockStorage* lock);
void LeaveLock(LockStorage* lock);
void DeleteLock(LockStorage* lock);

// ---- COM ------------------------------------------------------------------
// CoInitializeEx(nullptr, 0): true when it succeeded (S_OK or S_FALSE), and
// only then is a CoUninitialize owed.
bool CoInitializeMultithreaded();
void CoUninitialize();

// ---- Current directory and files -----------------------------------------
// GetCurrentDirectoryW semantics: with size 0 (or too small) returns the size
// needed in characters including the terminator; otherwise the number of
// characters written without it; 0 on failure. Natively '/' reads as '\'.
std::uint32_t GetCurrentDirectoryW(std::uint32_t size, char16_t* buffer);

// Paths are narrow and may be relative; '\' separates components.
bool PathFileExistsA(const char* path);
bool DeleteFileA(const char* path);
// Fails (returns false) when newPath already exists; never replaces it.
bool MoveFileA(const char* existingPath, const char* newPath);

// Buffered text files in text mode: CR LF on disk reads as LF, a Ctrl-Z
// (0x1A) ends the file for reading, and every LF written becomes CR LF.
struct TextFile;
// "r" reads, "w" creates or truncates, "wx" creates a new file and fails when
// the path already exists (so an existing file is never emptied by mistake).
TextFile* OpenTextFile(const char* path, const char* mode);
// fgets semantics: reads at most size - 1 characters, stops after a line
// feed, always terminates; false at end of file or on error.
bool ReadLine(TextFile* file, char* buffer, int size);
// vfprintf semantics: the number of characters formatted, negative on error.
int WriteFormatted(TextFile* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
// True once a read or write of this file has failed (end of file is no failure).
bool TextFileFailed(TextFile* file);
// False when the buffered output could not be written out; the file is
// closed either way.
bool CloseTextFile(TextFile* file);

}  // namespace os
