// Native runs have no sound card: SDL, under FAudio, writes to a file that
// is nowhere, as fast as it can. Set before any engine opens the device.
#include "audio/faudio/render_tap.h"

namespace {
const bool kHeadless = [] {
  audio::faudio::UseOfflineDevice();
  return true;
}();
}  // namespace
