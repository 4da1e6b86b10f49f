// CD audio in the program's sound output: the playing disc's samples are
// added to the output blocks after the chips' mix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/app.h"
#include "app/settings.h"
#include "devices/cdc.h"
#include "devices/cdrom.h"
#include "machine/pit.h"
#include "machine/settings.h"
#include "platform/cdrom.h"
#include "platform/host.h"
#include "platform/sound.h"
#include "sound/mixer.h"
#include "sound/sound_stream.h"
#include "support/cd_images.h"
#include "sound/support/stream_fixture.h"
#include "sound/support/wave.h"
#include "support/temp_folder.h"

namespace cd_audio_test {
namespace {

using namespace cd_images;

class CdAudioTest : public StreamFixture {
 protected:
  void SetUp() override {
    StreamFixture::SetUp();
    write_all(dir_);
    write_disc();
    host_set_program_folder(dir_.with_slash());
    app_folder = dir_.with_slash();
    write_file(dir_.file("host.ini"), "[CD-ROM drives]\nQ = disc.cue\n");
    cd_drive_forget_all();
    settings.EnableCDROMemulation = CD_BACKEND_VOLUME;
    settings.IOCTRLdrive = 16;
    cdrom_worker_threaded = false;
    mixer_set_cd_volume(100, 100);
    cdrom_init();
    cdrom_worker_turn();
    settings.SamplingRate = output_rate();
    start();
  }
  virtual void write_disc() {}
  virtual int32_t output_rate() { return 44100; }
  void TearDown() override {
    StreamFixture::TearDown();
    cdrom_shutdown();
    cd_drive_forget_all();
    host_set_program_folder(std::string());
  }
  // The samples of every block written after the first clearing one.
  static std::vector<int16_t> written() {
    std::vector<int16_t> all;
    std::vector<SoundBlock> blocks = sound_headless_blocks();
    for (size_t b = 1; b < blocks.size(); ++b) {
      size_t at = all.size();
      all.resize(at + blocks[b].bytes.size() / 2);
      std::memcpy(all.data() + at, blocks[b].bytes.data(), blocks[b].bytes.size());
    }
    return all;
  }
  static void run_ms(int ms) {
    for (int i = 0; i < ms; ++i) {
      host_advance_clock(1);
      snd_stream_update(false);
    }
  }
  TempFolder dir_;
};

TEST_F(CdAudioTest, OneSecondOfTheTrackReachesTheOutputSampleForSample) {
  cdrom_play_msf(0, 2, 24, 0, 4, 24);
  cdrom_worker_turn();
  snd_stream_update(false);
  run_ms(1040);
  std::vector<int16_t> out = written();
  ASSERT_GE(out.size(), 2u * 44100);
  for (int k = 0; k < 44100; ++k) {
    ASSERT_EQ(out[static_cast<size_t>(2 * k)], audio_left(k)) << k;
    ASSERT_EQ(out[static_cast<size_t>(2 * k + 1)], audio_right(k)) << k;
  }
}

TEST_F(CdAudioTest, SumWithTheChipsSaturatesAndSidesKeepTheirVolume) {
  snd_beep_period = 1000000;
  snd_set_beep(0x81);  // +3072, scaled to 4608 by the conversion
  mixer_set_cd_volume(100, 50);
  cdrom_play_msf(0, 2, 42, 0, 4, 24);  // where the left samples near the top
  cdrom_worker_turn();
  snd_stream_update(false);
  std::vector<int16_t> out = written();
  ASSERT_FALSE(out.empty());
  int first = (2 * 75 + 42 - 150 - DATA_SECTORS) * 588;
  for (int k = 0; k < 100; ++k) {
    int left = 4608 + audio_left(first + k);
    int right = 4608 + audio_right(first + k) * 50 / 100;
    ASSERT_EQ(out[static_cast<size_t>(2 * k)], std::clamp(left, -32768, 32767)) << k;
    ASSERT_EQ(out[static_cast<size_t>(2 * k + 1)], std::clamp(right, -32768, 32767)) << k;
  }
  EXPECT_EQ(out[0], 32767);
}

// A disc whose audio track holds a 440 Hz tone on the left and each pair's
// number (from 1, never 0) on the right, at an output rate above the
// disc's.
class CdAudioRateTest : public CdAudioTest, public testing::WithParamInterface<int32_t> {
 protected:
  static int16_t tone(int k) { return static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 440 * k / 44100.0))); }
  static int16_t number(int k) { return static_cast<int16_t>(1 + k % 30000); }
  void write_disc() override {
    std::vector<uint8_t> bin = bin_bytes();
    uint8_t* audio = &bin[static_cast<size_t>(DATA_SECTORS) * RAW];
    for (int k = 0; k < AUDIO_SECTORS * 588; ++k) {
      const int16_t pair[2] = {tone(k), number(k)};
      std::memcpy(audio + 4 * k, pair, 4);
    }
    write_file(dir_.file("disc.bin"), bin);
  }
  int32_t output_rate() override { return GetParam(); }
};

// The whole track with a pause in a sector's middle: what is heard, the
// pause's silence left out, is output frame n playing the disc's pair
// floor(n x 44100 / rate) to the track's end, so the pitch is the disc's and
// the resumed play neither repeats nor skips a pair.
TEST_P(CdAudioRateTest, TheTrackKeepsItsPitchAndAPauseResumesOnTheNextPair) {
  const int32_t rate = GetParam();
  cdrom_play_msf(0, 2, 24, 0, 4, 24);
  cdrom_worker_turn();
  run_ms(690);  // ten updates into a half: mixed to 20 ms into it, a sector and a half
  cdrom_stop();
  cdrom_worker_turn();
  run_ms(100);
  cdrom_resume();
  cdrom_worker_turn();
  run_ms(1500);
  std::vector<int16_t> out = written();
  std::vector<int16_t> heard;  // the frames of the disc, pause left out
  size_t pause = 0;            // heard frames before the pause
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    if (out[i + 1] != 0) {
      heard.push_back(out[i]);
      heard.push_back(out[i + 1]);
    } else if (!heard.empty() && pause == 0) {
      pause = heard.size() / 2;
    }
  }
  const int64_t pairs = AUDIO_SECTORS * 588;
  ASSERT_EQ(static_cast<int64_t>(heard.size() / 2), (pairs * rate + 44100 - 1) / 44100);
  const int64_t paused_at = (static_cast<int64_t>(pause) - 1) * 44100 / rate;  // the last pair heard
  ASSERT_NE(paused_at % 588, 587) << "the pause falls inside a sector";
  for (size_t n = 0; n < heard.size() / 2; ++n) {
    const int k = static_cast<int>(static_cast<int64_t>(n) * 44100 / rate);
    ASSERT_EQ(heard[2 * n + 1], number(k)) << "frame " << n << " of " << heard.size() / 2 << ", pause after " << pause;
    ASSERT_EQ(heard[2 * n], tone(k)) << "frame " << n;
  }
  EXPECT_NEAR(rising_crossing_frequency(heard.data(), 0, heard.size() / 2, 2, rate), 440.0, 440.0 * 0.0001);
}

INSTANTIATE_TEST_SUITE_P(Rates, CdAudioRateTest, testing::Values(48000, 55000, 96000));

}  // namespace
}  // namespace cd_audio_test
