// The sound board's settings as the ini file gives them, for both builds.
#include <gtest/gtest.h>

#include <string>

#include "plugins/whw/tonelia/tonelia_settings.h"
#include "support/temp_folder.h"

namespace tonelia_settings_test {
namespace {

TEST(ToneliaSettings, DefaultsWithoutTheSection) {
  TempFolder folder;
  write_file(folder.file("host.ini"), std::string("[Other]\nport=3\n"));
  const ToneliaSettings s = tonelia_read_settings(folder.file("host.ini"), ToneliaBuild::Plus);
  EXPECT_EQ(s.port, 1);
  EXPECT_EQ(s.irq, 3);
  EXPECT_TRUE(s.romeo);
  EXPECT_EQ(s.buffer, 200u);
  EXPECT_EQ(s.adpcm, 64);
  EXPECT_EQ(s.rate, 2u);
  EXPECT_EQ(s.fm, 0);
  EXPECT_EQ(s.psg, 0);
  EXPECT_EQ(s.rhythm, 0);
  EXPECT_EQ(s.fm_library, "");
}

TEST(ToneliaSettings, ValuesAsTheFileHasThem) {
  struct Case {
    const char* line;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempFolder folder;
    write_file(folder.file("host.ini"), std::string("[Tonelia]\n") + c.line + "\n");
    EXPECT_TRUE(c.check(tonelia_read_settings(folder.file("host.ini"), ToneliaBuild::Plus)));
  }
}

// The older build has no "RATE" and no "FMSynthDll".
TEST(ToneliaSettings, TheOlderBuildReadsNeitherRateNorLibrary) {
  TempFolder folder;
  write_file(folder.file("host.ini"), std::string("[Tonelia]\nRATE=1\nFMSynthDll=fm.so\nFM=-4\n"));
  const ToneliaSettings s = tonelia_read_settings(folder.file("host.ini"), ToneliaBuild::Older);
  EXPECT_EQ(s.rate, 2u);
  EXPECT_EQ(s.fm_library, "");
  EXPECT_EQ(s.fm, -4);
}

}  // namespace
}  // namespace tonelia_settings_test
