// The sound stream's headless output at 44100 Hz with a 20-ms buffer, on the
// virtual clock; a test starts the stream when its devices are set up.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/settings.h"
#include "machine/settings.h"
#include "platform/host.h"
#include "platform/sound.h"
#include "sound/pcm16.h"
#include "sound/sound_stream.h"

class StreamFixture : public testing::Test {
 protected:
  void SetUp() override {
    cfg_set_defaults();
    settings.SamplingRate = 44100;
    settings.SoundbufferSize = 20;
    host_use_virtual_clock(1000);
    sound_headless_reset();
    host_cpu_features[0] = 1;
    // The stream's start leaves the 16-bit PCM device as it is; a machine
    // reset quiets it.
    pcm16_reset();
  }
  void TearDown() override {
    snd_shutdown();
    sound_headless_reset();
    host_use_real_clock();
  }
  void start() { ASSERT_EQ(snd_init(wave_ram_.data()), 0); }

  std::vector<uint8_t> wave_ram_ = std::vector<uint8_t>(65536);
};
