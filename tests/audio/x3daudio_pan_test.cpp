// Headphones take X3DAudio's matrix for two speakers as one gain: its two
// coefficients must add up to the distance gain whatever the direction, as
// a linear pan does. Pinned on the platform's own X3DAudio (F3DAudio
// natively, X3DAudio 1.7 under Wine).
#include <gtest/gtest.h>

#include <cmath>

#include "audio/platform.h"

namespace {

TEST(X3DAudioStereoPan, CoefficientsAddUpToTheDistanceGainInEveryDirection) {
  audio::Platform& platform = audio::DefaultPlatform();
  audio::X3DAUDIO_HANDLE instance{};
  platform.X3DAudioInitialize(3, 343.5f, &instance);
  audio::X3DAUDIO_LISTENER listener{};
  listener.OrientFront = {0.0f, 0.0f, 1.0f};
  listener.OrientTop = {0.0f, 1.0f, 0.0f};
  const audio::X3DAUDIO_VECTOR directions[] = {{0, 0, 1},  {1, 0, 0},       {-1, 0, 0},
                                               {0, 0, -1}, {0.6f, 0.8f, 0}, {-0.36f, -0.48f, 0.8f}};
  for (float distance : {0.5f, 1.0f, 2.0f, 5.0f}) {
    for (const audio::X3DAUDIO_VECTOR& direction : directions) {
      audio::X3DAUDIO_EMITTER emitter{};
      emitter.OrientFront = {0.0f, 0.0f, 1.0f};
      emitter.OrientTop = {0.0f, 1.0f, 0.0f};
      emitter.Position = {direction.x * distance, direction.y * distance, direction.z * distance};
      emitter.ChannelCount = 1;
      emitter.CurveDistanceScaler = 1.0f;
      emitter.DopplerScaler = 1.0f;
      float matrix[2] = {-1.0f, -1.0f};
      audio::X3DAUDIO_DSP_SETTINGS dsp{};
      dsp.pMatrixCoefficients = matrix;
      dsp.SrcChannelCount = 1;
      dsp.DstChannelCount = 2;
      platform.X3DAudioCalculate(&instance, &listener, &emitter, audio::X3DAUDIO_CALCULATE_MATRIX,
                                 &dsp);
      // The default curve: full level within the scaler, then inverse distance.
      const float expected = distance <= 1.0f ? 1.0f : 1.0f / distance;
      EXPECT_NEAR(matrix[0] + matrix[1], expected, 1e-5f)
          << "distance " << distance << " direction " << direction.x << "," << direction.y << ","
          << direction.z << ": " << matrix[0] << " + " << matrix[1];
    }
  }
}

}  // namespace
