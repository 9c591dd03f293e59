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

// A lock made with its owner and deleted with it. One at namespace scope is
// made when the library loads, before anything can call in, and given back
// when it unloads: a guarded local static would leave the C++ runtime's
// guard lock and condition behind at every load for good.
class Lock {
 public:
  Lock() { InitializeLock(&storage_); }
  ~Lock() { DeleteLock(&storage_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void Enter() { EnterLock(&storage_); }
  void Leave() { LeaveLock(&storage_); }

 private:
  LockStorage storage_;
};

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

// ---- Thread-local words ---------------------------------------------------
// ThreadWord<Tag>: one word per thread, zero until the thread sets it, for as
// long as the library is loaded; each Tag is a word of its own. On Windows it
// is a TLS index taken when the library loads and given back when it
// unloads: mingw's thread_local would keep an index, and a block of every
// thread that touched it, at every load for good. Natively the compiler's
// thread-local storage keeps nothing and costs nothing.
#if defined(_WIN32)
struct ThreadSlot {
  std::uintptr_t key;
  bool allocated;
};
ThreadSlot AllocateThreadSlot();  // allocated is false when none is left
void FreeThreadSlot(ThreadSlot slot);
std::uintptr_t GetThreadWord(ThreadSlot slot);
void SetThreadWord(ThreadSlot slot, std::uintptr_t value);
#endif

// Natively the storage is one thread-local per Tag, so every word of the
// program has a Tag of its own: 1 and 2 are the engine's lock words
// (engine/locks.cpp), 3 the worker's own (engine/worker.cpp).
template <int Tag>
class ThreadWord {
 public:
#if defined(_WIN32)
  ThreadWord() : slot_(AllocateThreadSlot()) {}
  ~ThreadWord() { FreeThreadSlot(slot_); }
  std::uintptr_t get() const { return GetThreadWord(slot_); }
  void set(std::uintptr_t value) { SetThreadWord(slot_, value); }
#else
  ThreadWord() = default;
  std::uintptr_t get() const { return word_; }
  void set(std::uintptr_t value) { word_ = value; }
#endif
  ThreadWord(const ThreadWord&) = delete;
  ThreadWord& operator=(const ThreadWord&) = delete;

 private:
#if defined(_WIN32)
  ThreadSlot slot_;
#else
  static inline thread_local std::uintptr_t word_ = 0;
#endif
};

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

// An exclusive lock between processes (and threads): the lock file at path,
// made for the purpose and gone again once let go, or when its holder's
// process ends however it ends. One holder at a time; a caller waits at most
// waitMilliseconds for the holder to let go.
enum class FileLockResult {
  kHeld,         // taken: UnlockFile lets it go
  kBusy,         // held by another for the whole wait
  kUnavailable,  // the lock file cannot be made (no such folder, no rights)
};
struct FileLock {
  std::intptr_t handle = -1;
};
FileLockResult LockFile(const char* path, std::uint32_t waitMilliseconds, FileLock* lock);
// Lets a held lock go; path is the one it was taken with.
void UnlockFile(const char* path, FileLock* lock);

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
