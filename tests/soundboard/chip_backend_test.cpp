// The emulation back-end with stand-ins for the outside FM library: binding
// at each restart, the register filter, one frame rendered before each
// forwarded write, rendering in step with the 10 µs tick, the chip's timers,
// the replay order, and the older build's genpfm.dll.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/module.h"
#include "platform/sound.h"
#include "plugins/whw/soundboard/adpcm.h"
#include "plugins/whw/soundboard/board.h"
#include "plugins/whw/soundboard/chip_backend.h"
#include "plugins/whw/soundboard/dsout.h"
#include "plugins/whw/soundboard/tonelia_settings.h"
#include "soundboard/support/rhythm_samples.h"
#include "support/headless_log.h"
#include "support/temp_folder.h"

namespace chip_backend_test {
namespace {

const std::string FAKE_FM = std::string(RYT_FAKE_FM_DIR) + "fake_fm.so";
const std::string FAKE_FM_NO_VERSION = std::string(RYT_FAKE_FM_DIR) + "fake_fm_no_version.so";
constexpr uint32_t RATE_44100 = 1;
constexpr uint32_t RATE_55466 = 2;
constexpr int FM_SETTING = -6;

std::vector<uint32_t> periodic_commands;
uint32_t WHW_CALL fake_periodic(uint32_t* slot, uint32_t command, uint32_t one, PeriodicCallbackFn callback) {
  EXPECT_NE(slot, nullptr);
  EXPECT_EQ(one, 1u);
  EXPECT_EQ(callback, softchip_tick);
  periodic_commands.push_back(command);
  return 1;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int fm_volume_for(int half_db) {
  OpnaChip chip;
  opna_set_fm_volume(chip, half_db);
  return chip.fm_volume;
}

class EmulationBackend : public testing::Test {
 protected:
  void SetUp() override {
    host_use_virtual_clock(1000);
    sound_headless_reset();
    setenv("RYT_FAKE_FM_LOG", folder.file("fm.log").c_str(), 1);
    unsetenv("RYT_FAKE_FM_FAIL");
    tonelia = {};
    tonelia.settings.fm = FM_SETTING;
    std::memset(&adpcm, 0, sizeof adpcm);  // as the plug-in's load leaves it
    periodic_commands.clear();
    softchip_set_host("/nonexistent-ryt-samples/", fake_periodic, module_main());
    dsout_clear_streams();
  }
  void TearDown() override {
    // The library a test bound is let go, so the next test binds its own.
    emulation_backend.shutdown();
    dsout_close();
    sound_headless_reset();
    host_use_real_clock();
    unsetenv("RYT_FAKE_FM_LOG");
    unsetenv("RYT_FAKE_FM_FAIL");
  }
  void start(const std::string& library, uint32_t rate_index = RATE_55466, uint32_t ms = 200) {
    tonelia.settings.fm_library = library;
    ASSERT_TRUE(dsout_open(0, rate_index, ms));
    emulation_backend.start();
    dsout_restart();
  }
  std::vector<std::string> calls() { return lines_of(read_file(folder.file("fm.log"))); }
  void clear_calls() { write_file(folder.file("fm.log"), std::string()); }

  TempFolder folder;
};

TEST_F(EmulationBackend, BindsTheLibraryAndMutesTheChipsFm) {
  start(FAKE_FM);
  EXPECT_TRUE(softchip_fm_bound());
  EXPECT_EQ(calls(), (std::vector<std::string>{"fm_create 7987200 55466", "fm_setvolfm -6"}));
  EXPECT_EQ(softchip.fm_volume, fm_volume_for(SOFTCHIP_FM_MUTED));
  EXPECT_EQ(periodic_commands, (std::vector<uint32_t>{1, 0, 3}));

  // Reloaded at the next restart, freed at shutdown.
  clear_calls();
  dsout_restart();
  EXPECT_EQ(calls(), (std::vector<std::string>{"unloaded", "fm_create 7987200 55466", "fm_setvolfm -6"}));
  clear_calls();
  periodic_commands.clear();
  emulation_backend.shutdown();
  EXPECT_EQ(calls(), (std::vector<std::string>{"fm_reset", "unloaded"}));
  EXPECT_EQ(periodic_commands, std::vector<uint32_t>{2});
  EXPECT_FALSE(softchip_fm_bound());
}

// Without a usable library the chip plays its own FM at the FM setting, and
// nothing is called.
TEST_F(EmulationBackend, WithoutAUsableLibraryTheChipPlaysItsFm) {
  struct Case {
    const char* name;
    std::string library;
    bool fail_create;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"empty path", "", false, {}},
      {"missing file", "/nonexistent-ryt/fm.so", false, {}},
      {"no fm_getdllver", FAKE_FM_NO_VERSION, false, {"unloaded"}},
      {"fm_create fails", FAKE_FM, true, {"fm_create 7987200 55466", "unloaded"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_calls();
    if (c.fail_create) setenv("RYT_FAKE_FM_FAIL", "1", 1);
    start(c.library);
    unsetenv("RYT_FAKE_FM_FAIL");
    EXPECT_FALSE(softchip_fm_bound());
    EXPECT_EQ(softchip.fm_volume, fm_volume_for(FM_SETTING));
    EXPECT_NE(softchip.fm_volume, fm_volume_for(0));
    emulation_backend.write_bank0(0x30, 0x11);
    EXPECT_EQ(calls(), c.calls);
    dsout_close();
    dsout_clear_streams();
  }
}

// Bank 0 above the LFO register and below 0xC0, bank 1 from 0x30: one frame
// is rendered, then the library gets the write. The chip gets every write.
TEST_F(EmulationBackend, ForwardsTheFmRegistersAfterOneFrame) {
  start(FAKE_FM);
  struct Case {
    int bank;
    uint32_t reg;
    bool forwarded;
  };
  const Case cases[] = {{0, 0x22, false}, {0, 0x23, true},  {0, 0xBF, true},  {0, 0xC0, false},
                        {0, 0x07, false}, {1, 0x2F, false}, {1, 0x30, true},  {1, 0xB6, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bank << " " << std::hex << c.reg);
    clear_calls();
    const uint32_t before = dsout_view().write_frame;
    (c.bank ? emulation_backend.write_bank1 : emulation_backend.write_bank0)(c.reg, 0x5A);
    EXPECT_EQ(dsout_view().write_frame - before, c.forwarded ? 1u : 0u);
    char line[32];
    std::snprintf(line, sizeof line, "fm_setreg %03X 5A", c.bank * 0x100 + c.reg);
    EXPECT_EQ(calls(), c.forwarded ? std::vector<std::string>{line} : std::vector<std::string>{});
    const uint32_t address = c.bank * 0x100 + c.reg;
    if (address < 0x10) {
      EXPECT_EQ(softchip.ssg.reg[address], 0x5A);
    }
  }
}

// The library's FM is in the chip-rate source while it is bound.
TEST_F(EmulationBackend, TheLibrarysFmReachesTheSource) {
  start(FAKE_FM);
  std::vector<int32_t> frames(2 * 256);
  dsout_chip_source(frames.data(), 256);
  for (uint32_t n = 0; n < 256; ++n) ASSERT_EQ(frames[2 * n], (n / 64) % 2 ? -3000 : 3000) << n;
}

// 100,000 ticks at 44,100 Hz make 44,099 frames: the 16.16 accumulator
// carries the fraction from tick to tick.
TEST_F(EmulationBackend, TicksRenderInStepWithEmulatedTime) {
  start("", RATE_44100, 1000);
  uint32_t rendered = 0;
  for (int chunk = 0; chunk < 10; ++chunk) {
    const uint32_t before = dsout_view().write_frame;
    for (int i = 0; i < 10000; ++i) softchip_tick();
    rendered += dsout_view().write_frame - before;
    // Room for the next chunk, without a restart.
    ASSERT_TRUE(dsout_open(0, RATE_44100, 1000));
  }
  EXPECT_EQ(rendered, 44099u);
}

// The chip's timers count 10 µs a tick: timer A at 0 overflows after
// 18.46 ms.
TEST_F(EmulationBackend, TicksCountTheChipsTimers) {
  start("");
  emulation_backend.write_bank0(0x24, 0x00);
  emulation_backend.write_bank0(0x25, 0x00);
  emulation_backend.write_bank0(0x27, 0x05);
  for (int i = 0; i < 1840; ++i) softchip_tick();
  EXPECT_EQ(softchip.status & OPNA_STATUS_TIMER_A, 0u);
  for (int i = 0; i < 10; ++i) softchip_tick();
  EXPECT_NE(softchip.status & OPNA_STATUS_TIMER_A, 0u);
}

RegisterImage numbered_image() {
  RegisterImage image{};
  for (uint32_t r = 0; r < 0x200; ++r) image.reg[r] = static_cast<uint8_t>(r * 7 + 3);
  image.reg[0x0D] = 0x0E;
  const uint8_t keys[8] = {0xF0, 0x01, 0x12, 0x0F, 0x10, 0x00, 0x36, 0x07};
  std::copy(std::begin(keys), std::end(keys), image.key_on);
  return image;
}

TEST_F(EmulationBackend, ReplaysTheImageInOrder) {
  start(FAKE_FM);
  const RegisterImage image = numbered_image();
  clear_calls();
  emulation_backend.replay(&image);
  // fm_reset, then 0x22, 0x27 & 0xC0, 0x29, 0x30-0x9F, each channel's
  // 0xA4, 0xA0, 0xB0, 0xB4, bank 1 likewise, and the key-on bytes above 15.
  std::vector<std::string> want = {"fm_reset"};
  auto put = [&](uint32_t r, uint8_t v) {
    char line[32];
    std::snprintf(line, sizeof line, "fm_setreg %03X %02X", r, v);
    want.push_back(line);
  };
  put(0x22, image.reg[0x22]);
  put(0x27, image.reg[0x27] & 0xC0);
  put(0x29, image.reg[0x29]);
  for (uint32_t bank : {0x000u, 0x100u}) {
    for (uint32_t r = bank + 0x30; r <= bank + 0x9F; ++r) put(r, image.reg[r]);
    for (uint32_t c = 0; c < 3; ++c)
      for (uint32_t r : {0xA4u, 0xA0u, 0xB0u, 0xB4u}) put(bank + r + c, image.reg[bank + r + c]);
  }
  for (uint8_t key : {0xF0, 0x12, 0x10, 0x36}) put(0x28, key);
  EXPECT_EQ(calls(), want);
  // The chip: the SSG part too, the envelope shape included.
  for (uint32_t r = 0; r <= 0x0D; ++r) EXPECT_EQ(softchip.ssg.reg[r], image.reg[r] & 0xFF) << r;
  // 0xA4 before 0xA0: the high byte reached the channel.
  EXPECT_EQ(softchip.fnum[0], (image.reg[0xA4] & 0x3Fu) << 8 | image.reg[0xA0]);
}

// Volumes from the sheet wait for the emulation thread's next tick.
TEST_F(EmulationBackend, SheetVolumesApplyAtTheNextTick) {
  start(FAKE_FM);
  clear_calls();
  softchip_request_volumes(-3, -40, -10);
  softchip_request_adpcm_volume(100);
  EXPECT_EQ(calls(), std::vector<std::string>{});
  EXPECT_NE(adpcm.volume_setting, 100);
  dsout_pump();
  EXPECT_EQ(calls(), std::vector<std::string>{"fm_setvolfm -3"});
  EXPECT_EQ(adpcm.volume_setting, 100);
}

// The older build: genpfm.dll beside the plug-in, no instance handle, the
// chip's FM channels masked, and no periodic timer.
TEST_F(EmulationBackend, TheOlderBuildPlaysGenpfmBesideIt) {
  tonelia.build = ToneliaBuild::Older;
  softchip_set_host("/nonexistent-ryt-samples/", nullptr, module_main());
  // Nothing beside the test program.
  older_fm_load(module_main());
  EXPECT_FALSE(older_fm_loaded());
  // A module whose folder holds genpfm.dll: the fake itself.
  LibraryHandle own = library_open(std::string(RYT_FAKE_FM_DIR) + "genpfm.dll", module_main());
  ASSERT_NE(own, nullptr);
  ModuleHandle beside = module_attach(library_symbol(own, "fm_reset"));
  older_fm_load(beside);
  ASSERT_TRUE(older_fm_loaded());
  ASSERT_TRUE(dsout_open(0, RATE_44100, 200));
  EXPECT_EQ(dsout_view().rate, 55466u);
  EXPECT_EQ(dsout_view().reserve, 55466u * 40 / 1000);
  EXPECT_FALSE(dsout_view().mmx);
  older_emulation_backend.start();
  dsout_restart();
  EXPECT_EQ(calls(), (std::vector<std::string>{"fm_create 7987200 55466", "fm_setvol -6"}));
  for (const FmChannel& channel : older_softchip.ch) EXPECT_TRUE(channel.op[0].mute);
  clear_calls();
  older_emulation_backend.write_bank0(0x30, 0x11);
  older_emulation_backend.write_bank1(0x30, 0x22);
  older_emulation_backend.write_bank0(0x22, 0x08);
  EXPECT_EQ(calls(), (std::vector<std::string>{"fm_setreg 030 11", "fm_setreg 130 22"}));
  clear_calls();
  older_emulation_backend.shutdown();
  older_fm_unload();
  EXPECT_EQ(calls(), (std::vector<std::string>{"fm_reset", "fm_release"}));
  library_close(own);
}

// The older build's output: paced by the wall clock at the chip rate,
// without a primary buffer or message boxes.
std::vector<uint32_t> added_counts;
void WHW_CALL counting_stream(uint32_t mode, int32_t*, uint32_t count) {
  if (mode == 1) added_counts.push_back(count);
}

TEST_F(EmulationBackend, TheOlderOutputFollowsTheWallClock) {
  tonelia.build = ToneliaBuild::Older;
  ASSERT_TRUE(dsout_open(0, RATE_44100, 1000));
  EXPECT_EQ(dsout_view().rate, 55466u);
  dsout_add_stream(counting_stream);
  dsout_restart();
  added_counts.clear();
  host_advance_clock(300);
  dsout_pump();
  ASSERT_FALSE(added_counts.empty());
  EXPECT_EQ(added_counts[0], 300u * 55466 / 1000);
  // A stall of three seconds asks for one second, rendered as far as there
  // is room.
  added_counts.clear();
  const uint32_t room = dsout_view().free;
  ASSERT_LT(room, 55466u);
  host_advance_clock(3000);
  dsout_pump();
  ASSERT_FALSE(added_counts.empty());
  EXPECT_EQ(added_counts[0], room);
}

TEST_F(EmulationBackend, TheOlderOutputShowsNoBoxes) {
  tonelia.build = ToneliaBuild::Older;
  HeadlessLog log;
  SoundFaults no_primary, no_buffer;
  no_primary.fail_primary = true;
  no_buffer.fail_buffer = true;
  sound_headless_set_faults(no_primary);
  EXPECT_TRUE(dsout_open(0, RATE_55466, 200)) << "no primary buffer is asked for";
  dsout_close();
  sound_headless_set_faults(no_buffer);
  EXPECT_FALSE(dsout_open(0, RATE_55466, 200));
  sound_headless_set_faults({});
  dsout_fail_next_allocation();
  EXPECT_FALSE(dsout_open(0, RATE_55466, 200));
  log.stop();
  EXPECT_EQ(log.lines("box"), std::vector<std::string>{});
}

std::vector<std::string> messages;
void WHW_CALL record_message(const char* text) { messages.push_back(text); }

// At each output start, on both builds: a rhythm sample the voices refuse
// for its rate is told on the host's message line, by the file's name and
// its rate; a missing one is not. Either way the drums stay silent.
TEST_F(EmulationBackend, ARhythmSampleRefusedForItsRateIsTold) {
  BoardHost host;
  host.show_message = record_message;
  board_init(host, 0);
  struct Case {
    const char* name;
    int64_t tom_rate;  // -1: no file
    bool plays;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"the usual samples", 44100, true, {}},
      {"a missing sample", -1, false, {}},
      {"too slow for the output", 54, false, {"Rhythm: 2608_TOM.WAV has a rate of 54 Hz, which cannot be played; the drums stay silent"}},
      {"too slow for the load", 7, false, {"Rhythm: 2608_TOM.WAV has a rate of 7 Hz, which cannot be played; the drums stay silent"}},
  };
  for (ToneliaBuild build : {ToneliaBuild::Plus, ToneliaBuild::Older}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (build == ToneliaBuild::Older ? ", older build" : ""));
      for (int i = 0; i < RHYTHM_VOICES; ++i) {
        rhythm_samples::Wav wav;
        wav.rate = i == 4 && c.tom_rate >= 0 ? static_cast<uint32_t>(c.tom_rate) : 44100;
        wav.samples = rhythm_samples::voice_samples(i, 100);
        std::filesystem::remove(folder / RHYTHM_FILE_NAMES[i]);
        if (i != 4 || c.tom_rate >= 0) write_file(folder / RHYTHM_FILE_NAMES[i], rhythm_samples::wav_bytes(wav));
      }
      messages.clear();
      tonelia.build = build;
      softchip_set_host(folder.with_slash(), fake_periodic, module_main());
      ASSERT_TRUE(dsout_open(0, RATE_55466, 200));
      (build == ToneliaBuild::Older ? older_emulation_backend : emulation_backend).start();
      dsout_restart();
      EXPECT_EQ(messages, c.messages);
      const OpnaChip& chip = build == ToneliaBuild::Older ? older_softchip : softchip;
      EXPECT_EQ(chip.rhythm[4].sample.empty(), !c.plays);
      (build == ToneliaBuild::Older ? older_emulation_backend : emulation_backend).shutdown();
      dsout_close();
      dsout_clear_streams();
    }
  }
  board_init({}, 0);
}

// The older build's ADPCM stream: each start empties the unit, memory and
// all, and sets it up for the given rate.
TEST_F(EmulationBackend, TheOlderAdpcmStreamStartsEmpty) {
  adpcm_set_volume(adpcm, 100);
  std::fill(std::begin(adpcm.memory), std::end(adpcm.memory), 0x5A);
  adpcm.reg[ADPCM_REG_LEVEL] = 0x80;
  adpcm.flags = 0x1F;
  adpcm.address = 1234;
  old_adpcm_stream(0, nullptr, 55466);
  EXPECT_TRUE(std::all_of(std::begin(adpcm.memory), std::end(adpcm.memory), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(adpcm.address, 0u);
  EXPECT_EQ(adpcm.flags, 0);
  EXPECT_EQ(adpcm.output_rate, 55466u);
  EXPECT_EQ(adpcm.rate_factor, 0x6C55000u / 55466);
  EXPECT_EQ(adpcm.delta, 127);
  EXPECT_EQ(adpcm.stop, 96u);
  EXPECT_EQ(adpcm.reg[ADPCM_REG_STOP_LOW], 2);
  EXPECT_EQ(adpcm.limit, 0x200000u);
  EXPECT_EQ(adpcm.reg[ADPCM_REG_LIMIT_LOW], 0xFF);
  EXPECT_EQ(adpcm.reg[ADPCM_REG_LIMIT_HIGH], 0xFF);
  EXPECT_EQ(adpcm.mask, 0);
  EXPECT_EQ(adpcm.step, 128);
  EXPECT_EQ(adpcm.inverse, 0x400000 / 128);
  EXPECT_EQ(adpcm.volume_setting, 100);
  EXPECT_EQ(adpcm.volume_product, 0);
  EXPECT_EQ(adpcm_status(adpcm) & ~ADPCM_PLAYING, 0) << "the flag mask is 0";
}

}  // namespace
}  // namespace chip_backend_test
