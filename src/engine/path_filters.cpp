/*
 * Builds the one-effect chain that splits a voice into a direct and a reverb channel, and sets its
 * filters and send matrices. The setters work only on voices made with this chain, since they
 * address effect 0 and its channel layout.
 */
#include "engine/path_filters.h"

#include "engine/records.h"

namespace engine {

namespace {

// The most output channels a device can have.
constexpr std::uint32_t kMaxOutputChannels = 64;

}  // namespace

PathChain::PathChain() {
  if (audio::Failed(audioPlatform->CreatePathFilterEffect(&effect))) effect = nullptr;
  descriptor = audio::XAUDIO2_EFFECT_DESCRIPTOR{effect, 1, audio::kPathChannels};
  // Points into this same object, so the PathChain must outlive the voice creation call that reads
  // it.
  chain = audio::XAUDIO2_EFFECT_CHAIN{1, &descriptor};
}

PathChain::~PathChain() {
  if (effect != nullptr) audioPlatform->ReleaseEffect(effect);
}

void PrimePathFilters(audio::Voice* voice) {
  SetPathFilters(voice, audio::PathFilterParameters{1.0f, 1.0f});
}

void SetPathFilters(audio::Voice* voice, const audio::PathFilterParameters& filters) {
  audioPlatform->SetEffectParameters(voice, 0, &filters, sizeof filters, 0);
}

void SetDirectMatrix(audio::Voice* voice, audio::Voice* destination, std::uint32_t channels,
                     const float* coefficients) {
  // Keeps the loop below inside the fixed array.
  if (channels > kMaxOutputChannels) channels = kMaxOutputChannels;
  // Destination-major, source channel within: the reverb path's column stays 0.
  float matrix[audio::kPathChannels * kMaxOutputChannels];
  float* row = matrix;
  // Gains 0.8 and 0.3 for two speakers become 0.8, 0, 0.3, 0.
  for (std::uint32_t i = 0; i < channels; ++i, row += audio::kPathChannels) {
    row[audio::kDirectPathChannel] = coefficients[i];
    row[audio::kReverbPathChannel] = 0.0f;
  }
  audioPlatform->SetOutputMatrix(voice, destination, audio::kPathChannels, channels, matrix, 0);
}

void SetReverbLevel(audio::Voice* voice, audio::Voice* submix, float level) {
  float matrix[audio::kPathChannels];
  // Zero keeps the direct path out of the reverb.
  matrix[audio::kDirectPathChannel] = 0.0f;
  matrix[audio::kReverbPathChannel] = level;
  audioPlatform->SetOutputMatrix(voice, submix, audio::kPathChannels, 1, matrix, 0);
}

}  // namespace engine
