#include "engine/headphones.h"

#include "engine/locks.h"

namespace engine {

namespace {

audio::X3DAUDIO_VECTOR Cross(const audio::X3DAUDIO_VECTOR& a, const audio::X3DAUDIO_VECTOR& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Dot(const audio::X3DAUDIO_VECTOR& a, const audio::X3DAUDIO_VECTOR& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Each binaural submix alive and its effect, of which the engine keeps a
// reference: the chain goes while the submix idles and comes back, and the
// effect goes once the submix is destroyed (on a host thread, after it).
// Under the slot lock. Room for every slot's submix and as many again
// waiting to be destroyed, as for the voices' callbacks.
struct BinauralPair {
  audio::Voice* submix;
  audio::Effect* effect;
};
BinauralPair pairs[3 * kSlotCount];

}  // namespace

void ChooseHeadphones(bool wanted, std::uint32_t deviceChannels, std::uint32_t mixingRate) {
  engineState.headphones = wanted && deviceChannels == 2;
  engineState.mixingRate = mixingRate;
}

audio::Voice* NewBinauralSubmix() {
  if (!engineState.headphones) return nullptr;
  audio::Platform& platform = *audioPlatform;
  audio::Effect* effect = nullptr;
  if (audio::Failed(platform.CreateBinauralEffect(engineState.mixingRate, &effect)) ||
      effect == nullptr)
    return nullptr;
  BinauralPair* pair = nullptr;
  {
    SlotLockGuard lock;
    for (BinauralPair& free : pairs) {
      if (free.effect == nullptr) {
        pair = &free;
        pair->effect = effect;
        break;
      }
    }
  }
  if (pair == nullptr) {
    platform.ReleaseEffect(effect);
    return nullptr;
  }
  audio::XAUDIO2_EFFECT_DESCRIPTOR descriptor{effect, 1, audio::kBinauralChannels};
  const audio::XAUDIO2_EFFECT_CHAIN chain{1, &descriptor};
  audio::Voice* submix = nullptr;
  const audio::HRESULT created =
      platform.CreateSubmixVoice(engineState.xaudio2, &submix, audio::kBinauralChannels,
                                 engineState.mixingRate, 0, 0, nullptr, &chain);
  if (audio::Failed(created) || submix == nullptr) {
    {
      SlotLockGuard lock;
      pair->effect = nullptr;
    }
    platform.ReleaseEffect(effect);
    return nullptr;
  }
  {
    SlotLockGuard lock;
    pair->submix = submix;
  }
  // The platform keeps the parameters in a block it allocates on the first
  // call; made here, the spatial updates allocate nothing.
  const audio::BinauralDirection ahead{0.0f, 0.0f, 1.0f};
  platform.SetEffectParameters(submix, 0, &ahead, sizeof ahead, 0);
  return submix;
}

audio::Effect* BinauralEffectOf(const audio::Voice* submix) {
  SlotLockGuard lock;
  for (const BinauralPair& pair : pairs) {
    if (pair.submix == submix && submix != nullptr) return pair.effect;
  }
  return nullptr;
}

void ForgetBinauralSubmix(const audio::Voice* voice) {
  audio::Effect* effect = nullptr;
  {
    SlotLockGuard lock;
    for (BinauralPair& pair : pairs) {
      if (pair.submix == voice && voice != nullptr) {
        effect = pair.effect;
        pair = BinauralPair{};
        break;
      }
    }
  }
  if (effect != nullptr) audioPlatform->ReleaseEffect(effect);
}

audio::Voice* DirectSendOf(const SampleSlot& slot) {
  return slot.binauralSubmix != nullptr ? slot.binauralSubmix : engineState.masteringVoice;
}

std::uint32_t BinauralTailMilliseconds() {
  const std::uint32_t rate = engineState.mixingRate != 0 ? engineState.mixingRate : 1;
  return (audio::kBinauralTailFrames * 1000 + rate - 1) / rate;
}

void SendBinaural(audio::Voice* voice, audio::Voice* submix, bool effectIn, const Vector3& position,
                  const audio::X3DAUDIO_LISTENER& listener,
                  const audio::X3DAUDIO_DSP_SETTINGS& dsp) {
  // X3DAudio pans between two speakers linearly, so its coefficients add up
  // to the distance and cone gain: the submix gets that gain, and the
  // direction does the rest.
  float gain = 0.0f;
  for (std::uint32_t i = 0; i < dsp.DstChannelCount; ++i) gain += dsp.pMatrixCoefficients[i];
  // The effect hears the submix's first channel alone.
  const float toSubmix[audio::kBinauralChannels] = {gain, 0.0f};
  audio::Platform& platform = *audioPlatform;
  platform.SetOutputMatrix(voice, submix, 1, audio::kBinauralChannels, toSubmix, 0);
  // An idle submix has no effect to tell; its attach makes an update.
  if (!effectIn) return;

  const audio::X3DAUDIO_VECTOR offset{position.x - listener.Position.x,
                                      position.y - listener.Position.y,
                                      position.z - listener.Position.z};
  // X3DAudio's frame is left-handed: right is top x front.
  const audio::X3DAUDIO_VECTOR right = Cross(listener.OrientTop, listener.OrientFront);
  const audio::BinauralDirection direction{Dot(offset, right), Dot(offset, listener.OrientTop),
                                           Dot(offset, listener.OrientFront)};
  platform.SetEffectParameters(submix, 0, &direction, sizeof direction, 0);
}

}  // namespace engine
