#include "app/machine_reset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/emu_loop.h"
#include "app/host_blocks.h"
#include "app/settings.h"
#include "devices/cdc.h"
#include "devices/cdrom.h"
#include "devices/fdc.h"
#include "devices/icm.h"
#include "devices/keyboard.h"
#include "devices/mouse.h"
#include "devices/pad.h"
#include "devices/printer.h"
#include "devices/scsi.h"
#include "devices/subq.h"
#include "devices/windrv.h"
#include "machine/cpu_facade.h"
#include "machine/dma.h"
#include "machine/kanji_rom.h"
#include "machine/memory_map.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/rtc.h"
#include "machine/scheduler.h"
#include "machine/system_ports.h"
#include "platform/gui.h"
#include "platform/host.h"
#include "platform/input.h"
#include "sound/midi.h"
#include "sound/mixer.h"
#include "sound/pcm.h"
#include "sound/pcm16.h"
#include "sound/sound_ports.h"
#include "sound/sound_stream.h"
#include "sound/ym2612.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/temp_state_file.h"
#include "ui/monitor.h"
#include "ui/statusbar.h"
#include "video/crtc2.h"
#include "video/frame_pacing.h"
#include "video/sprite.h"
#include "video/video.h"
#include "video/video_ports.h"

namespace machine_reset_test {
namespace {

TEST(EmuReset, RunsTheDeviceResetsInOrderAndRearmsVsyncAndTick) {
  cfg_set_defaults();
  sched_init();
  emu_set_cpu_clock(1600);
  sched_register(SCHED_SLOT_VSYNC, emu_vsync_event);
  sched_register(SCHED_SLOT_VSYNC_END, emu_vsync_end_event);
  sched_register(SCHED_SLOT_TICK_1MS, emu_tick_1ms);
  sched_arm(SCHED_SLOT_VSYNC_END, 0.5, 0);
  const std::vector<LifecycleStep> expected = {
      lifecycle_call<io_clear_reset_latches>, lifecycle_call<video_reset>, lifecycle_call<sprite_reset>,
      lifecycle_call<dma_reset>, lifecycle_call<cdrom_reset>, lifecycle_call<cdc_reset>,
      lifecycle_call<pit_reset>, lifecycle_call<pic_reset_state>, lifecycle_call<mouse_reset>,
      lifecycle_call<pad_reset>, lifecycle_call<snd_reset>, lifecycle_call<kbd_reset>,
      lifecycle_call<fdc_reset>, lifecycle_call<midi_reset>, lifecycle_call<icm_reset>,
      lifecycle_call<scsi_reset>, lifecycle_call<rtc_reset>, lifecycle_call<krom_reset>,
      lifecycle_call<prn_reset>, lifecycle_call<ui_statusbar_reset>, lifecycle_call<mixer_apply_volumes>,
      lifecycle_call<subq_reset>, lifecycle_call<pcm16_reset>, lifecycle_call<windrv_reset>,
      emu_reset_ram_size, lifecycle_call<mem_vram_mask_reset>, lifecycle_call<mon_refresh_all>,
      emu_select_cpu, lifecycle_call<sched_clear>, emu_arm_vsync_and_tick};
  std::span<const LifecycleStep> steps = emu_machine_reset_steps();
  EXPECT_EQ(std::vector<LifecycleStep>(steps.begin(), steps.end()), expected);
  emu_machine_reset();
  EXPECT_NE(sched_slot(SCHED_SLOT_VSYNC).callback, nullptr);
  EXPECT_EQ(sched_slot(SCHED_SLOT_VSYNC).due, 16000000 / 60);
  EXPECT_NE(sched_slot(SCHED_SLOT_TICK_1MS).callback, nullptr);
  EXPECT_EQ(sched_slot(SCHED_SLOT_VSYNC_END).callback, nullptr);
  EXPECT_NE(emu_cpu_run, nullptr);
}

// ---- What a reset leaves behind ----

using WriteList = const PortMapWriteEntry*;
using ReadList = const PortMapReadEntry*;

// A device or core: the chunks it saves, the ports a guest uses it through,
// the ports left alone (a write there resets the machine, ends the run or
// changes its speed),
// the writes that configure it the same way before both saves, and what
// more its use takes.
struct ResetCase {
  const char* device;
  StateHandler save;
  std::vector<std::pair<WriteList, ReadList>> ports;
  std::vector<uint32_t> left_alone;
  std::function<void()> configure;
  std::function<void()> use;
};

void out(uint32_t port, uint32_t value, uint32_t size = 1) { io_out(port, size, value); }

// Every port of the lists written with a spread of values and read, in
// byte, word and double-word widths.
void use_ports(const ResetCase& c) {
  static constexpr uint32_t VALUES[] = {0xFF, 0x00, 0xA5, 0x5A, 0x81, 0x3C, 0x07, 0xF0};
  auto left_alone = [&](uint32_t port) {
    return std::find(c.left_alone.begin(), c.left_alone.end(), port) != c.left_alone.end();
  };
  for (uint32_t size : {1u, 2u, 4u}) {
    for (uint32_t value : VALUES) {
      for (const auto& [writes, reads] : c.ports) {
        for (WriteList w = writes; w && w->port != PORT_MAP_END; ++w)
          if (!left_alone(w->port)) out(w->port, value * 0x01010101u, size);
        for (ReadList r = reads; r && r->port != PORT_MAP_END; ++r)
          if (!left_alone(r->port)) io_in(r->port, size);
      }
    }
  }
}

// Every FM register of both parts 0: the register image and the LFO a reset
// keeps.
void ym2612_all_registers_zero() {
  for (uint32_t part : {0u, 1u}) {
    for (uint32_t reg = 0; reg < 0x100; ++reg) {
      out(0x4D8 + 4 * part, reg);
      out(0x4DA + 4 * part, 0);
    }
  }
}

// What the video keeps over a reset: the register selects, the priority and
// the timing class (register 0).
void video_kept_registers() {
  out(0x440, 0);
  out(0x442, 0x40);
  out(0x448, 1);
  out(0x44A, 0);
  out(0x448, 0);
}

// The PCM channels' frequencies, which a reset keeps.
void pcm_frequencies_zero() {
  for (uint32_t channel = 0; channel < 8; ++channel) {
    out(0x4F7, 0x40 | channel);
    out(0x4F2, 0);
    out(0x4F3, 0);
  }
}

// What the 16-bit PCM keeps over a reset: rate, format, control, select,
// flags and both register sets.
void pcm16_kept_registers() {
  for (uint32_t select : {1u, 0u}) {
    out(0x510, select);
    out(0x512, 0, 4);
    out(0x514, 0, 4);
  }
  for (uint32_t port : {0x511u, 0x518u, 0x519u, 0x51Au}) out(port, 0);
}

// The guest's first instructions from the reset vector, on the core in use.
void run_instructions(int32_t count) {
  cpu_slice_budget = 4 * count;
  emu_cpu_run();
}

const ResetCase RESET_CASES[] = {
    {"system ports", io_save_state, {{SYS_PORT_WRITES, SYS_PORT_READS}}, {0x20, 0x22, 0x5EC}, [] {}, nullptr},
    {"video", video_save_state, {{VIDEO_PORT_WRITES, VIDEO_PORT_READS}, {CRTC2_PORT_WRITES, CRTC2_PORT_READS}}, {},
     video_kept_registers, nullptr},
    {"interrupt controllers", pic_save_state, {{PIC_PORT_WRITES, PIC_PORT_READS}}, {}, [] {}, nullptr},
    {"sound ports and PCM", snd_save_state,
     {{SND_PORT_WRITES, SND_PORT_READS}, {PCM_PORT_WRITES, PCM_PORT_READS}, {YM2612_PORT_WRITES, YM2612_PORT_READS}},
     {}, pcm_frequencies_zero, nullptr},
    {"YM2612 engine", ym2612_save_state, {{YM2612_PORT_WRITES, YM2612_PORT_READS}}, {}, ym2612_all_registers_zero,
     nullptr},
    {"16-bit PCM", pcm16_save_state, {{PCM16_PORT_WRITES, PCM16_PORT_READS}}, {}, pcm16_kept_registers, nullptr},
    // The select register and the device control survive a reset.
    {"DMA controller", dma_save_state, {{DMA_PORT_WRITES, DMA_PORT_READS}}, {},
     [] {
       out(0xA1, 0);
       out(0xA8, 0);
     },
     nullptr},
    {"interval timers", pit_save_state, {{PIT_PORT_WRITES, PIT_PORT_READS}}, {}, [] {}, nullptr},
    {"IC card", icm_save_state, {{ICM_PORT_WRITES, ICM_PORT_READS}}, {}, [] {}, nullptr},
    {"printer", prn_save_state, {{PRN_PORT_WRITES, PRN_PORT_READS}}, {}, [] {}, nullptr},
    {"keyboard", kbd_save_state, {{KBD_PORT_WRITES, KBD_PORT_READS}}, {}, [] {},
     [] {
       for (uint8_t key : {0x1E, 0x2A, 0x1D, 0x3A}) input_host_key(key, true, false);
       kbd_poll();
       for (uint8_t key : {0x1E, 0x2A, 0x1D, 0x3A}) input_host_key(key, false, false);
       kbd_poll();
     }},
    {"sprites", sprite_save_state, {{SPRITE_PORT_WRITES, SPRITE_PORT_READS}}, {}, [] {}, nullptr},
    {"clock chip", rtc_save_state, {{RTC_PORT_WRITES, RTC_PORT_READS}}, {}, [] {}, nullptr},
    {"floppy controller", fdc_save_state, {{FDC_PORT_WRITES, FDC_PORT_READS}}, {}, [] {}, nullptr},
    // The parameters and the last command survive a reset.
    {"CD-ROM controller", cdc_save_state, {{CDC_PORT_WRITES, CDC_PORT_READS}}, {},
     [] {
       for (int i = 0; i < 8; ++i) out(0x4C4, 0);
       out(0x4C2, 0);
     },
     nullptr},
    // A guest that asks for a target where there is none: the bus answers
    // once in two seconds.
    {"SCSI controller", scsi_save_state, {{SCSI_PORT_WRITES, SCSI_PORT_READS}}, {},
     [] {
       out(0xC30, 0x80);
       out(0xC32, 0x04);
       out(0xC30, 0x80);
       io_in(0xC32, 1);
     },
     nullptr},
    // The mouse on port 2, captured: the host mouse moves and the guest
    // starts a sequence, which polls it at once.
    {"mouse", mouse_save_state, {}, {},
     [] {
       if (!mouse_is_captured()) mouse_capture_on();
       input_host_mouse(-20, 3, 0, 0);
       out(0x4D6, 0x20);
     },
     [] {
       for (int i = 0; i < 8; ++i) {
         input_host_mouse(5, -5, 1, 0);
         host_advance_clock(20);
         mouse_poll();
         out(0x4D6, (i & 1) ? 0x20 : 0);
         io_in(0x4D2, 1);
       }
     }},
    {"pad ports", pad_save_state, {}, {}, [] {}, [] {
       for (uint32_t value : {0x30u, 0x0Fu, 0x10u, 0x20u}) out(0x4D6, value);
     }},
    {"kanji ROM", krom_save_state, {{KROM_PORT_WRITES, KROM_PORT_READS}}, {}, [] {}, nullptr},
    // Enabled, on the second bank, with bytes in its window.
    {"host-folder drive", windrv_save_state, {}, {}, [] {},
     [] {
       out(0x4000, 1);
       out(0x4001, 1);
       out(0x4000, 6);
       for (uint32_t port = 0x7000; port < 0x7010; ++port) out(port, port & 0xFF);
     }},
    {"CPU core", cpu_facade_save_state, {}, {}, [] { run_instructions(16); }, [] { run_instructions(1000); }},
};

// Where the two files differ: offset, the used byte and the fresh one.
std::string differences(const std::vector<uint8_t>& used, const std::vector<uint8_t>& fresh) {
  if (used.size() != fresh.size()) return "sizes " + std::to_string(used.size()) + " and " + std::to_string(fresh.size());
  std::string text;
  for (size_t i = 0; i < used.size(); ++i) {
    if (used[i] == fresh[i]) continue;
    char line[48];
    std::snprintf(line, sizeof line, " %zu:%02X/%02X", i, used[i], fresh[i]);
    text += line;
  }
  return "offset:used/fresh" + text;
}

// The machine as the program builds it, on the virtual clock and a fixed
// local time, so two saves differ only by what the device kept.
class MachineReset : public testing::Test {
 protected:
  void SetUp() override {
    gui_reset_for_test();
    host_use_virtual_clock(100000);
    host_set_local_time(&when_);
    install_ryt_with_filler_roms(folder_.path().string(), "");
    app_folder = folder_.with_slash();
    app_log_seq = 0;
    cfg_set_defaults();
    app_detect_environment();
    ASSERT_FALSE(app_init(1));
  }
  void TearDown() override {
    app_shutdown();
    emu_free_memory();
    host_set_local_time(nullptr);
    host_use_real_clock();
  }

  static std::vector<uint8_t> saved(const ResetCase& c) {
    TempStateFile file;
    EXPECT_EQ(file.save(c.save), STATE_OK) << c.device;
    return file.bytes();
  }
  // A reset, the configuring writes, and the device's chunks.
  static std::vector<uint8_t> after_reset(const ResetCase& c) {
    emu_machine_reset();
    c.configure();
    return saved(c);
  }

  TempFolder folder_;
  HostLocalTime when_{2024, 5, 6, 1, 12, 34, 56};
};

// After the same configuring writes, a device that was used and reset saves
// what one fresh from the start-up and reset saves: the reset restores all
// it names and everything outside the saved state, and what it keeps the
// configuring writes set.
TEST_F(MachineReset, AUsedDeviceResetSavesWhatAFreshOneDoes) {
  std::vector<std::vector<uint8_t>> fresh;
  for (const ResetCase& c : RESET_CASES) fresh.push_back(after_reset(c));
  for (size_t n = 0; n < std::size(RESET_CASES); ++n) {
    const ResetCase& c = RESET_CASES[n];
    SCOPED_TRACE(c.device);
    use_ports(c);
    if (c.use) c.use();
    EXPECT_NE(saved(c), fresh[n]) << "the use changed nothing";
    std::vector<uint8_t> used = after_reset(c);
    EXPECT_TRUE(used == fresh[n]) << differences(used, fresh[n]);
  }
}

}  // namespace
}  // namespace machine_reset_test
