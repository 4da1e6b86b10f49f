/*
 * Drives the sound mixer against a headless host whose lines and controls are plain data, so
 * volume changes can be checked without audio hardware. A test describes mixers, hands them to the
 * host, then calls mixer_init, which scans for usable CD and wave controls. Later volume calls are
 * judged by the sets the host recorded. Settings and the OS class are globals shared with the code
 * under test, so they must be in place before the call that reads them.
 */
#include "sound/mixer.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/app.h"
#include "app/settings.h"
#include "machine/settings.h"
#include "platform/mixer_lines.h"

namespace mixer_test {
namespace {

using Values = std::vector<uint32_t>;

MixerHostLine line(uint32_t component, uint32_t channels, std::vector<MixerHostControl> controls,
                   bool is_source = true) {
  return {0, component, channels, is_source, std::move(controls)};
}
MixerHostControl volume(uint32_t id, Values values) { return {id, MIXER_CONTROL_VOLUME, std::move(values)}; }

class MixerTest : public testing::Test {
 protected:
  void SetUp() override {
    cfg_set_defaults();
    settings.MonoralVolumeControl = 0;  // restoring the defaults keeps it
    mixer_headless_reset();
    // With class 6 the scan is skipped, so the tests that expect controls need another class
    // before mixer_init.
    app_os_class = 4;
  }
  void TearDown() override {
    mixer_headless_reset();
    app_os_class = 6;
  }
  // One mixer: a CD line (stereo, found 40000 / 20000), a wave line, and
  // lines the scan passes over.
  static void one_mixer() {
    MixerHostMixer m;
    m.destinations = {{
        line(MIXER_SOURCE_COMPACT_DISC, 2, {volume(1, {40000, 20000}), {9, 0x1234, {5, 5}}}),
        line(MIXER_SOURCE_WAVE_OUT, 1, {volume(2, {30000})}),
        line(MIXER_SOURCE_COMPACT_DISC, 2, {volume(3, {1, 1})}, false),  // a destination, not a source
        line(MIXER_SOURCE_COMPACT_DISC, 2, {{4, MIXER_CONTROL_VOLUME, {7, 7}, false}}),  // unreadable
    }};
    // The second mixer refuses to open, so the counts also show that such a mixer adds nothing.
    mixer_headless_set_mixers({m, MixerHostMixer{.opens = false, .destinations = {}}});
  }
  // Later sets overwrite earlier ones, so the newest wins. An empty result means the control was
  // never set.
  static Values last_set(uint32_t id) {
    Values v;
    for (const MixerHostSet& s : mixer_headless_sets())
      if (s.control_id == id) v = s.values;
    return v;
  }
};

TEST_F(MixerTest, VolumesAreShareOfTheFoundValues) {
  one_mixer();
  mixer_init();
  EXPECT_EQ(mixer_cd_control_count(), 1);
  EXPECT_EQ(mixer_wave_control_count(), 1);
  EXPECT_TRUE(mixer_headless_sets().empty());  // nothing asked for yet
  struct Case {
    int32_t left, right;
    Values cd;
  };
  // Per cents apply to the found 40000 / 20000, not to the last values set: after 60000 / 30000, a
  // right of 100 gives 20000 again. A left of 200 would be 80000 and stops at 65535.
  const Case cases[] = {
      {150, 150, {60000, 30000}},
      {200, 100, {65535, 20000}},
      {-20, 50, {0, 10000}},  // below 0 is silence
  };
  for (const Case& k : cases) {
    EXPECT_EQ(mixer_set_cd_volume(k.left, k.right), 1);
    EXPECT_EQ(last_set(1), k.cd) << k.left;
  }
  settings.ReverseVolumeControl = 1;
  mixer_set_cd_volume(100, 50);
  EXPECT_EQ(last_set(1), (Values{20000, 20000}));  // the guest's left drives the right
  int32_t left, right;
  mixer_cd_output_volume(&left, &right);
  EXPECT_EQ(left, 50);
  EXPECT_EQ(right, 100);
  // The wave line has one channel, so it takes the average: (50 + 150) / 2 = 100 per cent of
  // 30000. Swapping the sides cannot change that.
  mixer_set_wave_volume(50, 150);
  EXPECT_EQ(last_set(2), (Values{30000}));
  settings.WaveVolCtrl = 1;
  settings.WaveVolValue = -5;
  mixer_apply_volumes();
  EXPECT_EQ(last_set(2), (Values{0}));
  mixer_restore();
  EXPECT_EQ(last_set(1), (Values{40000, 20000}));
  EXPECT_EQ(last_set(2), (Values{30000}));
}

TEST_F(MixerTest, MonoUsesOneChannelLinesWithTheAverage) {
  MixerHostMixer m;
  m.destinations = {{line(MIXER_SOURCE_COMPACT_DISC, 1, {volume(5, {40000})})}};
  mixer_headless_set_mixers({m});
  mixer_init();
  EXPECT_EQ(mixer_cd_control_count(), 0);  // stereo wants two channels
  settings.MonoralVolumeControl = 1;
  mixer_apply_volumes();  // a new scan
  EXPECT_EQ(mixer_cd_control_count(), 1);
  // The average of 100 and 50 is 75 per cent, and 75 per cent of 40000 is 30000.
  mixer_set_cd_volume(100, 50);
  EXPECT_EQ(last_set(5), (Values{30000}));
}

TEST_F(MixerTest, The33rdControlIsIgnored) {
  MixerHostMixer m;
  std::vector<MixerHostControl> controls;
  // Ids 100 to 132 make 33 controls, so 132 is the one past the limit of 32.
  for (uint32_t id = 100; id < 133; ++id) controls.push_back(volume(id, {1000, 1000}));
  m.destinations = {{line(MIXER_SOURCE_COMPACT_DISC, 2, controls)}};
  mixer_headless_set_mixers({m});
  mixer_init();
  EXPECT_EQ(mixer_cd_control_count(), 32);
  EXPECT_EQ(mixer_set_cd_volume(50, 50), 32);
  EXPECT_TRUE(last_set(132).empty());
}

TEST_F(MixerTest, TheSettingsApplyAtEachResetAndComeBackWhenDropped) {
  one_mixer();
  settings.CDDAVolCtrl = 1;
  settings.CDDAVolValue = 50;
  mixer_init();
  // The setting of 50 per cent takes effect during mixer_init itself, with no volume call from the
  // guest.
  EXPECT_EQ(last_set(1), (Values{20000, 10000}));
  settings.CDDAVolCtrl = 0;
  mixer_apply_volumes();
  EXPECT_EQ(last_set(1), (Values{40000, 20000}));
}

// This platform's class: nothing is scanned, the per cents are kept for the
// program's own CD output.
TEST_F(MixerTest, AtOsClass6NoLineIsTouched) {
  app_os_class = 6;
  one_mixer();
  int32_t left, right;
  mixer_init();
  mixer_cd_output_volume(&left, &right);
  EXPECT_EQ(left, 100);
  EXPECT_EQ(right, 100);
  // The result counts the controls set, here none, yet the per cents are still stored and read
  // back below.
  EXPECT_EQ(mixer_set_cd_volume(30, 70), 0);
  EXPECT_TRUE(mixer_headless_sets().empty());
  mixer_cd_output_volume(&left, &right);
  EXPECT_EQ(left, 30);
  EXPECT_EQ(right, 70);
  // A new start begins at full volume again.
  mixer_init();
  mixer_cd_output_volume(&left, &right);
  EXPECT_EQ(left, 100);
  EXPECT_EQ(right, 100);
}

}  // namespace
}  // namespace mixer_test
