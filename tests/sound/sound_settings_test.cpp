// Every sound setting of ryt.ini at the extremes a file can hold: each one
// is taken into its range as it is read, and the sums made with it (buffer
// size, host mixer lines, the guest's CD volume, the MIDI volume) come out
// in range, with the volumes switched on so that they are all used.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/settings.h"
#include "machine/io_bus.h"
#include "machine/pic.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "platform/host.h"
#include "platform/mixer_lines.h"
#include "platform/pci.h"
#include "platform/sound.h"
#include "platform/winmm.h"
#include "sound/midi.h"
#include "sound/mixer.h"
#include "sound/sound_ports.h"
#include "sound/sound_stream.h"
#include "sound/ym2612.h"
#include "support/temp_folder.h"

namespace sound_settings_test {
namespace {

constexpr uint32_t CD_FOUND_LEFT = 40000, CD_FOUND_RIGHT = 20000, WAVE_FOUND = 30000;

class SoundSettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = settings;
    app_folder = folder_.path().string() + "/";
    host_use_virtual_clock(1000);
    midi_host_use_real(false);
    app_os_class = 4;  // the mixers are scanned
    io_map_init(latches_.data(), nullptr);
    sched_init();
    pic_reset();
    ym2612_destroy();  // the start makes its own engine
  }
  void TearDown() override {
    midi_shutdown();
    snd_shutdown();
    mixer_headless_reset();
    midi_headless_reset();
    pci_headless_reset();
    sound_headless_reset();
    host_use_real_clock();
    app_os_class = 6;
    settings = saved_;  // the defaults leave some keys as a file had them
  }
  // Fresh hosts: a sound device, a MIDI output, a card, one mixer with a
  // CD line and a wave line.
  static void fresh_hosts() {
    sound_headless_reset();
    midi_headless_reset();
    pci_headless_reset();
    pci_headless_set_card({});
    mixer_headless_reset();
    MixerHostMixer m;
    m.destinations = {{
        {1, MIXER_SOURCE_COMPACT_DISC, 2, true, {{1, MIXER_CONTROL_VOLUME, {CD_FOUND_LEFT, CD_FOUND_RIGHT}}}},
        {2, MIXER_SOURCE_WAVE_OUT, 1, true, {{2, MIXER_CONTROL_VOLUME, {WAVE_FOUND}}}},
    }};
    mixer_headless_set_mixers({m});
  }
  // The file: the line of the case first in its section, where it decides;
  // then every volume and the MIDI output on.
  void load(const std::string& section, const std::string& line) {
    const std::string on = "MIDIenable=1\r\nFilterEnable=1\r\nWaveVolCtrl=1\r\nCDDAVolCtrl=1\r\nMIDIVolCtrl=1\r\n";
    const bool sound = section == "Sound Emulation";
    write_file(folder_.file("ryt.ini"), "[General]\r\nfirstboot=0\r\n[Sound Emulation]\r\n" +
                                            (sound ? line + "\r\n" : "") + on + "[CDROM Emulation]\r\n" +
                                            (sound ? "" : line + "\r\n"));
    ASSERT_FALSE(cfg_load_ini());
  }
  static std::vector<uint32_t> last_set(uint32_t id) {
    std::vector<uint32_t> v;
    for (const MixerHostSet& s : mixer_headless_sets())
      if (s.control_id == id) v = s.values;
    return v;
  }
  static uint32_t share(int64_t per_cent, uint32_t found) {
    return static_cast<uint32_t>(std::min<int64_t>(per_cent * found / 100, 0xFFFF));
  }
  Settings saved_;
  TempFolder folder_;
  std::vector<uint8_t> latches_ = std::vector<uint8_t>(65536);
  std::vector<uint8_t> wave_ram_ = std::vector<uint8_t>(65536);
};

TEST_F(SoundSettingsTest, ExtremeValuesAreHeldBeforeTheyAreUsed) {
  const std::pair<const char*, const char*> keys[] = {
      {"Sound Emulation", "SoundbufferSize"},     {"Sound Emulation", "SamplingRate"},
      {"Sound Emulation", "MIDIenable"},          {"Sound Emulation", "MIDIebaleIn"},
      {"Sound Emulation", "MIDIdeviceA"},         {"Sound Emulation", "MIDIdeviceIn"},
      {"Sound Emulation", "PCM16enable"},         {"Sound Emulation", "DeviceNo"},
      {"Sound Emulation", "MIDIcardType"},        {"Sound Emulation", "ROMEOenable"},
      {"Sound Emulation", "ROMEObusDevFunc"},     {"Sound Emulation", "FilterEnable"},
      {"Sound Emulation", "FilterWindowFunc"},    {"Sound Emulation", "FilterCutOffFreq"},
      {"Sound Emulation", "FilterOrder"},         {"Sound Emulation", "WaveVolCtrl"},
      {"Sound Emulation", "WaveVolValue"},        {"Sound Emulation", "CDDAVolCtrl"},
      {"Sound Emulation", "CDDAVolValue"},        {"Sound Emulation", "MIDIVolCtrl"},
      {"Sound Emulation", "MIDIVolValue"},        {"CDROM Emulation", "ReverseVolumeControl"},
      {"CDROM Emulation", "MonoralVolumeControl"}, {"CDROM Emulation", "IgnoreVolumeControl"},
  };
  const char* const extremes[] = {"-2147483648", "-1", "2147483647"};
  for (const auto& [section, key] : keys) {
    for (const char* value : extremes) {
      SCOPED_TRACE(testing::Message() << key << "=" << value);
      fresh_hosts();
      load(section, std::string(key) + "=" + value);
      const Settings& s = settings;
      ASSERT_GE(s.SoundbufferSize, 10);
      ASSERT_LE(s.SoundbufferSize, 100);
      for (int32_t index : {s.FilterWindowFunc, s.FilterCutOffFreq}) {
        ASSERT_GE(index, 0);
        ASSERT_LE(index, 4);
      }
      ASSERT_GE(s.FilterOrder, 0);
      ASSERT_LE(s.FilterOrder, 3);
      for (int32_t per_cent : {s.WaveVolValue, s.CDDAVolValue, s.MIDIVolValue}) {
        ASSERT_GE(per_cent, 0);
        ASSERT_LE(per_cent, 200);
      }

      ASSERT_EQ(snd_init(wave_ram_.data()), 0);
      if (s.SamplingRate) {
        EXPECT_EQ(snd_buffer_bytes, (16u * s.SoundbufferSize * s.SamplingRate / 1000 + 15) / 16 * 16);
      }
      mixer_init();
      midi_init();
      // Both CD channels on at the top level.
      for (uint32_t channel : {0x04u, 0x05u}) {
        snd_write_evol2_select(0x4E3, channel, 1);
        snd_write_evol2_data(0x4E2, 63, 1);
      }
      int32_t left, right;
      mixer_cd_output_volume(&left, &right);
      for (int32_t per_cent : {left, right}) {
        EXPECT_GE(per_cent, 0);
        EXPECT_LE(per_cent, 200);
      }
      if (!s.IgnoreVolumeControl && !s.ReverseVolumeControl && !s.MonoralVolumeControl) {
        EXPECT_EQ(last_set(1), (std::vector<uint32_t>{share(left, CD_FOUND_LEFT), share(right, CD_FOUND_RIGHT)}));
      }
      EXPECT_EQ(last_set(2), std::vector<uint32_t>{share(s.WaveVolValue, WAVE_FOUND)});
      if (s.MIDIenable) {
        EXPECT_EQ(midi_headless_volume(), share(s.MIDIVolValue, 0xFFFF) * 0x10001u);
      }
      midi_shutdown();
      snd_shutdown();
    }
  }
}

}  // namespace
}  // namespace sound_settings_test
