// The narrow OS layer: exactly the operating-system services the provider
// uses, with Win32 semantics on every platform. os/win32 makes the real
// calls; os/posix is the native substitute.
#pragma once

#include <cstddef>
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

// ---- Threads and signals ---------------------------------------------------
// A thread of the library's own (the engine's worker). Null when it cannot be
// made; JoinThread waits for it to end and frees it, LetThreadGo frees it
// without waiting (it then ends by itself).
struct Thread;
using ThreadMain = void (*)(void* argument);
Thread* StartThread(ThreadMain main, void* argument);
void JoinThread(Thread* thread);
void LetThreadGo(Thread* thread);

// A signal that one thread waits for and any thread raises (an auto-reset
// event): a raise with nobody waiting lets the next wait through at once.
// Raising never blocks for longer than a few memory operations.
struct alignas(8) SignalStorage {
  unsigned char bytes[128];
};
void InitializeSignal(SignalStorage* signal);
void RaiseSignal(SignalStorage* signal);
// False when the milliseconds passed without a raise.
bool WaitSignal(SignalStorage* signal, std::uint32_t milliseconds);
void DeleteSignal(SignalStorage* signal);
inline constexpr std::uint32_t kWaitForever = 0xFFFFFFFF;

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
// True when the path is a file the player has marked read-only (no write
// permission for anyone, natively); false when it is writable or missing.
bool PathIsReadOnlyA(const char* path);
bool DeleteFileA(const char* path);
// Fails (returns false) when newPath already exists; never replaces it.
bool MoveFileA(const char* existingPath, const char* newPath);

// Buffered files of lines, byte for byte: CR LF on disk reads as one LF,
// every LF written becomes CR LF, and every other byte (a NUL, a Ctrl-Z)
// reads and writes as itself. None of these calls allocates after the open,
// and none throws.
struct TextFile;
// "r" reads, "w" creates or truncates, "wx" creates a new file and fails when
// the path already exists (so an existing file is never emptied by mistake);
// a "wx" open that fails leaves no new file behind.
TextFile* OpenTextFile(const char* path, const char* mode);
// Reads at most size - 1 bytes, stopping after a line feed, and terminates
// them; gives their count (embedded NULs included), 0 at end of file or on
// error.
int ReadLine(TextFile* file, char* buffer, int size);
// Writes length bytes; false on error.
bool WriteBytes(TextFile* file, const char* bytes, std::size_t length);
// True once a read or write of this file has failed (end of file is no failure).
bool TextFileFailed(TextFile* file);
// False when the buffered output could not be written out; the file is
// closed either way.
bool CloseTextFile(TextFile* file);

}  // namespace os
