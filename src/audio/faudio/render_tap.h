// Offline rendering with the FAudio backend, for tools and benchmarks.
//
// Each mixing quantum of every FAudio engine the backend creates first calls
// `before` on the engine thread (no FAudio lock held, so it may start, stop
// or move voices, which then take effect in this very quantum), then mixes,
// then calls `after` with the mixed float output (frames x channels,
// interleaved). Run on the offline device (UseOfflineDevice), the engine then
// mixes as fast as the processor allows, and a scene driven from `before`
// renders identically on every run.
#pragma once

#include <cstdint>

namespace audio::faudio {

using RenderBefore = void (*)(void* user);
using RenderAfter = void (*)(void* user, const float* output, std::uint32_t frames,
                             std::uint32_t channels);

// Installs the tap (either function may be null); null for both removes it.
// Takes effect from the next quantum, also on an engine already running.
void SetRenderTap(RenderBefore before, RenderAfter after, void* user);

// Points SDL, under FAudio, at its disk driver writing nowhere and without its
// pacing delay (SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null
// SDL_DISKAUDIODELAY=0 in the environment, so child processes get it too).
// A channel count other than 0 makes the device that many channels wide
// (SDL_AUDIO_CHANNELS; FAudio then reports the usual mask for the count).
// Call it before an activation: SDL reads it when FAudio opens the device.
void UseOfflineDevice(std::uint32_t channels = 0);

}  // namespace audio::faudio
