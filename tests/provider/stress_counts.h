// What the stress test can see of the voices the provider makes. Natively a
// counting platform stands between the engine and FAudio; with the real DLL
// under Wine the provider's platform is out of reach and nothing is counted.
#pragma once

#include <string>

namespace stresstest {

struct VoiceCounts {
  bool counted = false;
  int created = 0;
  int destroyed = 0;
  int alive = 0;
  // Calls made on a source voice that was already destroyed, or that the
  // platform never made; calls XAudio2 forbids inside its callbacks made on
  // the engine thread.
  int callsOnDeadVoices = 0;
  int forbiddenOnEngineThread = 0;
  std::string firstFault;
};

// Before activation: puts the counting platform in place (natively).
void InstallCounting();
VoiceCounts Counts();
// After the last teardown.
void RemoveCounting();

}  // namespace stresstest
