#include "sound/sound_ports.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "app/settings.h"
#include "machine/io_bus.h"
#include "machine/pic.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "sound/mixer.h"
#include "sound/pcm.h"
#include "sound/sound_stream.h"
#include "sound/ym2612.h"
#include "support/temp_state_file.h"

namespace sound_ports_test {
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
    pcm_reset();
    ym2612_ports_reset();  // the timer flags show in the status port
    cd_volumes.clear();
    // Installed after the resets, so a volume they might send is not recorded and each test starts
    // with an empty list.
    mixer_cd_volume_seam = record_cd_volume;
  }
  // The seam is global and outlives the fixture; left set, it would go on recording for later
  // tests in the same program.
  void TearDown() override { mixer_cd_volume_seam = nullptr; }
  // The CD volume given last, after setting the left level through port 0x4E2.
  std::pair<int32_t, int32_t> left_level(uint32_t select, uint32_t level) {
    io_out(0x4E3, 1, select);
    io_out(0x4E2, 1, level);
    // The pair of -1 matches no expected volume, so a missing call fails the comparison instead of
    // reading the back of an empty vector.
    return cd_volumes.empty() ? std::make_pair(-1, -1) : cd_volumes.back();
  }
};

TEST_F(SoundPortsTest, ResetValuesAndTheSmallLatches) {
  EXPECT_EQ(snd_ports.evol2_data[3], 33);
  EXPECT_EQ(snd_ports.evol1_sel_latch[2], 4);
  io_out(0x4EC, 1, 0x5A);
  EXPECT_EQ(io_in(0x4EC, 1) & 0xFF, 0x5Au);
  // Set directly because a write through the port reads back as 0, as the 0x33 below shows.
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
  // Select 0x06 is channel 2 in the low two bits plus bit 2, the channel's switch. The data keeps
  // six bits, so 0xFF is stored as 63.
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
  // Select 0x00 names channel 0 with its switch bit clear, so the left side is 0 whatever its
  // level. The right side still has its reset level: 3300 / 63 gives 52.
  EXPECT_EQ(left_level(0x00, 63), std::make_pair(0, 52));  // channel 0 off; right 33 x 100 / 63
  EXPECT_EQ(left_level(0x04, 63), std::make_pair(100, 52));
  size_t calls = cd_volumes.size();
  io_out(0x4E2, 1, 63);  // the same again
  EXPECT_EQ(cd_volumes.size(), calls);
  settings.IgnoreVolumeControl = 1;
  // Level 10 would give 15 per cent, a new value, so only the setting can be holding this call
  // back.
  io_out(0x4E2, 1, 10);
  EXPECT_EQ(cd_volumes.size(), calls);
}

// A reset sets the mixer's line from the settings, so the guest's first
// volume after it reaches the mixer even when it equals the last one.
TEST_F(SoundPortsTest, AfterAResetTheSameCdVolumeReachesTheMixerAgain) {
  const std::vector<std::pair<int32_t, int32_t>> reset_levels{{52, 52}};  // 33 x 100 / 63 each
  io_out(0x4E3, 1, 0x04);
  EXPECT_EQ(cd_volumes, reset_levels);
  snd_ports_reset();
  // Cleared after the reset, so the comparison below sees only what the select write sends.
  cd_volumes.clear();
  io_out(0x4E3, 1, 0x04);
  EXPECT_EQ(cd_volumes, reset_levels);
}

TEST_F(SoundPortsTest, CdVolumeScaledByTheConfiguredValue) {
  settings.CDDAVolCtrl = 1;
  settings.CDDAVolValue = 80;
  EXPECT_EQ(left_level(0x04, 63).first, 80);
  // 32 x 100 / 63 is 50, and 80 per cent of that is 40.
  EXPECT_EQ(left_level(0x04, 32).first, 40);
}

TEST_F(SoundPortsTest, InterruptStatusShowsTimerFlagsAndThePcm) {
  ym_ports.flag_b = true;
  pcm_irq_pending = true;
  // 8 for the PCM and 1 for the timer flag.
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
  pic_interp_irq_entry = [](uint32_t) { return 1; };
  snd_raise_irq();
  pic_service();
  // Drops the request but leaves the line in service, so a request bit seen later must come from a
  // new raise.
  pic_lower_irq(13);
  ASSERT_TRUE(pic_line_in_service(13));
  // The raise is held back only with the PCM interrupt pending and the line in service; once the
  // flag clears, the same call gets through although the line is still being served.
  pcm_irq_pending = true;
  snd_raise_irq();
  EXPECT_EQ(pic_read_slave_status(0x10, 1) & 0x20, 0u);
  pcm_irq_pending = false;
  snd_raise_irq();
  EXPECT_EQ(pic_read_slave_status(0x10, 1) & 0x20, 0x20u);
}

TEST_F(SoundPortsTest, ChunkLayout) {
  pcm_cur_channel = 5;
  pcm_ch.addr[7] = 0x1234567;
  snd_beep_count = 77;
  // The low half of the square wave: ~3072 is -3073, stored as 0xFFFFF3FF.
  snd_beep_amp = ~SND_BEEP_AMP;
  snd_beep_by_port = true;
  snd_ports.evol2_data[1] = 40;
  ym_ports.addr1 = 0xB4;
  ym_ports.flag_b = true;
  pcm_irq_pending = true;
  pcm_irq_mask = 0x81;
  std::vector<uint8_t> record = saved_record(snd_save_state, SND_STATE_SIZE);
  ASSERT_EQ(record.size(), SND_STATE_SIZE);
  EXPECT_EQ(le32(record, 4), 5u);
  // Channel 7 of an array of four-byte entries that starts at 12.
  EXPECT_EQ(le32(record, 12 + 28), 0x1234567u);
  EXPECT_EQ(le32(record, 140), 8u);  // pan_left[0] after reset
  EXPECT_EQ(le32(record, 592), 77u);
  EXPECT_EQ(le32(record, 596), 0xFFFFF3FFu);
  EXPECT_EQ(record[601], 1);
  EXPECT_EQ(le32(record, 672 + 4), 40u);
  EXPECT_EQ(le32(record, 696), 0xB4u);
  EXPECT_EQ(record[717], 1);
  EXPECT_EQ(record[718], 1);
  EXPECT_EQ(le32(record, 720), 0x81u);
}

// Fields at their extremes are masked to their registers' widths; the PCM
// steps come from FD at this run's rate.
TEST_F(SoundPortsTest, CraftedChunksAreMaskedOrRefused) {
  snd_output_rate = 44100;
  TempStateFile file;
  ASSERT_EQ(file.load_chunk("SOUNDHW", std::vector<uint8_t>(SND_STATE_SIZE, 0xFF), 0, snd_load_state), STATE_OK);
  EXPECT_EQ(pcm_cur_channel, 7);
  EXPECT_EQ(pcm_cur_bank, 15);
  for (int c = 0; c < PCM_CHANNELS; ++c) {
    EXPECT_EQ(pcm_ch.addr[c], 0x7FFFFFF);
    EXPECT_EQ(pcm_ch.loop_addr[c], 0x7FFFFFF);
    EXPECT_EQ(pcm_ch.pan_left[c], 15);
    EXPECT_EQ(pcm_ch.env[c], 255);
    EXPECT_EQ(pcm_ch.start[c], 255);
    EXPECT_EQ(pcm_ch.fd[c], 0xFFFF);
    EXPECT_LE(pcm_ch.vol_left[c], 4207);
    EXPECT_EQ(pcm_ch.step[c], pcm_step_for(0xFFFF, 44100));
    EXPECT_EQ(pcm_bank_irq_flag[c], 1);
  }
  // All ones reads as -1, and the load raises the count to 1; the zero in the short chunk below
  // ends at 1 too.
  EXPECT_EQ(snd_beep_count, 1);
  EXPECT_EQ(snd_beep_amp, ~SND_BEEP_AMP);
  EXPECT_EQ(snd_ports.evol2_data[0], 63);
  EXPECT_EQ(snd_ports.evol2_select, 0xFF);
  EXPECT_EQ(ym_ports.ta_low, 3);
  EXPECT_EQ(ym_ports.tb, 0xFF);
  EXPECT_EQ(pcm_irq_mask, 0xFF);
  EXPECT_GT(ym2612_timer_a_seconds(), 0.0);
  EXPECT_GT(ym2612_timer_b_seconds(), 0.0);

  // A short chunk loads as if its tail were zero.
  std::vector<uint8_t> short_chunk(600, 0);
  short_chunk[596] = 0x00;
  ASSERT_EQ(file.load_chunk("SOUNDHW", short_chunk, 0, snd_load_state), STATE_OK);
  EXPECT_EQ(snd_beep_count, 1);
  EXPECT_EQ(snd_beep_amp, ~SND_BEEP_AMP);
}

TEST_F(SoundPortsTest, LoadAppliesTheCdVolume) {
  // Written past the port, so the mixer has not heard of this level; the 100 expected below can
  // only come from the load.
  snd_ports.evol2_data[0] = 63;
  std::vector<uint8_t> record = saved_record(snd_save_state, SND_STATE_SIZE);
  cd_volumes.clear();
  TempStateFile file;
  ASSERT_EQ(file.load_chunk("SOUNDHW", record, 0, snd_load_state), STATE_OK);
  ASSERT_FALSE(cd_volumes.empty());
  EXPECT_EQ(cd_volumes.back(), std::make_pair(100, 52));
}

}  // namespace
}  // namespace sound_ports_test
