/*
 * Brings the machine back to its reset state by running a constant table of argument-free steps
 * from top to bottom. Many entries wrap a reset owned by another module; the three local functions
 * cover calls that need arguments or whose result must be stored. The end of the table depends on
 * its order: the scheduler is emptied before the two periodic events are armed.
 */
#include "app/machine_reset.h"

#include "app/emu_loop.h"
#include "app/host_blocks.h"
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
#include "machine/io_bus.h"
#include "machine/kanji_rom.h"
#include "machine/memory_map.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/rtc.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "machine/system_ports.h"
#include "sound/midi.h"
#include "sound/mixer.h"
#include "sound/pcm16.h"
#include "sound/sound_stream.h"
#include "ui/monitor.h"
#include "ui/statusbar.h"
#include "video/sprite.h"
#include "video/video.h"

// An unchanged size returns early in emu_resize_main_ram, so guest RAM keeps its contents across
// such a reset. The result is dropped here, and the later steps run even after a failure.
void emu_reset_ram_size() { emu_resize_main_ram(settings.AvailableMemory); }

// The entry is fetched after the selection, so that emu_cpu_run matches the core just chosen.
void emu_select_cpu() {
  cpu_facade_select();
  emu_cpu_run = cpu_facade_run_entry();
}

// Periods are in seconds: a rate of 50 Hz would give 0.02, and 0.001 is one millisecond.
void emu_arm_vsync_and_tick() {
  sched_arm(SCHED_SLOT_VSYNC, 1.0 / video_vsync_hz, 0);
  sched_arm(SCHED_SLOT_TICK_1MS, 0.001, 0);
}

namespace {

// Arming must stay behind sched_clear, which would otherwise drop both events.
constexpr LifecycleStep MACHINE_RESET_STEPS[] = {
    lifecycle_call<io_clear_reset_latches>,
    lifecycle_call<video_reset>,
    lifecycle_call<sprite_reset>,
    lifecycle_call<dma_reset>,
    lifecycle_call<cdrom_reset>,
    lifecycle_call<cdc_reset>,
    lifecycle_call<pit_reset>,
    lifecycle_call<pic_reset_state>,
    lifecycle_call<mouse_reset>,
    lifecycle_call<pad_reset>,
    lifecycle_call<snd_reset>,
    lifecycle_call<kbd_reset>,
    lifecycle_call<fdc_reset>,
    lifecycle_call<midi_reset>,
    lifecycle_call<icm_reset>,
    lifecycle_call<scsi_reset>,
    lifecycle_call<rtc_reset>,
    lifecycle_call<krom_reset>,
    lifecycle_call<prn_reset>,
    lifecycle_call<ui_statusbar_reset>,
    lifecycle_call<mixer_apply_volumes>,
    lifecycle_call<subq_reset>,
    lifecycle_call<pcm16_reset>,
    lifecycle_call<windrv_reset>,
    emu_reset_ram_size,
    lifecycle_call<mem_vram_mask_reset>,
    lifecycle_call<mon_refresh_all>,
    emu_select_cpu,
    lifecycle_call<sched_clear>,
    emu_arm_vsync_and_tick,
};

}  // namespace

std::span<const LifecycleStep> emu_machine_reset_steps() { return MACHINE_RESET_STEPS; }

void emu_machine_reset() { run_lifecycle(MACHINE_RESET_STEPS); }
