#include "sound/sound_ports.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "machine/io_bus.h"
#include "machine/pic.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "sound/mixer.h"
#include "sound/pcm.h"
#include "sound/sound_stream.h"
#include "sound/ym2612.h"

namespace {

std::vector<std::pair<int32_t, int32_t>> cd_volumes;
void record_cd_volume(int32_t left, int32_t right) { cd_volumes.emplace_back(left, right); }

class SoundPortsTest : public testing::Test {
 protected:
  void SetUp() override {
    cfg_set_defaults();
    io_map_init(nullptr, nullptr);  // the static port lists
    pic_reset();
    snd_ports_reset();
    cd_volumes.clear();
    mixer_cd_volume_seam = record_cd_volume;
  }
  void TearDown() override { mixer_cd_volume_seam = nullptr; }
  // The CD volume given last, after setting the left level through port 0x4E2.
  std::pair<int32_t, int32_t> left_level(uint32_t select, uint32_t level) {
    io_out(0x4E3, 1, select);
    io_out(0x4E2, 1, level);
    return cd_volumes.empty() ? std::make_pair(-1, -1) : cd_volumes.back();
  }
};

TEST_F(SoundPortsTest, ResetValuesAndTheSmallLatches) {
  EXPECT_EQ(snd_ports.evol2_data[3], 33);
  EXPECT_EQ(snd_ports.evol1_sel_latch[2], 4);
  io_out(0x4EC, 1, 0x5A);
  EXPECT_EQ(io_in(0x4EC, 1) & 0xFF, 0x5Au);
  snd_ports.word_04d5 = 7;
  EXPECT_EQ(io_in(0x4D5, 1) & 0xFF, 7u);
  io_out(0x4D5, 1, 0x33);
  EXPECT_EQ(io_in(0x4D5, 1) & 0xFF, 0u);
  // Port 0x4E8 toggles 1, 0, 1 after a write.
  io_out(0x4E8, 1, 0);
  EXPECT_EQ(io_in(0x4E8, 1) & 0xFF, 1u);
  EXPECT_EQ(io_in(0x4E8, 1) & 0xFF, 0u);
  EXPECT_EQ(io_in(0x4E8, 1) & 0xFF, 1u);
  // The first volume chip: data to the channel the select names.
  io_out(0x4E1, 1, 0x06);
  io_out(0x4E0, 1, 0xFF);
  EXPECT_EQ(snd_ports.evol1_data[2], 63);
  EXPECT_EQ(snd_ports.evol1_sel_latch[2], 6);
  EXPECT_EQ(io_in(0x4E1, 1) & 0xFF, 6u);
  io_out(0x4E3, 1, 0x07);
  io_out(0x4E2, 1, 21);
  EXPECT_EQ(io_in(0x4E2, 1) & 0xFF, 21u);
  EXPECT_EQ(io_in(0x4E3, 1) & 0xFF, 7u);
  EXPECT_TRUE(cd_volumes.empty());  // channels 2 and 3 are not the CD's
}

TEST_F(SoundPortsTest, CdVolumeFollowsTheChannelSwitchAndReachesTheMixerOnce) {
  EXPECT_EQ(left_level(0x00, 63), std::make_pair(0, 52));  // channel 0 off; right 33 x 100 / 63
  EXPECT_EQ(left_level(0x04, 63), std::make_pair(100, 52));
  size_t calls = cd_volumes.size();
  io_out(0x4E2, 1, 63);  // the same again
  EXPECT_EQ(cd_volumes.size(), calls);
  settings.IgnoreVolumeControl = 1;
  io_out(0x4E2, 1, 10);
  EXPECT_EQ(cd_volumes.size(), calls);
}

TEST_F(SoundPortsTest, CdVolumeScaledByTheConfiguredValue) {
  settings.CDDAVolCtrl = 1;
  settings.CDDAVolValue = 80;
  EXPECT_EQ(left_level(0x04, 63).first, 80);
  EXPECT_EQ(left_level(0x04, 32).first, 40);
}

TEST_F(SoundPortsTest, InterruptStatusShowsTimerFlagsAndThePcm) {
  ym_ports.flag_b = true;
  pcm_irq_pending = true;
  EXPECT_EQ(io_in(0x4E9, 1) & 0xFF, 9u);
  pcm_irq_pending = false;
  EXPECT_EQ(io_in(0x4E9, 1) & 0xFF, 1u);
  ym_ports.flag_b = false;
  EXPECT_EQ(io_in(0x4E9, 1) & 0xFF, 0u);
}

TEST_F(SoundPortsTest, SamplingInputIsSilenceWithoutCdAudio) {
  cpu_slice_cycles = 0x80;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(io_in(0x4E7, 1) & 0xFF, 0x80u);
}

TEST_F(SoundPortsTest, PcmInterruptIsNotRaisedAgainWhileServed) {
  snd_raise_irq();
  EXPECT_EQ(pic_read_slave_status(0x10, 1) & 0x20, 0x20u);
  pic_lower_irq(13);
  // Deliver line 13 so that it is in service.
  io_out(0x12, 1, 0x00);
  io_out(0x02, 1, 0x00);
  pic_interp_irq_entry = [](uint32_t) { return 0; };
  snd_raise_irq();
  pic_service();
  pic_lower_irq(13);
  ASSERT_TRUE(pic_line_in_service(13));
  pcm_irq_pending = true;
  snd_raise_irq();
  EXPECT_EQ(pic_read_slave_status(0x10, 1) & 0x20, 0u);
  pcm_irq_pending = false;
  snd_raise_irq();
  EXPECT_EQ(pic_read_slave_status(0x10, 1) & 0x20, 0x20u);
}

}  // namespace
