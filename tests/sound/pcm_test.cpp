#include "sound/pcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "app/app.h"
#include "app/emu_loop.h"
#include "app/settings.h"
#include "machine/io_bus.h"
#include "machine/pic.h"
#include "machine/settings.h"
#include "platform/host.h"
#include "platform/sound.h"
#include "sound/sound_ports.h"
#include "sound/sound_stream.h"
#include "sound/support/wave.h"
#include "support/temp_state_file.h"

namespace pcm_test {
namespace {

constexpr uint32_t IRR_LINE13 = 0x20;  // slave IRR bit of line 13

class PcmTest : public testing::Test {
 protected:
  void SetUp() override {
    cfg_set_defaults();
    io_map_init(latches_.data(), nullptr);
    pic_reset();
    pcm_reset();
    snd_wave_ram = wave_.data();
    snd_output_rate = 44100;
    host_cpu_features[0] = 1;
  }
  void TearDown() override { host_cpu_features[0] = 0; }
  // Channel c on: full envelope and pans, start page start_page, loop page
  // loop_page, FD fd.
  void play(int c, uint32_t start_page, uint32_t loop_page = 0, uint32_t fd = 0x800) {
    io_out(0x4F7, 1, 0xC0 | c);
    io_out(0x4F0, 1, 255);
    io_out(0x4F1, 1, 0xFF);
    io_out(0x4F2, 1, fd & 0xFF);
    io_out(0x4F3, 1, fd >> 8);
    io_out(0x4F4, 1, 0);
    io_out(0x4F5, 1, loop_page);
    io_out(0x4F6, 1, start_page);
    uint32_t playing = 1u << c;  // a clear bit leaves a playing channel alone
    for (int other = 0; other < PCM_CHANNELS; ++other) playing |= pcm_ch.on[other] ? 1u << other : 0;
    io_out(0x4F8, 1, 0xFF & ~playing);
  }
  // Channel 0 afresh from address 0, its loop at 0, at FD fd, on one
  // mixing path at one output rate.
  void play_from_zero(bool mmx, int32_t rate, uint32_t fd) {
    pcm_reset();
    host_cpu_features[0] = mmx;
    snd_output_rate = rate;
    play(0, 0x00, 0x00, fd);
  }
  // A step of exactly one byte per pair of frames, without a fraction.
  static void one_byte_a_pair(int c) {
    pcm_ch.step[c] = 2048;
    pcm_step_fraction.step[c] = 0;
  }
  std::vector<int32_t> mix(int pairs) {
    std::vector<int32_t> block(static_cast<size_t>(pairs) * 4);
    pcm_mix(block.data(), static_cast<int>(block.size()));
    return block;
  }
  void put_in_service_13() {
    io_out(0x12, 1, 0x00);
    io_out(0x02, 1, 0x00);
    pic_interp_irq_entry = [](uint32_t) { return 1; };
    pic_raise_irq(13);
    pic_service();
    pic_lower_irq(13);
    ASSERT_TRUE(pic_line_in_service(13));
  }
  std::vector<uint8_t> latches_ = std::vector<uint8_t>(65536);
  std::vector<uint8_t> wave_ = std::vector<uint8_t>(65536, 0x81);
};

TEST_F(PcmTest, PortsSetTheRegistersOfTheSelectedChannel) {
  io_out(0x4F7, 1, 0x85);
  EXPECT_TRUE(pcm_master_on);
  EXPECT_EQ(pcm_cur_bank, 5);
  EXPECT_EQ(latches_[0x4F7], 5);  // the wave window follows
  io_out(0x4F7, 1, 0xC3);
  EXPECT_TRUE(pcm_master_on);
  EXPECT_EQ(pcm_cur_channel, 3);
  EXPECT_EQ(pcm_cur_bank, 5);
  io_out(0x4F0, 1, 255);
  io_out(0x4F1, 1, 0x7F);
  EXPECT_EQ(pcm_ch.vol_left[3], 4207);
  EXPECT_EQ(pcm_ch.vol_right[3], 1963);  // 255 x 7 + 178
  io_out(0x4F0, 1, 1);  // an envelope of 1 is silence
  EXPECT_EQ(pcm_ch.env[3], 0);
  EXPECT_EQ(pcm_ch.vol_left[3], 0);
  io_out(0x4F2, 1, 0x00);
  io_out(0x4F3, 1, 0x08);
  EXPECT_EQ(pcm_ch.fd[3], 0x800);
  EXPECT_EQ(pcm_ch.step[3], 1934);
  io_out(0x4F4, 1, 0x34);
  io_out(0x4F5, 1, 0x12);
  EXPECT_EQ(pcm_ch.loop_addr[3], 0x1234 << 11);
  // A word write takes the low byte: the position stays inside wave memory.
  io_out(0x4F6, 2, 0x1234);
  EXPECT_EQ(pcm_ch.start[3], 0x34);
  EXPECT_EQ(pcm_ch.addr[3], 0x3400 << 11);
  io_out(0x4EA, 2, 0x1A5);
  EXPECT_EQ(io_in(0x4EA, 1) & 0xFF, 0xA5u);
  EXPECT_EQ(pcm_bank_irq_enable[0], 1);
  EXPECT_EQ(pcm_bank_irq_enable[1], 0);
  EXPECT_EQ(pcm_bank_irq_enable[7], 1);
  EXPECT_EQ(pcm_ch.env[0], 0);  // other channels untouched
}

TEST_F(PcmTest, TheMonitorReadsOneRegisterOfEveryChannel) {
  play(6, 0x12, 0x34, 0x0567);
  io_out(0x4EA, 1, 0x40);
  struct Case {
    int which;
    int32_t value;
  };
  const Case cases[] = {
      {1, 1},    {2, 255},   {3, 15},           {4, 15},   {5, 0x67},   {6, 0x05},
      {8, 0x34}, {9, 0x12},  {7, 0x3400 << 11}, {10, 0x567}, {11, 1}, {0, 0x1200 << 11},
  };
  for (const Case& k : cases) {
    int32_t out[PCM_CHANNELS];
    EXPECT_TRUE(pcm_monitor_registers(k.which, out));
    EXPECT_EQ(out[6], k.value) << k.which;
  }
}

// One byte per pair of frames; 0x81, 0x00, 0x7F at volume 4207 (left) and
// 1963 (right).
TEST_F(PcmTest, EachPathTurnsBytesIntoPairsOfFrames) {
  struct Case {
    bool mmx;
    int32_t frames[6];
    int32_t right_last;
  };
  const Case cases[] = {
      {true, {65, 131, -1, -132, -8480, -16828}, -7852},  // -128 x 1963 >> 5
      {false, {65, 131, 131, 131, -8283, -16697}, -7791},  // 0x00 repeats; -127 x 1963 >> 5
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mmx);
    pcm_reset();
    host_cpu_features[0] = k.mmx;
    wave_[0] = 0x81;
    wave_[1] = 0x00;
    wave_[2] = 0x7F;
    play(0, 0);
    io_out(0x4F1, 1, 0x7F);
    one_byte_a_pair(0);
    std::vector<int32_t> out = mix(3);
    for (int f = 0; f < 6; ++f) EXPECT_EQ(out[f * 2], k.frames[f]) << f;
    EXPECT_EQ(out[11], k.right_last);
    EXPECT_EQ(pcm_ch.addr[0], 3 << 11);
  }
}

// FD 0x800 at 44100 Hz: a step of 1934.996 (126,811,912 / 65536) per pair;
// 100 pairs move 193,499 / 2048 bytes: 94 whole chip samples of one byte,
// and what is left waits for the next.
TEST_F(PcmTest, AStepOf1934AdvancesByItsFraction) {
  play(0, 0x10);
  EXPECT_EQ(pcm_ch.step[0], 1934);
  EXPECT_EQ(pcm_step_fraction.step[0], 65288u);
  mix(100);
  EXPECT_EQ(pcm_ch.addr[0], (0x1000 + 94) << 11);
  EXPECT_EQ(pcm_ch.bank_count[0], 193499 - 94 * 2048);
}

// However small or large its FD, at every rate and on every path, a channel
// moves by FD / 2048 bytes per chip sample: in one second FD x
// 20833.333333 / 2048 bytes, to within one 2048th. With or without an
// output, the position moves in whole FDs, as the chip's does, and the rest
// waits in bank_count.
TEST_F(PcmTest, AChannelMovesByItsExactStepAtEveryFd) {
  enum Path { MMX, PORTABLE, SILENT };
  for (Path path : {MMX, PORTABLE, SILENT}) {
    for (int32_t rate : {22050, 44100, 48000, 96000}) {
      for (uint32_t fd : {0x0001u, 0x0002u, 0x0020u, 0x0041u, 0x0800u, 0x08C6u, 0x1000u, 0x1801u}) {
        SCOPED_TRACE(testing::Message() << "path " << path << ", rate " << rate << ", FD " << fd);
        play_from_zero(path == MMX, rate, fd);
        const int count = 2 * rate;  // one second of interleaved samples
        if (path == SILENT)
          pcm_advance_silent(count);
        else
          pcm_mix(std::vector<int32_t>(static_cast<size_t>(count)).data(), count);
        EXPECT_EQ(pcm_ch.addr[0] % fd, 0);
        EXPECT_LT(pcm_ch.bank_count[0], static_cast<int32_t>(fd));
        EXPECT_NEAR(pcm_ch.addr[0] + pcm_ch.bank_count[0], 20833.333333 * fd, 1.0);
      }
    }
  }
}

// A loop of 4 KB ended by one marker that the chip's walk from the loop
// address lands on, the rest of wave memory silent: at every rate and on
// both paths the channel takes the marker every time round, also where a
// pair of frames passes over the marker's chip sample (two chip samples or
// more a pair), so every 100 ms of output plays.
TEST_F(PcmTest, ALoopMarkerTheChipLandsOnIsAlwaysTaken) {
  struct Case {
    int32_t rate;
    uint32_t fd;
    uint32_t marker;  // a byte the walk from 0 lands on
  };
  const Case cases[] = {
      {48000, 0x1000, 0x1000},
      {44100, 0x08C6, 0x1000},  // the walk's 3735th chip sample
      {22050, 0x1000, 0x1000},  // 1.89 chip samples a pair: the 1084th pair ends on it
      {22050, 0x1000, 0x0FFE},  // the 2047th, which the 1084th pair passes over
      {22050, 0x3000, 0x0FF6},  // the 681st, which the 361st pair passes over
      {22050, 0x08C6, 0x1000},
  };
  for (bool mmx : {true, false}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << "MMX " << mmx << ", rate " << k.rate << ", FD " << k.fd);
      std::fill(wave_.begin(), wave_.end(), 0x80);  // silence
      std::fill(wave_.begin(), wave_.begin() + k.marker, 0xC0);
      wave_[k.marker] = 0xFF;
      play_from_zero(mmx, k.rate, k.fd);
      const int window_pairs = k.rate / 20;  // 100 ms
      int playing = 0;
      for (int window = 0; window < 77; ++window) {
        std::vector<int32_t> out = mix(window_pairs);
        playing += std::find(out.begin(), out.end(), 0) == out.end();
      }
      EXPECT_EQ(playing, 77);
    }
  }
}

// A marker between the chip's samples is never read: the channel goes on
// past it (FD 0x1000, two bytes a chip sample from 0, a marker at 0x1001).
TEST_F(PcmTest, AMarkerTheChipStepsOverIsNotTaken) {
  wave_[0x1001] = 0xFF;
  for (bool mmx : {true, false}) {
    for (int32_t rate : {22050, 44100, 48000}) {
      SCOPED_TRACE(testing::Message() << "MMX " << mmx << ", rate " << rate);
      play_from_zero(mmx, rate, 0x1000);
      const int pairs = rate / 20;  // 100 ms, some 2083 chip samples
      mix(pairs);
      EXPECT_EQ(pcm_ch.addr[0] >> 11, static_cast<int32_t>(pairs * 20833.333333 * 2 / rate) * 2);
    }
  }
}

TEST_F(PcmTest, ALoopMarkerJumpsToTheLoopAddress) {
  for (bool mmx : {true, false}) {
    SCOPED_TRACE(mmx);
    pcm_reset();
    host_cpu_features[0] = mmx;
    wave_[0x200] = 0x90;
    wave_[0x201] = 0xFF;
    wave_[0x500] = 0xA0;
    play(0, 0x02, 0x05);
    one_byte_a_pair(0);
    std::vector<int32_t> out = mix(3);
    EXPECT_EQ(out[3], 16 * 4207 >> 5);
    EXPECT_EQ(out[7], 32 * 4207 >> 5);  // the marker's pair comes from the loop address
    EXPECT_EQ(out[11], 1 * 4207 >> 5);
    EXPECT_EQ(pcm_ch.addr[0], 0x502 << 11);
  }
}

TEST_F(PcmTest, ARestartSkipsAMarkerAtTheStart) {
  wave_[0x300] = 0xFF;
  play(2, 0x03);
  EXPECT_EQ(pcm_ch.addr[2], 0x301 << 11);
  EXPECT_EQ(pcm_ch.on[2], 1);
  // A clear bit for a playing channel changes nothing; a set bit stops it.
  pcm_ch.addr[2] = 0x1234;
  io_out(0x4F8, 1, 0xFB);
  EXPECT_EQ(pcm_ch.addr[2], 0x1234);
  io_out(0x4F8, 1, 0xFF);
  EXPECT_EQ(pcm_ch.on[2], 0);
}

// Marker, then a marker at the loop address: the channel falls silent; only
// the MMX path raises the loop address's part.
TEST_F(PcmTest, TwoMarkersInARowSilenceTheChannel) {
  for (bool mmx : {true, false}) {
    SCOPED_TRACE(mmx);
    pcm_reset();
    host_cpu_features[0] = mmx;
    wave_[0x101] = 0xFF;
    wave_[0x4000] = 0xFF;
    io_out(0x4EA, 1, 0x04);  // part 2: 0x4000-0x5FFF
    play(0, 0x01, 0x40);
    one_byte_a_pair(0);
    std::vector<int32_t> out = mix(4);
    EXPECT_EQ(out[3], 131);
    for (int i = 4; i < 16; ++i) EXPECT_EQ(out[i], 0) << i;
    EXPECT_EQ(pcm_ch.on[0], 1);
    EXPECT_EQ(pcm_bank_irq_flag[2], mmx ? 1 : 0);
    EXPECT_EQ(pcm_irq_pending, mmx);
  }
}

// The play position crossing a 4 KB boundary raises the interrupt of the
// 8 KB part it was in, when that part is enabled.
TEST_F(PcmTest, FourKilobyteCrossingsRaiseTheirPartsInterrupt) {
  struct Case {
    uint32_t start_page, mask, flags;
  };
  const Case cases[] = {
      {0x0F, 0x01, 0x01},  // 0x1000, the middle of part 0
      {0x1F, 0x01, 0x01},  // 0x2000, the end of part 0
      {0x1F, 0x02, 0x00},
      {0x2F, 0x02, 0x02},
      {0xFF, 0x80, 0x80},  // the wrap at 64 KB
      {0x0F, 0x00, 0x00},
  };
  for (bool mmx : {true, false}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << mmx << " " << k.start_page << " " << k.mask);
      pcm_reset();
      pic_reset();
      host_cpu_features[0] = mmx;
      io_out(0x4EA, 1, k.mask);
      play(0, k.start_page);
      one_byte_a_pair(0);
      pcm_ch.bank_count[0] = 5;  // what a pair gathered short of a chip sample stays
      mix(255);
      EXPECT_EQ(pcm_irq_pending, false);
      mix(2);
      EXPECT_EQ(pcm_irq_pending, k.flags != 0);
      EXPECT_EQ((pic_read_slave_status(0x10, 1) & IRR_LINE13) != 0, k.flags != 0);
      EXPECT_EQ(io_in(0x4E9, 1) & 0x08, k.flags ? 0x08u : 0u);
      EXPECT_EQ(io_in(0x4EB, 1) & 0xFF, k.flags);
      EXPECT_EQ(io_in(0x4EB, 1) & 0xFF, 0u);  // read and cleared
      EXPECT_FALSE(pcm_irq_pending);
      EXPECT_EQ(pcm_ch.bank_count[0], 5);
    }
  }
}

// A marker on the last byte of a 4 KB block sends the position back to the
// loop address and counts as the crossing its next byte would have been.
TEST_F(PcmTest, AMarkerOnTheLastByteOfABlockCountsAsItsCrossing) {
  wave_[0x0FFF] = 0xFF;
  for (bool mmx : {true, false}) {
    SCOPED_TRACE(mmx);
    pcm_reset();
    host_cpu_features[0] = mmx;
    io_out(0x4EA, 1, 0x01);
    play(0, 0x0F, 0x00);
    one_byte_a_pair(0);
    mix(255);
    EXPECT_FALSE(pcm_irq_pending);
    mix(1);
    EXPECT_EQ(pcm_ch.addr[0], 1 << 11);
    EXPECT_TRUE(pcm_irq_pending);
    EXPECT_EQ(pcm_bank_irq_flag[0], 1);
  }
}

// While IRQ 13 is in service with no PCM interrupt waiting, the MMX path
// raises the line (it marks the interrupt afterwards); the portable path
// marks it first and so holds the line back.
TEST_F(PcmTest, TheOrderOfMarkingAndRaisingFollowsThePath) {
  for (bool mmx : {true, false}) {
    SCOPED_TRACE(mmx);
    pcm_reset();
    pic_reset();
    put_in_service_13();
    host_cpu_features[0] = mmx;
    io_out(0x4EA, 1, 0x01);
    play(0, 0x0F);
    one_byte_a_pair(0);
    mix(257);
    EXPECT_TRUE(pcm_irq_pending);
    EXPECT_EQ((pic_read_slave_status(0x10, 1) & IRR_LINE13) != 0, mmx);
  }
}

TEST_F(PcmTest, TheMuteMaskSilencesAChannelThatStillMoves) {
  io_out(0x4EA, 1, 0x01);
  play(0, 0x0F);
  play(1, 0x20);
  io_out(0x4F1, 1, 0x00);  // channel 1 silent through its pans
  one_byte_a_pair(0);
  one_byte_a_pair(1);
  settings.pcm_mute_mask = 0x01;
  std::vector<int32_t> out = mix(257);
  for (int32_t v : out) ASSERT_EQ(v, 0);
  EXPECT_EQ(pcm_ch.addr[0], 0x1001 << 11);
  EXPECT_EQ(pcm_bank_irq_flag[0], 1);
  EXPECT_EQ(pcm_ch.vol_left[0], 4207);  // put back after the call
  settings.pcm_mute_mask = 0x02;
  out = mix(1);
  EXPECT_EQ(out[3], 131);
}

// Two bytes a chip sample (FD 0x1000), under two chip samples a pair of
// frames or over: a loop of one square wave of 64 bytes sounds at the same
// pitch at every rate and on both paths, 20833.3 x 2 / 64 = 651 Hz; the
// jump at its marker costs no time.
TEST_F(PcmTest, AtEveryRateAChannelKeepsItsPitch) {
  for (uint32_t i = 0; i < 64; ++i) wave_[i] = i < 32 ? 0xC0 : 0x40;
  wave_[64] = 0xFF;
  for (bool mmx : {true, false}) {
    for (int32_t rate : {22050, 44100, 48000}) {
      SCOPED_TRACE(testing::Message() << "MMX " << mmx << ", rate " << rate);
      play_from_zero(mmx, rate, 0x1000);
      EXPECT_EQ(pcm_ch.step[0] >= 0x1000, rate == 22050);
      std::vector<int32_t> out = mix(rate / 2);  // one second
      EXPECT_NEAR(rising_crossing_frequency(out.data(), 0, out.size() / 2, 2, rate), 20833.333333 * 2 / 64, 1.0);
    }
  }
}

// Ten emulated minutes at 22050 Hz: the channel with the smallest large step
// and the one with the largest still move by their exact steps each second,
// on the chip's grid of whole FDs.
TEST_F(PcmTest, TenMinutesLeaveNoChannelFrozen) {
  snd_output_rate = 22050;
  const uint32_t fds[] = {0x0880, 0xFFFF};
  for (int c = 0; c < 2; ++c) play(c, 0x00, 0x00, fds[c]);
  ASSERT_GE(pcm_ch.step[0], 0x1000);
  constexpr int PAIRS_PER_SECOND = 22050 / 2;
  std::vector<int32_t> block(PAIRS_PER_SECOND * 4);
  for (int second = 0; second < 600; ++second) {
    int32_t before[2] = {pcm_ch.addr[0], pcm_ch.addr[1]};
    pcm_mix(block.data(), static_cast<int>(block.size()));
    for (int c = 0; c < 2; ++c) {
      // FD / 2048 bytes a chip sample, modulo the 64 KB of positions.
      const int64_t want = pcm_fine_step_for(static_cast<int32_t>(fds[c]), 22050) * PAIRS_PER_SECOND / 65536 % 0x8000000;
      int64_t off = (pcm_ch.addr[c] - before[c] - want) & 0x7FFFFFF;
      if (off >= 0x4000000) off -= 0x8000000;
      ASSERT_LE(std::abs(off), static_cast<int64_t>(fds[c])) << "second " << second << ", FD " << fds[c];
      ASSERT_LT(pcm_ch.bank_count[c], static_cast<int32_t>(fds[c]));
    }
  }
}

// A saved channel loads with its position and what it gathered toward the
// next chip sample, and walks on from there on the chip's grid.
TEST_F(PcmTest, ASavedPositionLoadsAndWalksOn) {
  for (bool mmx : {true, false}) {
    SCOPED_TRACE(mmx);
    pcm_reset();
    host_cpu_features[0] = mmx;
    play(0, 0x00, 0x00, 0x8C6);
    mix(1000);
    const int32_t addr = pcm_ch.addr[0], gathered = pcm_ch.bank_count[0];
    ASSERT_GT(gathered, 0);
    std::vector<uint8_t> record = saved_record(snd_save_state, SND_STATE_SIZE);
    pcm_reset();
    TempStateFile file;
    ASSERT_EQ(file.load_chunk("SOUNDHW", record, 0, snd_load_state), STATE_OK);
    EXPECT_EQ(pcm_ch.addr[0], addr);
    EXPECT_EQ(pcm_ch.bank_count[0], gathered);
    mix(1000);
    EXPECT_EQ((pcm_ch.addr[0] - addr) % 0x8C6, 0);
    EXPECT_GT(pcm_ch.addr[0], addr);
  }
}

// A crafted "SOUNDHW" chunk: every field at its widest; the channels then
// play and move on inside wave memory.
TEST_F(PcmTest, CraftedChannelFieldsStayInsideWaveMemory) {
  TempStateFile file;
  std::vector<uint8_t> crafted(SND_STATE_SIZE, 0xFF);
  ASSERT_EQ(file.load_chunk("SOUNDHW", crafted, 0, snd_load_state), STATE_OK);
  for (int c = 0; c < PCM_CHANNELS; ++c) {
    ASSERT_EQ(pcm_ch.on[c], 1);
    ASSERT_LE(static_cast<uint32_t>(pcm_ch.addr[c]), 0x7FFFFFFu);
    ASSERT_LE(static_cast<uint32_t>(pcm_ch.loop_addr[c]), 0x7FFFFFFu);
  }
  wave_[0xFFFF] = 0xFF;  // a marker under the loop address as well
  for (bool mmx : {true, false}) {
    host_cpu_features[0] = mmx;
    mix(5000);
    pcm_advance_silent(20000);
    for (int c = 0; c < PCM_CHANNELS; ++c) EXPECT_LE(static_cast<uint32_t>(pcm_ch.addr[c]), 0x7FFFFFFu) << c;
  }
}

class PcmSilentTest : public PcmTest {
 protected:
  void SetUp() override {
    PcmTest::SetUp();
    host_use_virtual_clock(1000);
    sound_headless_reset();
    settings.SamplingRate = 0;
    emu_ms_elapsed = 5000;
    ASSERT_EQ(snd_init(wave_.data()), 0);
    ASSERT_EQ(snd_output_rate, 0);
  }
  void TearDown() override {
    snd_shutdown();
    host_use_real_clock();
    PcmTest::TearDown();
  }
};

// Without an output the channels move by the emulated time, in pairs of
// frames at 44100 Hz, and their bank interrupts keep coming.
TEST_F(PcmSilentTest, ChannelsMoveByTheEmulatedTime) {
  io_out(0x4EA, 1, 0x01);
  play(0, 0x00);
  EXPECT_EQ(pcm_ch.step[0], 1934);
  io_out(0x4F7, 1, 0x80);
  snd_stream_update(false);
  EXPECT_EQ(pcm_ch.addr[0], 0);
  emu_ms_elapsed += 100;  // 4410 frames, 2205 steps of 1934.996: 4,266,666 / 2048ths
  snd_stream_update(false);
  EXPECT_EQ(pcm_ch.addr[0], 2083 << 11);  // whole chip samples of one byte
  EXPECT_EQ(pcm_ch.bank_count[0], 4266666 - (2083 << 11));
  emu_ms_elapsed -= 50;  // a re-synchronised clock moves nothing back
  snd_stream_update(false);
  EXPECT_EQ(pcm_ch.addr[0], 2083 << 11);
  EXPECT_FALSE(pcm_irq_pending);
  emu_ms_elapsed += 120;
  snd_stream_update(false);
  EXPECT_TRUE(pcm_irq_pending);
  EXPECT_EQ(pcm_bank_irq_flag[0], 1);
}

// Two loops, each ended by a marker on the first byte the chip's walk from
// its start lands on at or past its end, with their 4 KB crossings enabled:
// 0x0000 to 0x1000 on channel 0, one crossing a pass (part 0), and 0x4000
// to 0x7000 on channel 1, three (parts 2, 2 and 3). Through the sound
// stream for ten emulated seconds, without an output and at every output
// rate, the guest reading the bank flags each millisecond as its interrupt
// handler would: the loop passes and the bank interrupts it sees are those
// of the chip's own walk, and the same within one with and without an
// output (an output runs ahead of the clock by its buffer).
TEST_F(PcmSilentTest, TheGuestSeesTheSameInterruptsWithAndWithoutAnOutput) {
  constexpr int SECONDS = 10;
  const int chip_samples = static_cast<int>(SECONDS * 20833.333333);
  const struct {
    uint32_t from, to;
  } loops[] = {{0x0000, 0x1000}, {0x4000, 0x7000}};
  for (uint32_t fd : {0x08C6u, 0x0C00u, 0x1000u}) {
    // The chip sample that first reaches a distance from a loop's start.
    auto first_at = [fd](uint32_t bytes) { return static_cast<int>(((static_cast<uint64_t>(bytes) << 11) + fd - 1) / fd); };
    std::fill(wave_.begin(), wave_.end(), 0xC0);
    int chip_passes[2], chip_interrupts[2] = {0, 0};
    for (int c = 0; c < 2; ++c) {
      // A pass ends on the marker, which it reaches at its last crossing.
      const int pass = first_at(loops[c].to - loops[c].from);
      wave_[loops[c].from + (static_cast<uint64_t>(pass) * fd >> 11)] = 0xFF;
      chip_passes[c] = chip_samples / pass;
      for (int from = 0; from < chip_samples; from += pass)
        for (uint32_t crossing = 0x1000; crossing <= loops[c].to - loops[c].from; crossing += 0x1000)
          chip_interrupts[c] += from + first_at(crossing) <= chip_samples;
    }
    struct Seen {
      int passes[2] = {0, 0};
      int interrupts[2] = {0, 0};  // parts 0, and 2 and 3
    };
    Seen silent;
    for (int32_t rate : {0, 22050, 44100, 48000}) {
      SCOPED_TRACE(testing::Message() << "FD " << fd << ", rate " << rate);
      snd_shutdown();
      sound_headless_reset();
      settings.SamplingRate = rate;
      ASSERT_EQ(snd_init(wave_.data()), 0);
      ASSERT_EQ(snd_output_rate, rate);
      io_out(0x4EA, 1, 0x0D);
      for (int c = 0; c < 2; ++c) play(c, loops[c].from >> 8, loops[c].from >> 8, fd);
      Seen seen;
      int32_t last[2] = {pcm_ch.addr[0], pcm_ch.addr[1]};
      for (int ms = 0; ms < SECONDS * 1000; ++ms) {
        host_advance_clock(1);
        ++emu_ms_elapsed;
        snd_stream_update(false);
        for (int c = 0; c < 2; ++c) {
          seen.passes[c] += pcm_ch.addr[c] < last[c];
          last[c] = pcm_ch.addr[c];
        }
        if (pcm_irq_pending) {
          const uint32_t flags = io_in(0x4EB, 1) & 0xFF;
          seen.interrupts[0] += flags & 1;
          seen.interrupts[1] += (flags >> 2 & 1) + (flags >> 3 & 1);
        }
      }
      if (rate == 0) silent = seen;
      for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(testing::Message() << "channel " << c);
        EXPECT_NEAR(seen.passes[c], chip_passes[c], 1);
        EXPECT_NEAR(seen.passes[c], silent.passes[c], 1);
        EXPECT_NEAR(seen.interrupts[c], chip_interrupts[c], 1);
        EXPECT_NEAR(seen.interrupts[c], silent.interrupts[c], 1);
      }
    }
  }
}

}  // namespace
}  // namespace pcm_test
