#include "app/machine_reset.h"

#include "app/call_log.h"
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

namespace {

constexpr LifecycleStep MACHINE_RESET_STEPS[] = {
    {"io_latches_clear", [] { io_clear_reset_latches(); }},
    {"video_reset", [] { video_reset(); }},
    {"sprite_reset", [] { sprite_reset(); }},
    {"dma_reset", [] { dma_reset(); }},
    {"cdrom_reset", [] { cdrom_reset(); }},
    {"cdc_reset", [] { cdc_reset(); }},
    {"pit_reset", [] { pit_reset(); }},
    {"pic_reset_state", [] { pic_reset_state(); }},
    {"mouse_reset", [] { mouse_reset(); }},
    {"pad_reset", [] { pad_reset(); }},
    {"snd_reset", [] { snd_reset(); }},
    {"kbd_reset", [] { kbd_reset(); }},
    {"fdc_reset", [] { fdc_reset(); }},
    {"midi_reset", [] { midi_reset(); }},
    {"icm_reset", [] { icm_reset(); }},
    {"scsi_reset", [] { scsi_reset(); }},
    {"rtc_reset", [] { rtc_reset(); }},
    {"krom_reset", [] { krom_reset(); }},
    {"prn_reset", [] { prn_reset(); }},
    {"ui_statusbar_reset", [] { ui_statusbar_reset(); }},
    {"mixer_apply_volumes", [] { mixer_apply_volumes(); }},
    {"subq_reset", [] { subq_reset(); }},
    {"pcm16_reset", [] { pcm16_reset(); }},
    {"windrv_reset", [] { windrv_reset(); }},
    {"emu_resize_main_ram", [] { emu_resize_main_ram(settings.AvailableMemory); }},
    {"mem_vram_mask_reset", [] { mem_vram_mask_reset(); }},
    {"mon_refresh_all", [] { mon_refresh_all(); }},
    {"cpu_facade_select", [] {
       cpu_facade_select();
       emu_cpu_run = cpu_facade_run_entry();
     }},
    {"sched_clear", [] { sched_clear(); }},
    {"sched_arm_vsync_and_tick", [] {
       sched_arm(SCHED_SLOT_VSYNC, 1.0 / video_vsync_hz, 0);
       sched_arm(SCHED_SLOT_TICK_1MS, 0.001, 0);
     }},
};

}  // namespace

void emu_machine_reset() { run_lifecycle(MACHINE_RESET_STEPS); }
