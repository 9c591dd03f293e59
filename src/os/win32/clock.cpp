#include "os/clock.h"

#include <windows.h>

namespace os {

// The system tick: milliseconds since start-up, about 16 ms apart, which is
// fine enough for the waits it measures.
std::uint64_t MonotonicMilliseconds() { return GetTickCount64(); }

}  // namespace os
