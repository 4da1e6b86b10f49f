#include "sound/sound_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/settings.h"
#include "machine/pit.h"
#include "machine/settings.h"
#include "platform/host.h"
#include "platform/pci.h"
#include "platform/sound.h"
#include "sound/support/stream_fixture.h"

namespace sound_stream_test {
namespace {

constexpr uint32_t BUFFER_BYTES = 14112;  // 44100 Hz, SoundbufferSize 20
constexpr uint32_t HALF_BYTES = BUFFER_BYTES / 2;
constexpr uint32_t HALF_MS = 40;          // the play cursor crosses a half

std::vector<int16_t> samples_of(const SoundBlock& block) {
  std::vector<int16_t> out(block.bytes.size() / 2);
  std::memcpy(out.data(), block.bytes.data(), out.size() * 2);
  return out;
}

class SoundStreamTest : public StreamFixture {
 protected:
  // No real chip unless a test puts the card in.
  void SetUp() override {
    StreamFixture::SetUp();
    pci_headless_reset();
  }
  void TearDown() override {
    StreamFixture::TearDown();
    pci_headless_reset();
  }
  // A beep that never turns over, so every mixed frame carries it.
  void steady_beep() {
    snd_beep_period = 1000000;
    snd_set_beep(0x81);
  }
};

TEST_F(SoundStreamTest, HalvesFillInTwoMillisecondPiecesSecondHalfFirst) {
  start();
  EXPECT_EQ(snd_buffer_bytes, BUFFER_BYTES);
  steady_beep();
  const int32_t start = snd_beep_count;
  snd_stream_update(false);  // the cursor is in the first half: the second is due at once
  EXPECT_EQ(start - snd_beep_count, 1764);
  for (int i = 0; i < 20; ++i) {
    host_advance_clock(1);
    int32_t before = snd_beep_count;
    snd_stream_update(false);
    EXPECT_EQ(before - snd_beep_count, 88) << i;  // 176 samples
  }
  host_advance_clock(HALF_MS - 20);
  int32_t before = snd_beep_count;
  snd_stream_update(false);
  EXPECT_EQ(before - snd_beep_count, 4);  // the 8 samples left
  std::vector<SoundBlock> blocks = sound_headless_blocks();
  ASSERT_EQ(blocks.size(), 3u);  // the buffer cleared, then two halves
  EXPECT_EQ(blocks[0].bytes, std::vector<uint8_t>(BUFFER_BYTES, 0));
  EXPECT_EQ(blocks[1].offset, HALF_BYTES);
  EXPECT_EQ(blocks[2].offset, 0u);
  for (int b = 1; b <= 2; ++b) {
    ASSERT_EQ(blocks[b].bytes.size(), HALF_BYTES);
    EXPECT_EQ(samples_of(blocks[b]), std::vector<int16_t>(HALF_BYTES / 2, 4608));  // 3072 x 1.5
  }
  // Then the halves alternate as the cursor moves on.
  for (int ms = 0; ms < 200; ++ms) {
    host_advance_clock(1);
    snd_stream_update(false);
  }
  blocks = sound_headless_blocks();
  ASSERT_EQ(blocks.size(), 8u);
  for (size_t b = 1; b < blocks.size(); ++b) EXPECT_EQ(blocks[b].offset, b % 2 ? HALF_BYTES : 0u) << b;
}

TEST_F(SoundStreamTest, BufferLostIsRestoredOnceAndAFailedLockKeepsItsBlock) {
  start();
  steady_beep();
  SoundFaults faults;
  faults.lost_on_lock = 1;
  sound_headless_set_faults(faults);
  snd_stream_update(false);
  ASSERT_EQ(sound_headless_blocks().size(), 2u);  // restored, then written

  faults.lost_on_lock = 1;
  faults.lost_locks = 2;  // lost again after the restore
  sound_headless_set_faults(faults);
  host_advance_clock(HALF_MS);
  int32_t before = snd_beep_count;
  snd_stream_update(false);
  EXPECT_EQ(sound_headless_blocks().size(), 2u);
  EXPECT_EQ(before - snd_beep_count, 1764);
  // The next call offers the same block again without mixing more.
  before = snd_beep_count;
  snd_stream_update(false);
  EXPECT_EQ(snd_beep_count, before);
  std::vector<SoundBlock> blocks = sound_headless_blocks();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[2].offset, 0u);
  EXPECT_EQ(samples_of(blocks[2]), std::vector<int16_t>(HALF_BYTES / 2, 4608));
}

TEST_F(SoundStreamTest, ChosenDeviceFallsBackToTheDefaultThenToSilence) {
  settings.DeviceNo = 1;
  SoundFaults faults;
  faults.fail_create = {1};
  sound_headless_set_faults(faults);
  start();
  EXPECT_EQ(snd_output_rate, 44100);
  EXPECT_EQ(snd_device_selected(), 0);
  snd_shutdown();

  faults.fail_create = {0, 1};
  sound_headless_set_faults(faults);
  start();
  EXPECT_EQ(snd_output_rate, 0);
  EXPECT_EQ(pit_output_rate, 44100u);  // the timers read silence as 44100
  size_t blocks = sound_headless_blocks().size();
  snd_stream_update(false);
  EXPECT_EQ(sound_headless_blocks().size(), blocks);
}

TEST_F(SoundStreamTest, ChosenDeviceIsUsedAndListed) {
  sound_headless_set_devices({"Speakers", "Headphones"});
  settings.DeviceNo = 2;
  start();
  EXPECT_EQ(snd_device_selected(), 2);
  ASSERT_EQ(snd_device_count(), 3);
  std::string name;
  snd_device_name(2, &name);
  EXPECT_EQ(name, "Headphones");
  snd_device_name(8, &name);
  EXPECT_EQ(name, "");
  snd_device_name(3, &name);
  EXPECT_EQ(name, "");
}

TEST_F(SoundStreamTest, BufferCreationFailureMeansSilence) {
  SoundFaults faults;
  faults.fail_buffer = true;
  sound_headless_set_faults(faults);
  start();
  EXPECT_EQ(snd_output_rate, 0);
}

TEST_F(SoundStreamTest, SamplingRateZeroOpensNoDevice) {
  settings.SamplingRate = 0;
  start();
  EXPECT_EQ(snd_output_rate, 0);
  EXPECT_EQ(snd_device_count(), 0);
  EXPECT_EQ(ym2612_regs()->rate, 44100);
}

// FM keeps its pitch and pace at every rate: the engine runs at the output rate.
TEST_F(SoundStreamTest, FmEngineRunsAtTheOutputRate) {
  for (int32_t rate : {22050, 48000, 96000}) {
    settings.SamplingRate = rate;
    start();
    EXPECT_EQ(snd_output_rate, rate);
    EXPECT_EQ(ym2612_regs()->rate, rate);
    snd_shutdown();
  }
}

TEST_F(SoundStreamTest, PauseStopsThePlayAndFillsSilence) {
  start();
  steady_beep();
  snd_pause();
  host_advance_clock(100);
  snd_stream_update(true);
  std::vector<SoundBlock> blocks = sound_headless_blocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].bytes, std::vector<uint8_t>(HALF_BYTES, 0));
  // Stopped: the cursor has not moved, so no other half is due.
  for (int i = 0; i < 30; ++i) snd_stream_update(true);
  EXPECT_EQ(sound_headless_blocks().size(), 2u);
  snd_resume();
  host_advance_clock(HALF_MS);
  snd_stream_update(false);
  EXPECT_EQ(sound_headless_blocks().size(), 3u);
}

TEST(SoundConvertTest, BothPathsSaturateAndMmxScales) {
  struct Case {
    int32_t in;
    int16_t mmx, portable;
  };
  const Case cases[] = {
      {40000, 32767, 32767}, {-40000, -32768, -32768}, {20000, 30000, 20000},
      {-3073, -4610, -3073}, {0, 0, 0},
  };
  for (const Case& c : cases) {
    int16_t out;
    host_cpu_features[0] = 1;
    snd_convert(&c.in, &out, 1);
    EXPECT_EQ(out, c.mmx) << c.in;
    host_cpu_features[0] = 0;
    snd_convert(&c.in, &out, 1);
    EXPECT_EQ(out, c.portable) << c.in;
  }
}

TEST_F(SoundStreamTest, BeepSquareWaveReloadsFromThePeriodWithEitherSource) {
  host_cpu_features[0] = 0;
  start();
  snd_beep_period = 3;
  snd_set_beep(0x01);  // the port source
  EXPECT_TRUE(snd_beep_on);
  snd_set_beep(0x81);  // the timer source too: no restart
  snd_set_beep(0x00);  // the port off: the timer keeps it on
  EXPECT_TRUE(snd_beep_on);
  snd_stream_update(false);
  std::vector<int16_t> s = samples_of(sound_headless_blocks().back());
  const int16_t want[] = {3072, 3072, 3072, 3072, 3072, 3072, -3073, -3073, -3073, -3073, -3073, -3073, 3072};
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(s[i], want[i]) << i;
  snd_set_beep(0x80);
  EXPECT_FALSE(snd_beep_on);
  // On again: the count restarts from the period and the wave from +3072.
  snd_beep_period = 2;
  snd_set_beep(0x01);
  EXPECT_EQ(snd_beep_count, 2);
  EXPECT_EQ(snd_beep_amp, 3072);
}

// The beep is added after the filter: with the filter at its narrowest, a
// steady beep still comes out at its exact level from the first sample on.
TEST_F(SoundStreamTest, TheBeepBypassesTheFilter) {
  settings.FilterEnable = 1;
  settings.FilterCutOffFreq = 0;  // 3 kHz
  settings.FilterOrder = 3;       // 101 taps
  start();
  ASSERT_TRUE(snd_filter_on);
  steady_beep();
  snd_stream_update(false);
  EXPECT_EQ(samples_of(sound_headless_blocks().back()), std::vector<int16_t>(HALF_BYTES / 2, 4608));
}

// A keyed FM voice sounds from the engine, unless the real chip plays the
// FM part: then the engine is not mixed at all.
TEST_F(SoundStreamTest, TheEngineIsSilentWhileTheRealChipPlays) {
  for (bool chip : {false, true}) {
    SCOPED_TRACE(chip);
    pci_headless_reset();
    if (chip) pci_headless_set_card({});
    settings.ROMEOenable = 1;
    start();
    ASSERT_EQ(realchip_active, chip);
    // Channel 1 as a plain sine at full level: algorithm 7, operator 1 only.
    const uint32_t regs[][2] = {{0xB0, 0x07}, {0xB4, 0xC0}, {0x30, 0x01}, {0x40, 0x00}, {0x44, 0x7F},
                                {0x48, 0x7F}, {0x4C, 0x7F}, {0x50, 0x1F}, {0x80, 0x0F}, {0xA4, 0x22},
                                {0xA0, 0x0E}, {0x28, 0x10}};
    for (const auto& r : regs) {
      ym2612_write_address0(0x4D8, r[0], 1);
      ym2612_write_data0(0x4DA, r[1], 1);
    }
    ASSERT_TRUE(snd_fm_active);
    // The next half the play cursor asks for.
    const size_t before = sound_headless_blocks().size();
    for (int ms = 0; ms < 100 && sound_headless_blocks().size() == before; ++ms) {
      snd_stream_update(false);
      host_advance_clock(1);
    }
    ASSERT_GT(sound_headless_blocks().size(), before);
    std::vector<int16_t> s = samples_of(sound_headless_blocks().back());
    const bool silent = std::all_of(s.begin(), s.end(), [](int16_t v) { return v == 0; });
    EXPECT_EQ(silent, chip);
    snd_shutdown();
  }
}

}  // namespace
}  // namespace sound_stream_test
