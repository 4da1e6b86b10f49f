// The sound board's settings as the ini file gives them, for both builds.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "plugins/whw/soundboard/opna_chip.h"
#include "plugins/whw/soundboard/tonelia_settings.h"
#include "support/temp_folder.h"

namespace tonelia_settings_test {
namespace {

// What a chip makes of the volume settings: FM factor, SSG top level,
// rhythm attenuation.
struct Levels {
  // The signs differ: a louder setting raises fm and ssg but lowers rhythm, which is an
  // attenuation. The setting 20 gives rhythm -13, and -40 gives 26.
  int32_t fm, ssg, rhythm;
};
// Sends the three volumes through the chip's own setters and reads back what they stored, so a
// case can check the setting and its effect together. Volumes are in half-dB: -40 is -20 dB, a
// tenth, which takes the SSG's top level from 5461 at 0 to 546; 20 is +10 dB, about 3.162 times,
// giving 17270.
Levels chip_levels(const ToneliaSettings& s) {
  // Not passed through opna_init: nothing is rendered, and only the fields the setters fill are
  // read.
  OpnaChip chip;
  opna_set_fm_volume(chip, s.fm);
  ssg_set_volume(chip.ssg, s.psg);
  opna_set_rhythm_volume(chip, s.rhythm);
  return {chip.fm_volume, chip.ssg.emit_table[31], chip.rhythm_total_volume};
}

// The file exists but holds only a foreign section. Its port=3 differs from the default 1, so a
// reader that ignored section names would fail here.
TEST(ToneliaSettings, DefaultsWithoutTheSection) {
  TempFolder folder;
  write_file(folder.file("host.ini"), std::string("[Other]\nport=3\n"));
  const ToneliaSettings s = tonelia_read_settings(folder.file("host.ini"), ToneliaBuild::Plus);
  EXPECT_EQ(s.port, 1);
  EXPECT_EQ(s.irq, 3);
  EXPECT_TRUE(s.romeo);
  EXPECT_EQ(s.buffer, 200);
  EXPECT_EQ(s.adpcm, 64);
  EXPECT_EQ(s.rate, 2u);
  EXPECT_EQ(s.fm, 0);
  EXPECT_EQ(s.psg, 0);
  EXPECT_EQ(s.rhythm, 0);
  EXPECT_EQ(s.fm_library, "");
}

// Out-of-range values are treated in different ways. ADPCM falls back to its default, so 500 gives
// 64 and not the nearest limit; the volumes are held to the nearest limit; buffer, port and irq
// come through as written, and tonelia_buffer_ms or a mask of the low two bits narrows them later,
// as in port=6, where 6 & 3 is 2. For romeo only the exact lower-case "true" counts: any other
// text turns it off, although a missing key leaves it on.
TEST(ToneliaSettings, ValuesAsTheFileHasThem) {
  struct Case {
    const char* line;
    // A plain function pointer, so the lambdas in the table must stay without captures.
    bool (*check)(const ToneliaSettings&);
  };
  const Case cases[] = {
      {"romeo=true", [](const ToneliaSettings& s) { return s.romeo; }},
      {"romeo=TRUE", [](const ToneliaSettings& s) { return !s.romeo; }},
      {"romeo=yes", [](const ToneliaSettings& s) { return !s.romeo; }},
      {"romeo=false", [](const ToneliaSettings& s) { return !s.romeo; }},
      {"RATE=1", [](const ToneliaSettings& s) { return s.rate == 1; }},
      {"ADPCM=500", [](const ToneliaSettings& s) { return s.adpcm == 64; }},
      {"ADPCM=-1", [](const ToneliaSettings& s) { return s.adpcm == 64; }},
      {"ADPCM=128", [](const ToneliaSettings& s) { return s.adpcm == 128; }},
      {"buffer=5", [](const ToneliaSettings& s) { return s.buffer == 5; }},
      {"port=6", [](const ToneliaSettings& s) { return (s.port & 3) == 2; }},
      {"irq=2", [](const ToneliaSettings& s) { return s.irq == 2; }},
      {"FM=-6", [](const ToneliaSettings& s) { return s.fm == -6; }},
      {"PSG=-3", [](const ToneliaSettings& s) { return s.psg == -3; }},
      {"Rhythm=4", [](const ToneliaSettings& s) { return s.rhythm == 4; }},
      {"FMSynthDll=fm.so", [](const ToneliaSettings& s) { return s.fm_library == "fm.so"; }},
      // Every setting at the extremes a file can hold: what is multiplied out
      // is held to its range first (the volumes -40..+20 half-dB, the buffer
      // 40-1000 ms with a negative value the shortest), and what the chip
      // makes of the volumes stays in range: an extreme rhythm volume is never
      // full scale.
      {"port=-2147483648", [](const ToneliaSettings& s) { return (s.port & 3) == 0; }},
      {"port=2147483647", [](const ToneliaSettings& s) { return (s.port & 3) == 3; }},
      {"irq=-1", [](const ToneliaSettings& s) { return (s.irq & 3) == 3; }},
      {"romeo=-2147483648", [](const ToneliaSettings& s) { return !s.romeo; }},
      {"buffer=-2147483648", [](const ToneliaSettings& s) { return tonelia_buffer_ms(s.buffer) == 40; }},
      {"buffer=-1", [](const ToneliaSettings& s) { return tonelia_buffer_ms(s.buffer) == 40; }},
      {"buffer=2147483647", [](const ToneliaSettings& s) { return tonelia_buffer_ms(s.buffer) == 1000; }},
      {"ADPCM=-2147483648", [](const ToneliaSettings& s) { return s.adpcm == 64; }},
      {"ADPCM=2147483647", [](const ToneliaSettings& s) { return s.adpcm == 64; }},
      {"RATE=-1", [](const ToneliaSettings& s) { return s.rate == 0xFFFFFFFF; }},  // the output's default then
      {"FM=-2147483648", [](const ToneliaSettings& s) { return s.fm == -40 && chip_levels(s).fm == 1638; }},
      {"FM=2147483647", [](const ToneliaSettings& s) { return s.fm == 20 && chip_levels(s).fm == 51810; }},
      {"PSG=-2147483648", [](const ToneliaSettings& s) { return s.psg == -40 && chip_levels(s).ssg == 546; }},
      {"PSG=2147483647", [](const ToneliaSettings& s) { return s.psg == 20 && chip_levels(s).ssg == 17270; }},
      {"Rhythm=-2147483648", [](const ToneliaSettings& s) { return s.rhythm == -40 && chip_levels(s).rhythm == 26; }},
      {"Rhythm=-1610612736", [](const ToneliaSettings& s) { return s.rhythm == -40 && chip_levels(s).rhythm == 26; }},
      {"Rhythm=2147483647", [](const ToneliaSettings& s) { return s.rhythm == 20 && chip_levels(s).rhythm == -13; }},
      {"FMSynthDll=-2147483648", [](const ToneliaSettings& s) { return s.fm_library == "-2147483648"; }},
  };
  for (const Case& c : cases) {
    // A failed check reports only a false bool, so the trace names the ini line it belongs to.
    SCOPED_TRACE(c.line);
    // A new folder for each case, so no earlier line is left in the file.
    TempFolder folder;
    write_file(folder.file("host.ini"), std::string("[Tonelia]\n") + c.line + "\n");
    EXPECT_TRUE(c.check(tonelia_read_settings(folder.file("host.ini"), ToneliaBuild::Plus)));
  }
}

// The older build has no "RATE" and no "FMSynthDll".
TEST(ToneliaSettings, TheOlderBuildReadsNeitherRateNorLibrary) {
  TempFolder folder;
  // FM=-4 shows that the section was really read; without it, the defaults expected for the other
  // two could also come from a file that was never found. RATE=1 differs from the default 2 for
  // the same reason.
  write_file(folder.file("host.ini"), std::string("[Tonelia]\nRATE=1\nFMSynthDll=fm.so\nFM=-4\n"));
  const ToneliaSettings s = tonelia_read_settings(folder.file("host.ini"), ToneliaBuild::Older);
  EXPECT_EQ(s.rate, 2u);
  EXPECT_EQ(s.fm_library, "");
  EXPECT_EQ(s.fm, -4);
}

}  // namespace
}  // namespace tonelia_settings_test
