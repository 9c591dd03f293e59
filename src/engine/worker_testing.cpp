// The tests' wait for the engine's worker, in a file of its own so that the
// library links it only where something calls it.
#include "engine/worker.h"

namespace engine {

void WaitForEngineWorker() {
  while (!detail::WorkersIdle()) detail::WaitForWorkerPass();
}

}  // namespace engine
