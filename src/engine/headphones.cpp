#include "engine/headphones.h"

namespace engine {

namespace {

audio::X3DAUDIO_VECTOR Cross(const audio::X3DAUDIO_VECTOR& a, const audio::X3DAUDIO_VECTOR& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Dot(const audio::X3DAUDIO_VECTOR& a, const audio::X3DAUDIO_VECTOR& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

}  // namespace

void ChooseHeadphones(bool wanted, std::uint32_t deviceChannels, std::uint32_t mixingRate) {
  engineState.headphones = wanted && deviceChannels == 2;
  engineState.mixingRate = mixingRate;
}

audio::Effect* NewHeadphonesEffect() {
  if (!engineState.headphones) return nullptr;
  audio::Effect* effect = nullptr;
  if (audio::Failed(audioPlatform->CreateBinauralEffect(engineState.mixingRate, &effect)))
    return nullptr;
  return effect;
}

void AfterVoiceCreation(SampleSlot& slot, audio::Effect* effect, bool created) {
  slot.binaural = effect != nullptr && created;
  if (effect != nullptr) audioPlatform->ReleaseEffect(effect);
  if (!slot.binaural) return;
  // The platform keeps the parameters in a block it allocates on the first
  // call; made here, the spatial updates allocate nothing.
  const audio::BinauralDirection ahead{0.0f, 0.0f, 1.0f};
  audioPlatform->SetEffectParameters(slot.sourceVoice, 0, &ahead, sizeof ahead, 0);
}

void SendBinaural(SampleSlot& slot, const audio::X3DAUDIO_DSP_SETTINGS& dsp) {
  // X3DAudio pans between two speakers linearly, so its coefficients add up
  // to the distance and cone gain: the ears get that gain, and the
  // direction does the rest.
  float gain = 0.0f;
  for (std::uint32_t i = 0; i < dsp.DstChannelCount; ++i) gain += dsp.pMatrixCoefficients[i];
  const float toMaster[2 * audio::kBinauralChannels] = {gain, 0.0f, 0.0f, 0.0f, gain, 0.0f};
  audio::Platform& platform = *audioPlatform;
  platform.SetOutputMatrix(slot.sourceVoice, engineState.masteringVoice, audio::kBinauralChannels,
                           2, toMaster, 0);

  const audio::X3DAUDIO_LISTENER& listener = listenerRecord.x3dListener;
  const audio::X3DAUDIO_VECTOR offset{slot.position.x - listener.Position.x,
                                      slot.position.y - listener.Position.y,
                                      slot.position.z - listener.Position.z};
  // X3DAudio's frame is left-handed: right is top x front.
  const audio::X3DAUDIO_VECTOR right = Cross(listener.OrientTop, listener.OrientFront);
  const audio::BinauralDirection direction{Dot(offset, right), Dot(offset, listener.OrientTop),
                                           Dot(offset, listener.OrientFront)};
  platform.SetEffectParameters(slot.sourceVoice, 0, &direction, sizeof direction, 0);
}

}  // namespace engine
