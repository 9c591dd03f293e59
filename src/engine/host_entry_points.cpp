// The engine owns the storage of the host's entry points; the provider layer
// fills it when it binds to the host library and clears it when it unbinds.
// Kept in a file of its own: nothing else here, so a program that brings its
// own definition never pulls this one in from the library.
#include "engine/host_entry_points.h"

namespace engine {

HostEntryPoints hostEntryPoints{};

}  // namespace engine
