// The rhythm voices from six small sample files the test writes: levels,
// key-on restart, dump, pans, volumes, and malformed files, each of which
// leaves every voice empty and silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "plugins/whw/soundboard/opna_chip.h"
#include "soundboard/support/opna_fixture.h"
#include "soundboard/support/rhythm_samples.h"
#include "support/temp_folder.h"

namespace rhythm_test {
namespace {

using namespace rhythm_samples;

// Writes sample files to a temporary folder, loads them into a chip and compares the rendered
// frames with the samples times a gain worked out here. A test calls write_voices, then start,
// which loads the folder and opens all levels, and only then keys a voice and renders. Rendered
// output alternates left and right, and each render goes on where the last one stopped. Tests with
// a list of cases call start again on the same chip for each case.
constexpr int SAMPLES = 200;
// The place in this list is the voice's number: it selects the bit in the key register, the
// voice's level register and its entry in chip.rhythm.
const char* FILE_NAMES[RHYTHM_VOICES] = {"2608_BD.WAV", "2608_SD.WAV", "2608_TOP.WAV", "2608_HH.WAV", "2608_TOM.WAV", "2608_rym.wav"};

class Rhythm : public testing::Test {
 protected:
  // Replaces the file of bad_voice with the given bytes and leaves the other five good; -1
  // replaces none. The bytes need not be malformed: the sample rate tests pass valid files this
  // way.
  void write_voices(int bad_voice = -1, const std::string& bad = "") {
    for (int i = 0; i < RHYTHM_VOICES; ++i) {
      Wav w;
      w.samples = voice_samples(i, SAMPLES);
      write_file(folder / FILE_NAMES[i], i == bad_voice ? bad : wav_bytes(w));
    }
  }
  // Sets attenuation 0 everywhere: 0x3F is the highest total level, and 0xDF is both pan bits
  // (0x80 left, 0x40 right) with the highest voice level, 0x1F.
  void start() {
    opna_test_init(chip, folder.with_slash());
    opna_write(chip, OPNA_REG_RHYTHM_TOTAL, 0x3F);
    for (uint32_t i = 0; i < RHYTHM_VOICES; ++i) opna_write(chip, OPNA_REG_RHYTHM_VOICE + i, 0xDF);
  }
  // The shift rounds down, so at gain 4095 a sample of 1000 gives 999 but -1000 stays -1000. The
  // product fits in 32 bits even at the largest gain used here, 60096: 32768 x 60096 is about 1.97
  // billion.
  static int32_t scaled(int16_t sample, int32_t gain) { return (sample * gain) >> 12; }

  TempFolder folder;
  OpnaChip chip;
};

TEST_F(Rhythm, VoicePlaysItsSampleAtDefaultLevels) {
  write_voices();
  start();
  for (const RhythmVoice& voice : chip.rhythm) ASSERT_EQ(voice.sample.size(), size_t{SAMPLES});
  opna_write(chip, OPNA_REG_RHYTHM_KEY, 0x20);  // rim shot, from the lower-case alternate name
  // The 20 frames past the last sample show that the voice ends rather than repeats.
  std::vector<int32_t> out = opna_render(chip, SAMPLES + 20);
  std::vector<int16_t> s = voice_samples(5, SAMPLES);
  for (int n = 0; n < SAMPLES + 20; ++n) {
    int32_t want = n < SAMPLES ? scaled(s[n], 4095) : 0;
    ASSERT_EQ(out[2 * n], want) << n;
    ASSERT_EQ(out[2 * n + 1], want) << n;
  }
}

TEST_F(Rhythm, KeyOnRestartsAndDumpStops) {
  write_voices();
  start();
  std::vector<int16_t> bd = voice_samples(0, SAMPLES), sd = voice_samples(1, SAMPLES);
  opna_write(chip, OPNA_REG_RHYTHM_KEY, 0x03);
  opna_render(chip, 50);
  opna_write(chip, OPNA_REG_RHYTHM_KEY, 0x01);  // bass drum again
  // With the snare off the left side, left carries the bass drum alone, and right shows that the
  // snare went on from sample 50, since a clear key bit leaves its voice playing.
  opna_write(chip, OPNA_REG_RHYTHM_VOICE + 1, 0x5F);  // snare right only
  std::vector<int32_t> out = opna_render(chip, 10);
  for (int n = 0; n < 10; ++n) {
    EXPECT_EQ(out[2 * n], scaled(bd[n], 4095)) << n;
    EXPECT_EQ(out[2 * n + 1], scaled(bd[n], 4095) + scaled(sd[50 + n], 4095)) << n;
  }
  // Bit 7 turns the key bits into stops; the snare's bit is clear, so it plays on from sample 60.
  opna_write(chip, OPNA_REG_RHYTHM_KEY, 0x81);  // dump the bass drum
  out = opna_render(chip, 10);
  for (int n = 0; n < 10; ++n) {
    EXPECT_EQ(out[2 * n], 0) << n;
    EXPECT_EQ(out[2 * n + 1], scaled(sd[60 + n], 4095)) << n;
  }
}

TEST_F(Rhythm, LevelsAndVolumes) {
  struct Case {
    const char* name;
    uint8_t total_reg, voice_reg;
    int total_db, voice_db;
    int32_t forced_voice_volume;  // 0: as the setting gives
    int32_t attenuation;
  };
  // The attenuations add up in steps of an eighth of an octave, about 0.75 dB. A volume of +20 is
  // 10 dB, or 13.3 steps, cut to -13; -40 is 20 dB, or 26.6 steps, cut to 26, and two such volumes
  // make 52. The setting of 30 counts as 20.
  const Case cases[] = {
      {"defaults", 0x3F, 0xDF, 0, 0, 0, 0},
      {"total level 63", 0x00, 0xDF, 0, 0, 0, 63},
      {"voice level 31", 0x3F, 0xC0, 0, 0, 0, 31},
      {"total volume +20 is -13", 0x3F, 0xDF, 20, 0, 0, -13},
      {"both volumes at +20", 0x3F, 0xDF, 20, 30, 0, -26},
      {"-40 half-dB", 0x3F, 0xDF, -40, 0, 0, 26},
      {"the sum stops at -31", 0x3F, 0xDF, 20, 0, -30, -31},
      {"volumes far below the range are -40", 0x3F, 0xDF, INT_MIN, -1610612736, 0, 52},
  };
  write_voices();
  std::vector<int16_t> bd = voice_samples(0, SAMPLES);
  for (const Case& c : cases) {
    start();
    opna_write(chip, OPNA_REG_RHYTHM_TOTAL, c.total_reg);
    opna_write(chip, OPNA_REG_RHYTHM_VOICE, c.voice_reg);
    // Both volumes are set in every case, zeros included, so none is left from the case before.
    opna_set_rhythm_volume(chip, c.total_db);
    opna_set_rhythm_voice_volume(chip, 0, c.voice_db);
    // The setters can bring the sum down to -26 at most, so the limit is reached by writing the
    // field directly: -13 - 30 is -43, held at -31.
    if (c.forced_voice_volume) chip.rhythm[0].volume = c.forced_voice_volume;
    opna_write(chip, OPNA_REG_RHYTHM_KEY, 0x01);
    std::vector<int32_t> out = opna_render(chip, 20);
    // Attenuation 0 gives 65535, and the shift by 4 below makes it 4095. At 63 the power gives
    // 279, less 1 is 278, and the shift leaves 17.
    int32_t gain = static_cast<int32_t>(65536 * std::pow(2.0, -c.attenuation / 8.0)) - 1;
    for (int n = 0; n < 20; ++n) ASSERT_EQ(out[2 * n], scaled(bd[n], gain >> 4)) << c.name << " at " << n;
  }
}

TEST_F(Rhythm, PansAndMask) {
  struct Case {
    uint8_t voice_reg;
    uint32_t mask;
    bool left, right;
  };
  // Mask bit 10 silences the bass drum; bit 11 is there to show that a neighbouring bit leaves it
  // sounding.
  const Case cases[] = {{0xDF, 0, true, true}, {0x9F, 0, true, false}, {0x5F, 0, false, true},
                        {0x1F, 0, false, false}, {0xDF, 1u << 10, false, false}, {0xDF, 1u << 11, true, true}};
  write_voices();
  for (const Case& c : cases) {
    start();
    opna_set_channel_mask(chip, c.mask);
    opna_write(chip, OPNA_REG_RHYTHM_VOICE, c.voice_reg);
    opna_write(chip, OPNA_REG_RHYTHM_KEY, 0x01);
    std::vector<int32_t> out = opna_render(chip, 20);
    bool left = false, right = false;
    // Gathered over 20 frames, because a single sample may be zero even while the voice sounds.
    for (int n = 0; n < 20; ++n) {
      left |= out[2 * n] != 0;
      right |= out[2 * n + 1] != 0;
    }
    EXPECT_EQ(left, c.left) << std::hex << int(c.voice_reg) << " mask " << c.mask;
    EXPECT_EQ(right, c.right) << std::hex << int(c.voice_reg) << " mask " << c.mask;
  }
}

TEST_F(Rhythm, SampleRateSetsTheStep) {
  Wav half;
  half.rate = OPNA_TEST_RATE / 2;
  half.samples = voice_samples(0, SAMPLES);
  write_voices(0, wav_bytes(half));
  start();
  EXPECT_EQ(chip.rhythm[0].step, 512u);  // 27,733 x 1024 / 55,466
  opna_write(chip, OPNA_REG_RHYTHM_KEY, 0x01);
  std::vector<int32_t> out = opna_render(chip, 40);
  // A step of 1024 is one sample per frame, so at 512 each sample lasts two frames.
  for (int n = 0; n < 40; ++n) ASSERT_EQ(out[2 * n], scaled(half.samples[n / 2], 4095)) << n;
}

// 4,194,304 Hz times 1024 is 2^32: the step is taken whole and the sample
// still runs out, at 75.6 samples a frame.
TEST_F(Rhythm, AFastSampleEnds) {
  Wav fast;
  fast.rate = 4194304;
  fast.samples = voice_samples(0, SAMPLES);
  write_voices(0, wav_bytes(fast));
  start();
  // In 32 bits the product would wrap to 0, and the voice would never move.
  constexpr uint32_t STEP = 77434;  // 4,194,304 x 1024 / 55,466
  ASSERT_EQ(chip.rhythm[0].step, STEP);
  opna_write(chip, OPNA_REG_RHYTHM_KEY, 0x01);
  std::vector<int32_t> out = opna_render(chip, 10);
  for (uint32_t n = 0; n < 10; ++n) {
    // Frames 0, 1 and 2 read samples 0, 75 and 151; frame 3 would read 226, past the 200 samples,
    // so silence starts there.
    const uint32_t at = n * STEP >> RHYTHM_POSITION_SHIFT;
    ASSERT_EQ(out[2 * n], at < SAMPLES ? scaled(fast.samples[at], 4095) : 0) << n;
  }
  EXPECT_GE(chip.rhythm[0].position, chip.rhythm[0].size);
}

TEST_F(Rhythm, FilesThatLoadAndFilesThatDoNot) {
  struct Case {
    const char* name;
    std::function<std::string()> bytes;
    bool loads;
    int64_t refused_rate = -1;  // the rate kept for the board to tell; -1: none
  };
  auto good = [] {
    Wav w;
    w.samples = voice_samples(1, SAMPLES);
    return w;
  };
  // The strings with zero bytes are given their length, since they would otherwise end at the
  // first zero. The rate limit lies between 54 and 55: 55 x 1024 / 55,466 is 1.02, cut to a step
  // of 1, while 54 gives 0.997, cut to 0.
  const Case cases[] = {
      {"the usual file", [&] { return wav_bytes(good()); }, true},
      {"an 18-byte format chunk", [&] { Wav w = good(); w.format_size = 18; return wav_bytes(w); }, true},
      {"a chunk before data", [&] { Wav w = good(); w.extra_chunks = std::string("LIST\4\0\0\0abcd", 12); return wav_bytes(w); }, true},
      {"cut header", [&] { return wav_bytes(good()).substr(0, 30); }, false},
      {"format chunk of 12 bytes", [&] { Wav w = good(); w.format_size = 12; return wav_bytes(w); }, false},
      {"two channels", [&] { Wav w = good(); w.channels = 2; return wav_bytes(w); }, false},
      {"format 3", [&] { Wav w = good(); w.tag = 3; return wav_bytes(w); }, false},
      {"no data chunk", [&] { Wav w = good(); w.data_chunk = false; w.extra_chunks = std::string("LIST\4\0\0\0abcd", 12); return wav_bytes(w); }, false},
      {"data past the end", [&] { Wav w = good(); w.stated_data = 2 * SAMPLES + 2; return wav_bytes(w); }, false},
      {"odd byte past the end", [&] { Wav w = good(); w.stated_data = 2 * SAMPLES + 1; return wav_bytes(w); }, false},
      {"2^20 samples", [&] { Wav w = good(); w.samples.assign(1u << 20, 1); return wav_bytes(w); }, false},
      {"rate 0", [&] { Wav w = good(); w.rate = 0; return wav_bytes(w); }, false, 0},
      {"rate 55: the step at the output rate is 1", [&] { Wav w = good(); w.rate = 55; return wav_bytes(w); }, true},
      {"rate 54: a step of 0 would never end", [&] { Wav w = good(); w.rate = 54; return wav_bytes(w); }, false, 54},
      {"rate 7: a step of 0 already as the samples load", [&] { Wav w = good(); w.rate = 7; return wav_bytes(w); }, false, 7},
      {"chunk length 0xFFFFFFFF", [&] { Wav w = good(); w.extra_chunks = std::string("JUNK\xFF\xFF\xFF\xFF", 8); return wav_bytes(w); }, false},
      {"format chunk past the end", [&] { Wav w = good(); w.format_size = 0xFFFFFFF0; w.data_chunk = false; return wav_bytes(w); }, false},
  };
  for (const Case& c : cases) {
    // The chip carries over between cases, so a refused file also has to empty voices filled
    // before, and a good one has to clear an earlier refusal.
    write_voices(1, c.bytes());
    start();
    // Only a refusal over the rate records a file name. The name is also what tells a refused rate
    // of 0 from no refusal, as the rate reads 0 in both.
    EXPECT_EQ(chip.rhythm_refusal.file, c.refused_rate >= 0 ? "2608_SD.WAV" : "") << c.name;
    EXPECT_EQ(chip.rhythm_refusal.sample_rate, static_cast<uint32_t>(std::max<int64_t>(c.refused_rate, 0))) << c.name;
    for (int i = 0; i < RHYTHM_VOICES; ++i) {
      EXPECT_EQ(chip.rhythm[i].sample.empty(), !c.loads) << c.name << ", voice " << i;
      if (!c.loads) {
        EXPECT_EQ(chip.rhythm[i].size, 0u) << c.name << ", voice " << i;
      }
    }
    // Keys all six voices, so a single voice left loaded would break the silence.
    opna_write(chip, OPNA_REG_RHYTHM_KEY, 0x3F);
    std::vector<int32_t> out = opna_render(chip, 100);
    bool silent = std::all_of(out.begin(), out.end(), [](int32_t v) { return v == 0; });
    EXPECT_EQ(silent, !c.loads) << c.name;
  }
}

// One absent file, here voice 3, empties all six voices but records no refusal, unlike a file with
// an unusable rate.
TEST_F(Rhythm, MissingFileLeavesAllEmpty) {
  write_voices();
  std::filesystem::remove(folder / FILE_NAMES[3]);
  start();
  for (const RhythmVoice& voice : chip.rhythm) EXPECT_TRUE(voice.sample.empty());
  EXPECT_EQ(chip.rhythm_refusal.file, "");
}

}  // namespace
}  // namespace rhythm_test
