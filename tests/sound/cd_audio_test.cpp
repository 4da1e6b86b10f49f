// CD audio in the program's sound output: the playing disc's samples are
// added to the output blocks after the chips' mix.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "support/temp_folder.h"

namespace cd_audio_test {
namespace {

using namespace cd_images;

class CdAudioTest : public StreamFixture {
 protected:
  void SetUp() override {
    StreamFixture::SetUp();
    write_all(dir_);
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
    start();
  }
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

}  // namespace
}  // namespace cd_audio_test
