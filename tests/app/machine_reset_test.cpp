#include "app/machine_reset.h"

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "app/emu_loop.h"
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
#include "machine/dma.h"
#include "machine/kanji_rom.h"
#include "machine/memory_map.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/rtc.h"
#include "machine/scheduler.h"
#include "machine/system_ports.h"
#include "sound/midi.h"
#include "sound/mixer.h"
#include "sound/pcm16.h"
#include "sound/sound_stream.h"
#include "ui/monitor.h"
#include "ui/statusbar.h"
#include "video/frame_pacing.h"
#include "video/sprite.h"
#include "video/video.h"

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

}  // namespace
}  // namespace machine_reset_test
