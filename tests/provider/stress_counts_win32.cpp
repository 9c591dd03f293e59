// With the real DLL the provider's platform is its own: nothing is counted,
// and the run is judged by what the host sees.
#include "stress_counts.h"

namespace stresstest {

void InstallCounting() {}
VoiceCounts Counts() { return VoiceCounts{}; }
void RemoveCounting() {}

}  // namespace stresstest
