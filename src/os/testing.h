// Fault injection for tests: makes a chosen call of one file operation of the
// OS layer fail as the operating system would report it. Off unless a test
// arms it; when off, each operation pays two relaxed atomic operations.
#pragma once

namespace os::testing {

enum class Operation {
  kGetCurrentDirectory,  // returns 0
  kPathFileExists,       // reports "no such path"
  kDeleteFile,           // deletes nothing, returns false
  kMoveFile,             // moves nothing, returns false
  kOpenRead,             // OpenTextFile(..., "r") returns null
  kOpenWrite,            // OpenTextFile(..., "w"/"wx") returns null, creates nothing
  kReadLine,             // returns 0 and marks the file failed
  kWrite,                // writes nothing, returns false, marks the file failed
  kClose,                // closes the file but reports a failed flush
  kLockFile,             // LockFile reports the lock busy at once
  kCount
};

// The nth call of op from now on (1: the very next one) fails; 0 disarms op.
void FailNextCall(Operation op, int n = 1);
// Every call of op from now on fails.
void FailEveryCall(Operation op);
// Disarms every operation and sets every call count to 0.
void ResetFailures();
// Calls of op made since the last ResetFailures(), failed ones included.
int CallCount(Operation op);

// Used by the OS layer: counts the call and tells whether it is to fail.
bool ShouldFail(Operation op);

}  // namespace os::testing
