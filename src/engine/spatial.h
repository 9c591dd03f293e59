// The spatial update of one slot and the listener update, shared with sample
// playback and with activation and teardown.
#pragma once

#include "engine/locks.h"
#include "engine/records.h"

namespace engine {

// What an object handle names: a slot, the listener, or (both unset)
// nothing, which object functions neither read nor write.
struct Object {
  SampleSlot* slot;
  bool listener;
};
// FindSlot's look-up (engine/records.h), then the listener's handle.
inline Object ResolveObject(HostWord handle, const char* entry) {
  if (SampleSlot* slot = FindSlot(handle, entry)) return {slot, false};
  return {nullptr, IsListener(handle)};
}

// ---- The objects' and samples' 3D settings --------------------------------
// Host threads, host lock held (the entries of provider/audio_services.cpp
// and provider/sample_services.cpp). A setter makes the spatial update at
// once.
void SetObjectPosition(Object target, float x, float y, float z);
void ObjectPosition(Object target, float* x, float* y, float* z);
void SetObjectVelocity(Object target, float dx, float dy, float dz, float magnitude);
void SetObjectVelocityVector(Object target, float dx, float dy, float dz);
void ObjectVelocity(Object target, float* dx, float* dy, float* dz);
void SetObjectOrientation(Object target, float faceX, float faceY, float faceZ, float upX,
                          float upY, float upZ);
void ObjectOrientation(Object target, float* faceX, float* faceY, float* faceZ, float* upX,
                       float* upY, float* upZ);
void UpdateObjectPosition(Object target, float interval);
// Starts (a host timer, 10 Hz) or stops the object's automatic update.
void AutoUpdateObjectPosition(Object target, std::int32_t enable);
void SetSampleDistances(SampleSlot& slot, float maximum, float minimum);
void SampleDistances(SampleSlot& slot, float* maximum, float* minimum);
// The outer level as the host gave it, which the getter returns, and the
// gain the entries made of it, which the cone uses.
void SetSampleCone(SampleSlot& slot, float innerAngle, float outerAngle, std::int32_t outerVolume,
                   float outerGain);
void SampleCone(SampleSlot& slot, float* innerAngle, float* outerAngle, std::int32_t* outerVolume);
void SetSampleObstruction(SampleSlot& slot, float obstruction);
float SampleObstruction(SampleSlot& slot);
void SetSampleOcclusion(SampleSlot& slot, float occlusion);
float SampleOcclusion(SampleSlot& slot);

// Recomputes the slot's mix and applies it to its source voice; does nothing
// for a slot without a voice. The inputs are read under the slot lock, the
// voice calls made without it, with the shared DSP settings block (the host
// lock guards it).
void UpdateSlot(SampleSlot& slot);

// Copies the listener into its X3DAudio listener block, then updates every
// slot of the table (when there is one).
void UpdateListener();

// Stops and releases the object's running auto-update timer and clears its
// handle. Never call it with the slot lock held.
void StopAutoUpdate(HostTimer& timer);
// Stops and releases a timer at once: host threads only, slot lock not held.
void StopHostTimer(HostTimer timer) BREVLIN_EXCLUDES(theSlotLock);
// A tick of an object's automatic update timer, whose user word is the
// object's handle (the host's timer thread; engine/host_services.h).
void AutoUpdateTick(HostWord user);

}  // namespace engine
