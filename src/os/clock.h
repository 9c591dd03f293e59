// A monotonic clock for the few decisions the engine takes by elapsed time.
#pragma once

#include <cstdint>

namespace os {

// Milliseconds since an arbitrary fixed point; never goes backwards and is
// unaffected by changes of the wall-clock time.
std::uint64_t MonotonicMilliseconds();

}  // namespace os
