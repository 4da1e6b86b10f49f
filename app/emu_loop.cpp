#include "app/emu_loop.h"
#include "app/machine_reset.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "app/app.h"
#include "app/host_blocks.h"
#include "app/state_file.h"
#include "cpu/interp/cpu.h"
#include "cpu/recompiler/recompiler.h"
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
#include "platform/bytes.h"
#include "platform/gui.h"
#include "platform/host.h"
#include "sound/midi.h"
#include "sound/mixer.h"
#include "sound/pcm.h"
#include "sound/pcm16.h"
#include "sound/sound_stream.h"
#include "ui/menu.h"
#include "ui/monitor.h"
#include "ui/statusbar.h"
#include "video/display_geometry.h"
#include "video/frame_pacing.h"
#include "video/sprite.h"
#include "video/video.h"

std::atomic<uint32_t> emu_requests;
uint32_t emu_ms_elapsed;
bool emu_ms_flag;
CpuRunEntry emu_cpu_run;
bool emu_fast_mode;
int32_t emu_speed_mode;
int32_t emu_thread_end_limit_ms = 10000;

namespace {

// The loop's own clocks (host milliseconds).
uint32_t second_start, last_sound, last_kbd, last_house;
int house_count;

// Emulated milliseconds run since the thread began, for the script's
// `wait time` (the loop's own clock is resynchronised with the host's).
std::atomic<uint32_t> ms_run{0};

// The keys pressed before the machine stands are still its own: those
// pressed since it last ran, or since the window's last pause ended (a
// pause may begin again before the machine has run a turn).
bool ran_since_stand = false;
std::atomic<uint32_t> pauses_begun{0};  // by the GUI thread
uint32_t pauses_seen = 0;

std::thread emu_thread;
// Turns the thread has spent in a pause, for those who wait for it to stand.
std::atomic<uint32_t> paused_turns{0};
std::mutex emu_end_mutex;
std::condition_variable emu_end_signal;
bool emu_thread_running;  // guarded by emu_end_mutex

// Signed distance a - b of two readings of the wrapping millisecond clock.
int32_t ms_diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

void resync_after_request() {
  emu_ms_elapsed = second_start = host_time_ms();
  video_vsync_count = 0;
  video_frames_shown = 0;
}

// The keys the machine had not yet taken reach it before it stands for a
// save, a load, a media change or a pause: only a press made while it
// stands is dropped (by the paused turns). The buffer holds only what the
// window took while it had the keyboard.
void give_keys_before_standing(uint32_t r) {
  if (!(r & (EMU_REQ_SAVE | EMU_REQ_LOAD | EMU_REQ_PAUSE))) return;
  const uint32_t begun = pauses_begun.load();
  const bool new_pause = begun != std::exchange(pauses_seen, begun);
  if (std::exchange(ran_since_stand, false) || new_pause) kbd_poll();
}

// The GUI thread's system pause, counted as begun when no pause held: set
// after the count, so that the first paused turn sees it.
uint32_t set_system_pause() {
  if (!(emu_requests.load() & EMU_REQ_PAUSE)) pauses_begun.fetch_add(1);
  return emu_requests.fetch_or(EMU_REQ_PAUSE_SYSTEM);
}

void handle_request(uint32_t r) {
  give_keys_before_standing(r);
  if (r & EMU_REQ_REDRAW) {
    video_render_frame();
    emu_request_clear(EMU_REQ_REDRAW);
  } else if (r & EMU_REQ_SAVE) {
    emu_request_set(EMU_REQ_BUSY);
    snd_pause();
    state_save_file();
    snd_resume();
    emu_request_clear(EMU_REQ_SAVE | EMU_REQ_BUSY);
  } else if (r & EMU_REQ_LOAD) {
    emu_request_set(EMU_REQ_BUSY);
    snd_pause();
    state_load_file();
    snd_resume();
    // Draw the loaded screen in the following turn.
    emu_request_clear(EMU_REQ_LOAD | EMU_REQ_BUSY);
    emu_request_set(EMU_REQ_REDRAW);
  } else if (r & EMU_REQ_RESET) {
    emu_machine_reset();
    emu_request_clear(EMU_REQ_RESET);
  } else if (r & EMU_REQ_CPU_RESET) {
    cpu_facade_reset();
    emu_request_clear(EMU_REQ_CPU_RESET);
  } else if (r & EMU_REQ_PAUSE) {
    // The keys are looked at before the turn counts as paused, and only
    // while the pause holds: a change made while paused (emu_run_paused)
    // ends the pause after this count, and a press that comes once it has
    // ended is the running machine's, not one to drop.
    if (emu_requests.load() & EMU_REQ_PAUSE) kbd_poll_system_keys();
    paused_turns.fetch_add(1);
    snd_stream_update(true);
    host_sleep_ms(10);
  }
  resync_after_request();
}

void run_one_millisecond() {
  ran_since_stand = true;
  emu_ms_flag = false;
  // A quit or a request also ends the wait, so nothing the guest or a state
  // file does to the schedule can hold the thread here.
  do {
    sched_run_target();
    emu_cpu_run();
    sched_advance();
  } while (!emu_ms_flag && !app_quit && emu_requests.load() == 0);
  emu_ms_elapsed += 1;
  ms_run.fetch_add(1);
  uint32_t now = host_time_ms();

  if (pcm_irq_mask != 0 || now - last_sound >= 2) {
    snd_stream_update(false);
    last_sound = now;
  }

  if (now - second_start >= 1000) {
    cdrom_poll_media();
    if (!ui_fullscreen) ui_set_speed(video_frames_shown, video_vsync_count);
    video_vsync_count = 0;
    video_frames_shown = 0;
    video_frame_counter = 0;
    video_skip_count = 50;
    // Re-synchronise: a backlog of more than one second is dropped.
    emu_ms_elapsed = second_start = host_time_ms();
    if (pic_core_is_recompiler) rec_demote_hot_pages();
  }

  if (now - last_kbd >= static_cast<uint32_t>(kbd_poll_interval.load())) {
    if (app_window_active) kbd_poll();
    last_kbd = now;
  }

  if (now - last_house > 10) {
    last_house = now;
    if (++house_count == 5) {
      pad_autofire_tick();
      house_count = 0;
    }
    if (app_os_class >= 2) host_sleep_ms(0);
    if (app_in_menu_loop || (settings.SleepOnBackground && !app_has_focus)) host_sleep_ms(1);
  }

  switch (settings.FullSpeed) {
    case 0:
      // Up to about 2 ms ahead of the host clock; never sleeps when behind.
      if (ms_diff(emu_ms_elapsed, host_time_ms() + 1) > 0) host_sleep_ms(1);
      break;
    case 1:
      // Spare real time goes to extra CPU instructions while device time
      // stands still, until the host clock has passed the emulated one.
      while (ms_diff(emu_ms_elapsed, host_time_ms()) >= 0) {
        cpu_slice_budget = static_cast<uint32_t>(sched_cycles_per_ms / 1024);
        emu_cpu_run();
      }
      break;
    default:
      break;
  }
}

// What the script's `wait` lines wait for in the machine. The CPU's
// read-out is the one published at a slice end or a reset, so with no
// reset or load pending it is that of the machine as the window left it.
bool script_wait(GuiScriptWait what, uint32_t emulated_ms) {
  if (what == GuiScriptWait::TIME) return ms_run.load() >= emulated_ms;
  if (emu_requests.load() & ~EMU_REQ_PAUSE) return false;
  uint8_t record[CPU_STATE_RECORD_SIZE];
  cpu_facade_get_registers(0, record);
  return le_get32(record + CPU_RECORD_HALT) != 0;
}

// A save or a load asked before the program closes, which the thread left
// undone when it ended: done now that the machine stands for good; told
// when the thread did not end, or when the guest had switched the machine
// off (a state of a machine switched off would never go on).
void finish_state_requests(bool machine_stands) {
  const uint32_t asked = emu_requests.fetch_and(~(EMU_REQ_SAVE | EMU_REQ_LOAD)) & (EMU_REQ_SAVE | EMU_REQ_LOAD);
  for (uint32_t request : {EMU_REQ_SAVE, EMU_REQ_LOAD}) {
    if (!(asked & request)) continue;
    if (!machine_stands) {
      state_report_undone(request == EMU_REQ_SAVE, StateUndone::NOT_STOPPED);
    } else if (app_switched_off) {
      state_report_undone(request == EMU_REQ_SAVE, StateUndone::SWITCHED_OFF);
    } else if (request == EMU_REQ_SAVE) {
      state_save_file();
    } else {
      state_load_file();
    }
  }
}

}  // namespace

void emu_clocks_start() {
  sched_register(SCHED_SLOT_VSYNC, emu_vsync_event);
  sched_register(SCHED_SLOT_VSYNC_END, emu_vsync_end_event);
  sched_register(SCHED_SLOT_TICK_1MS, emu_tick_1ms);
  sched_arm(SCHED_SLOT_VSYNC, 1.0 / 60, 0);
  sched_arm(SCHED_SLOT_TICK_1MS, 0.001, 0);
  video_vsync_count = 0;
  video_frames_shown = 0;
  video_frame_counter = 0;
  video_skip_count = 0;
}

void emu_loop_begin() {
  uint32_t t = host_time_ms();
  second_start = last_sound = last_kbd = last_house = t;
  emu_ms_elapsed = t;
  video_frame_counter = 0;
  house_count = 0;
  ran_since_stand = false;
  pauses_seen = pauses_begun.load();
}

bool emu_loop_turn() {
  uint32_t r = emu_requests.load();
  if (r != 0) {
    handle_request(r);
  } else {
    run_one_millisecond();
  }
  return !app_quit;
}

void emu_thread_main() {
  host_raise_thread_priority();
  emu_loop_begin();
  if (!app_quit) {
    while (emu_loop_turn()) {
    }
  }
  std::lock_guard<std::mutex> lock(emu_end_mutex);
  emu_thread_running = false;
  emu_end_signal.notify_all();
}

void emu_start_thread() {
  {
    std::lock_guard<std::mutex> lock(emu_end_mutex);
    emu_thread_running = true;
  }
  ms_run = 0;
  gui_set_script_wait_handler(script_wait);
  try {
    emu_thread = std::thread(emu_thread_main);
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(emu_end_mutex);
    emu_thread_running = false;
  }
}

void emu_wait_thread_end() {
  gui_set_script_wait_handler(nullptr);
  while (emu_requests.load() & EMU_REQ_BUSY) host_sleep_ms(1);
  if (!emu_thread.joinable()) {
    finish_state_requests(true);
    return;
  }
  std::unique_lock<std::mutex> lock(emu_end_mutex);
  bool ended = emu_end_signal.wait_for(lock, std::chrono::milliseconds(emu_thread_end_limit_ms),
                                       [] { return !emu_thread_running; });
  lock.unlock();
  if (ended) {
    emu_thread.join();
  } else {
    // It may still use the machine: leave it running; the caller saves what
    // must not be lost and ends the process without freeing anything.
    emu_thread.detach();
  }
  finish_state_requests(ended);
}

bool emu_thread_ended() {
  std::lock_guard<std::mutex> lock(emu_end_mutex);
  return !emu_thread_running;
}

void emu_wait_paused() {
  if (!emu_thread.joinable() || std::this_thread::get_id() == emu_thread.get_id()) return;
  uint32_t seen = paused_turns.load();
  while (paused_turns.load() == seen && !emu_thread_ended()) {
    GuiMessage message;
    gui_peek_message(&message, false);
    host_sleep_ms(1);
  }
}

void emu_run_paused(const std::function<void()>& change) {
  uint32_t before = set_system_pause();
  emu_wait_paused();
  change();
  if (!(before & EMU_REQ_PAUSE_SYSTEM)) emu_request_clear(EMU_REQ_PAUSE_SYSTEM);
}

bool emu_set_pause(bool on) {
  uint32_t before = on ? set_system_pause() : emu_requests.fetch_and(~EMU_REQ_PAUSE_SYSTEM);
  if (on) emu_wait_paused();
  ui_set_paused(on);
  if (emu_requests.load() & EMU_REQ_PAUSE) {
    ui_status_message(app_ui_english ? "Paused" : "停止中", 0);
  } else {
    ui_status_clear_lasting();
  }
  return (before & EMU_REQ_PAUSE_SYSTEM) != 0;
}

void emu_tick_1ms(int32_t) {
  kbd_tick();
  pit_advance_1ms();
  dma_service_channel0();
  if (settings.MIDIebaleIn) midi_pump_input();
  emu_ms_flag = true;
  sched_arm(SCHED_SLOT_TICK_1MS, 0.001, 0);
}

void emu_set_cpu_clock(int32_t clock) {
  io_cycles_per_us = static_cast<uint32_t>(clock) / 100;
  if (emu_fast_mode) {
    settings.ClockFAST = clock;
  } else {
    settings.Clock = clock;
  }
  sched_cycles_per_second = clock * 10000;
  sched_cycles_per_ms = sched_cycles_per_second / 1000;
}

void emu_set_fast_mode(bool on) {
  emu_fast_mode = on;
  ui_indicator_fast(on);
  int32_t clock = on ? settings.ClockFAST : settings.Clock;
  emu_set_cpu_clock(clock);
  menu_check_cpu_clock(clock);
}

void app_set_process_priority(int32_t value) {
  if (value < 0 || value > 2) value = 0;
  host_set_process_priority(value);
}
