// Native runs have no sound card: SDL, under FAudio, writes to a file that
// is nowhere, as fast as it can. Set before any engine opens the device.
#include <cstdlib>

namespace {
const bool kHeadless = [] {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  return true;
}();
}  // namespace
