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

bool AfterVoiceCreation(audio::Voice* voice, audio::Effect* effect) {
  if (effect == nullptr) return false;
  audioPlatform->ReleaseEffect(effect);
  if (voice == nullptr) return false;
  // The platform keeps the parameters in a block it allocates on the first
  // call; made here, the spatial updates allocate nothing.
  const audio::BinauralDirection ahead{0.0f, 0.0f, 1.0f};
  audioPlatform->SetEffectParameters(voice, 0, &ahead, sizeof ahead, 0);
  return true;
}

void SendBinaural(audio::Voice* voice, audio::Voice* master, const Vector3& position,
                  const audio::X3DAUDIO_LISTENER& listener,
                  const audio::X3DAUDIO_DSP_SETTINGS& dsp) {
  // X3DAudio pans between two speakers linearly, so its coefficients add up
  // to the distance and cone gain: the ears get that gain, and the
  // direction does the rest.
  float gain = 0.0f;
  for (std::uint32_t i = 0; i < dsp.DstChannelCount; ++i) gain += dsp.pMatrixCoefficients[i];
  const float toMaster[2 * audio::kBinauralChannels] = {gain, 0.0f, 0.0f, 0.0f, gain, 0.0f};
  audio::Platform& platform = *audioPlatform;
  platform.SetOutputMatrix(voice, master, audio::kBinauralChannels, 2, toMaster, 0);

  const audio::X3DAUDIO_VECTOR offset{position.x - listener.Position.x,
                                      position.y - listener.Position.y,
                                      position.z - listener.Position.z};
  // X3DAudio's frame is left-handed: right is top x front.
  const audio::X3DAUDIO_VECTOR right = Cross(listener.OrientTop, listener.OrientFront);
  const audio::BinauralDirection direction{Dot(offset, right), Dot(offset, listener.OrientTop),
                                           Dot(offset, listener.OrientFront)};
  platform.SetEffectParameters(voice, 0, &direction, sizeof direction, 0);
}

}  // namespace engine
