// The base of the engine's tests on the recording fake: the fake is the
// engine's platform while a test runs; at its end the engine is taken down,
// and then nothing the engine made on the fake may be left alive and no call
// may have broken the platform's rules. A fixture with more to set up calls
// this SetUp first, and this TearDown before it undoes its own set-up.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/fake/fake_platform.h"
#include "provider/entries.h"

namespace brevlin_test {

class OnFakePlatform : public ::testing::Test {
 protected:
  void SetUp() override { engine::SetAudioPlatform(&fake); }
  void TearDown() override {
    M3D_activate(0);
    EXPECT_EQ(fake.LiveObjects(), 0);
    EXPECT_THAT(fake.Misuses(), ::testing::IsEmpty());
    engine::SetAudioPlatform(nullptr);
  }

  // Public: the cases of table-driven tests reach it from outside.
 public:
  audio::fake::FakePlatform fake;
};

}  // namespace brevlin_test
