#include "engine/headphones.h"

#include "audio/hrtf/table.h"
#include "engine/diagnostics.h"
#include "engine/path_filters.h"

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
  // The filters exist at their table's rates only; at any other rate the
  // platform has no effect to give, so the choice is made here, once.
  engineState.headphones = wanted && deviceChannels == 2 && audio::hrtf::HasTableAt(mixingRate);
  engineState.mixingRate = mixingRate;
  if (!wanted) return;
  // A player who asked for them is told whether they took effect, and why not.
  if (deviceChannels != 2) {
    Report(os::LogLevel::kInfo,
           "headphones: Headphones=1 not used: the device has %u channels (headphones need 2)",
           static_cast<unsigned>(deviceChannels));
  } else if (!audio::hrtf::HasTableAt(mixingRate)) {
    Report(os::LogLevel::kInfo,
           "headphones: Headphones=1 not used: the device mixes at %lu Hz (headphones need 44100 "
           "or 48000 Hz)",
           static_cast<unsigned long>(mixingRate));
  } else {
    Report(os::LogLevel::kInfo, "headphones: on (2 channels, mixing at %lu Hz)",
           static_cast<unsigned long>(mixingRate));
  }
}

audio::Voice* NewBinauralSubmix() {
  if (!engineState.headphones) return nullptr;
  audio::Platform& platform = *audioPlatform;
  audio::Effect* effect = nullptr;
  if (audio::Failed(platform.CreateBinauralEffect(engineState.mixingRate, &effect)) ||
      effect == nullptr)
    return nullptr;
  audio::XAUDIO2_EFFECT_DESCRIPTOR descriptor{effect, 1, audio::kBinauralChannels};
  const audio::XAUDIO2_EFFECT_CHAIN chain{1, &descriptor};
  audio::Voice* submix = nullptr;
  const audio::HRESULT created = platform.CreateSubmixVoice(
      engineState.xaudio2, &submix, 1, engineState.mixingRate, 0, 0, nullptr, &chain);
  // The submix's chain holds the effect from now on, until it is destroyed.
  platform.ReleaseEffect(effect);
  if (audio::Failed(created) || submix == nullptr) return nullptr;
  // The platform keeps the parameters in a block it allocates on the first
  // call; made here, the spatial updates allocate nothing.
  const audio::BinauralDirection ahead{0.0f, 0.0f, 1.0f};
  platform.SetEffectParameters(submix, 0, &ahead, sizeof ahead, 0);
  return submix;
}

audio::XAUDIO2_VOICE_SENDS SendsOf(const SampleSlot& slot,
                                   audio::XAUDIO2_SEND_DESCRIPTOR (&list)[2]) {
  std::uint32_t count = 0;
  audio::Voice* const direct = slot.binaural ? slot.binauralSubmix : engineState.masteringVoice;
  if (direct != nullptr) list[count++] = {kSourceSendFlags, direct};
  if (slot.reverbSend != nullptr) list[count++] = {kSourceSendFlags, slot.reverbSend};
  return audio::XAUDIO2_VOICE_SENDS{count, list};
}

std::uint32_t BinauralTailMilliseconds() {
  const std::uint32_t rate = engineState.mixingRate != 0 ? engineState.mixingRate : 1;
  return (audio::kBinauralTailFrames * 1000 + rate - 1) / rate;
}

void SendBinaural(audio::Voice* voice, audio::Voice* submix, const Vector3& position,
                  const audio::X3DAUDIO_LISTENER& listener,
                  const audio::X3DAUDIO_DSP_SETTINGS& dsp) {
  // X3DAudio pans between two speakers linearly, so its coefficients add up
  // to the distance and cone gain: the submix gets that gain, and the
  // direction does the rest.
  float gain = 0.0f;
  for (std::uint32_t i = 0; i < dsp.DstChannelCount; ++i) gain += dsp.pMatrixCoefficients[i];
  audio::Platform& platform = *audioPlatform;
  SetDirectMatrix(voice, submix, 1, &gain);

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
