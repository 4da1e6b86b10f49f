#include "app/app.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "app/emu_loop.h"
#include "app/host_blocks.h"
#include "app/lifecycle.h"
#include "app/notices.h"
#include "app/rom_files.h"
#include "app/settings.h"
#include "app/state_file.h"
#include "app/status_thread.h"
#include "cpu/recompiler/system.h"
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
#include "devices/tablet.h"
#include "devices/windrv.h"
#include "machine/cpu_facade.h"
#include "machine/dma.h"
#include "machine/kanji_rom.h"
#include "machine/memory_map.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/rtc.h"
#include "machine/scheduler.h"
#include "machine/state.h"
#include "machine/system_ports.h"
#include "platform/file.h"
#include "platform/file_handle.h"
#include "platform/gui_menu.h"
#include "platform/host.h"
#include "platform/input.h"
#include "sound/midi.h"
#include "sound/mixer.h"
#include "sound/pcm16.h"
#include "sound/sound_stream.h"
#include "ui/about.h"
#include "ui/main_window.h"
#include "ui/menu.h"
#include "ui/monitor.h"
#include "ui/resources.h"
#include "ui/settings_sheet.h"
#include "ui/statusbar.h"
#include "ui/window_geometry.h"
#include "video/display_geometry.h"
#include "video/frame_pacing.h"
#include "video/presentation.h"
#include "video/sprite.h"
#include "video/video.h"

std::string app_folder;
WindowHandle app_main_window;
uintptr_t app_main_menu;
int32_t app_os_class;
int32_t app_ui_english;
int32_t app_screen_width, app_screen_height;
int32_t app_host_depth;
std::atomic<bool> app_quit;
std::atomic<bool> app_switched_off;
std::atomic<bool> app_window_active;
std::atomic<bool> app_minimized;
std::atomic<bool> app_in_menu_loop;
std::atomic<bool> app_has_focus;
bool app_first_boot;
uint8_t host_cpu_features[6];
int32_t app_log_seq;
std::atomic<int32_t> app_autorun_countdown;

const char* const APP_TITLE_JAPANESE = "ライト";
const char* const APP_TITLE_ENGLISH = "RYT";

namespace {

// The window's menu, icon and style as the window class and the window ask.
constexpr uint32_t CS_DBLCLKS = 0x0008;
constexpr uint32_t CS_BYTEALIGNCLIENT = 0x1000;
constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;


constexpr uintptr_t TIMER_20MS = 1;

constexpr const char* ROMS_MISSING_TEXT =
    "必要なROMファイルが揃っていません\nFatal error: Required ROM files are missing.";

std::recursive_mutex app_lock;
bool app_init_completed;
// A fatal condition met on another thread, for the GUI thread to report.
std::mutex fatal_mutex;
std::string fatal_line;
uintptr_t app_timer_id;
int app_last_autorun_seconds = -1;

const char* box_caption() { return app_ui_english ? "RYT window" : "Ryt窓"; }

const char* window_title() { return app_ui_english ? APP_TITLE_ENGLISH : APP_TITLE_JAPANESE; }

// A failed start-up step: its line in debug.log.
bool fatal(const char* line) {
  app_debug_log(line);
  return true;
}

constexpr LifecycleStep DEVICE_INITS[] = {
    lifecycle_call<cdrom_init>,
    app_init_memory_map,
    lifecycle_call<sched_init>,
    lifecycle_call<state_init>,
    app_init_ports,
    app_attach_cpu,
    lifecycle_call<dma_init>,
    lifecycle_call<pic_reset>,
    lifecycle_call<pit_init>,
    lifecycle_call<rtc_init>,
    lifecycle_call<fdc_init>,
    lifecycle_call<pad_init>,
    lifecycle_call<mouse_init>,
    lifecycle_call<tablet_init>,
    lifecycle_call<kbd_init>,
    app_init_sprites,
    app_init_video,
};

// dd_init is the one init whose failure ends the start-up; it stands between
// the two halves of the order.
constexpr LifecycleStep DEVICE_INITS_AFTER_DISPLAY[] = {
    app_apply_brightness,
    lifecycle_call<video_build_color_tables>,
    lifecycle_call<video_select_line_ops>,
    lifecycle_call<cdc_init>,
    lifecycle_call<midi_init>,
    lifecycle_call<icm_init>,
    lifecycle_call<scsi_init>,
    app_init_kanji_rom,
    lifecycle_call<prn_init>,
    lifecycle_call<kbd_sync_acquire>,
    lifecycle_call<mouse_sync_acquire>,
    lifecycle_call<mixer_init>,
    lifecycle_call<subq_init>,
    lifecycle_call<windrv_init>,
    lifecycle_call<cdrom_settle_delay>,
    lifecycle_call<cdrom_stop>,
    app_init_sound,
    lifecycle_call<pcm16_init>,
    lifecycle_call<mon_init>,
};

constexpr LifecycleStep SHUTDOWN_STEPS[] = {
    lifecycle_call<mon_shutdown>,
    lifecycle_call<cdrom_shutdown>,
    lifecycle_call<cpu_facade_release>,
    lifecycle_call<mouse_shutdown>,
    lifecycle_call<tablet_shutdown>,
    lifecycle_call<kbd_shutdown>,
    lifecycle_call<snd_shutdown>,
    lifecycle_call<pad_shutdown>,
    lifecycle_call<midi_shutdown>,
    lifecycle_call<icm_shutdown>,
    lifecycle_call<dd_shutdown>,
    lifecycle_call<video_free>,
    lifecycle_call<mixer_restore>,
    lifecycle_call<ui_statusbar_shutdown>,
    lifecycle_call<emu_free_memory>,
};

// Window position: back to 0 when the saved one would leave the window
// out of reach.
int window_x(int x) { return (x + 32 > app_screen_width || x < -400) ? 0 : x; }
int window_y(int y) { return (y + 32 > app_screen_height || y + UI_CAPTION_HEIGHT < 0) ? 0 : y; }

// While the machine is being built, the window paints and the like; a menu
// command (a click, a script's line) waits in the queue, with what came
// behind it, for the main loop: it would act on a machine not there yet.
void dispatch_waiting_messages() {
  GuiMessage message;
  while (gui_peek_message(&message, false) && message.message != WM_COMMAND) {
    if (!gui_peek_message(&message, true)) break;
    if (message.message == WM_COMMAND) {
      // Posted behind a timer's message looked at first: back to the queue.
      gui_post_message(message.window, message.message, message.wparam, message.lparam);
      break;
    }
    gui_dispatch_message(message);
  }
}

bool cpuid_present() { return host_cpuid_source().eflags_id_toggles(); }

int cpuid_bit(uint32_t leaf, int reg, int bit) {
  if (!cpuid_present()) return 0;
  CpuidRegs r = host_cpuid_source().cpuid(leaf);
  uint32_t value = reg == 2 ? r.ecx : r.edx;
  return (value >> bit) & 1;
}

// 3DNow! exists only on processors other than Intel's, whose vendor string
// ends in "ntel" (in ECX).
int amd_extension_bit(int bit) {
  if (!cpuid_present()) return 0;
  CpuidRegs vendor = host_cpuid_source().cpuid(0);
  if (vendor.ecx == 0x6C65746E) return 0;  // "ntel"
  return (host_cpuid_source().cpuid(0x80000001).edx >> bit) & 1;
}

// After a completed start-up the machine's memories are saved first.
void save_backup_files() {
  emu_write_cmos();
  kbd_save_keymaps();
}

// A save of one of the program's own files that a kill or a crash cut
// short leaves its temporary beside the file: each start clears those that
// runs now ended left (a running instance's own stay).
void remove_save_leftovers() {
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
  };
  const std::string state_end = std::string(".") + STATE_FILE_EXTENSION;
  host_folder_remove_leftovers(app_folder, [&](const std::string& name) {
    std::string file = lower(name);
    for (const char* own : {CFG_INI_FILE, EMU_CMOS_FILE, KBD_KEYMAP_FILE, KBD_KEYMAP_THUMB_FILE})
      if (file == own) return true;
    return file.size() > state_end.size() && file.compare(file.size() - state_end.size(), state_end.size(), state_end) == 0;
  });
}

}  // namespace

void app_init_memory_map() {
  mem_map_init(emu_system_block, emu_main_ram, emu_vram_block, 0, emu_ram_mb, emu_is_marty);
}
void app_init_ports() { io_init(emu_system_block + SYS_PORT_LATCHES, emu_system_block + SYS_BACKUP_RAM); }
void app_attach_cpu() {
  cpu_facade_attach_memory(emu_main_ram);
  emu_cpu_run = cpu_facade_run_entry();
}
void app_init_sprites() { sprite_init(emu_vram_block + 0x40000, emu_system_block + SYS_SPRITE_RAM); }
void app_init_video() { video_init(emu_vram_block, app_base_width, app_base_height); }
void app_apply_brightness() { video_set_brightness(settings.Brightness); }
void app_init_kanji_rom() { krom_init(emu_system_block + SYS_FONT_ROM, emu_system_block + SYS_KANJI_USER); }
void app_init_sound() { snd_init(emu_system_block + SYS_WAVE_RAM); }

std::span<const LifecycleStep> app_device_inits() { return DEVICE_INITS; }
std::span<const LifecycleStep> app_device_inits_after_display() { return DEVICE_INITS_AFTER_DISPLAY; }
std::span<const LifecycleStep> app_shutdown_steps() { return SHUTDOWN_STEPS; }

int host_has_mmx() { return cpuid_bit(1, 3, 23); }
int host_has_sse() { return cpuid_bit(1, 3, 25); }
int host_has_sse2() { return cpuid_bit(1, 3, 26); }
int host_has_3dnow() { return amd_extension_bit(31); }
int host_has_3dnow_ext() { return amd_extension_bit(30); }

int host_has_rdtsc() {
  if (!cpuid_bit(1, 3, 4)) return 0;
  // A counter that is present but stopped reads the same every time.
  const CpuidSource& source = host_cpuid_source();
  uint32_t first = static_cast<uint32_t>(source.rdtsc());
  uint32_t last = first;
  for (int i = 1; i < 5; ++i) last = static_cast<uint32_t>(source.rdtsc());
  return last != first ? 1 : 0;
}

void app_debug_log(const std::string& text) {
  ++app_log_seq;
  FileHandle log(app_folder + "debug.log");
  if (!log.file_open_text_append()) return;
  char number[16];
  std::snprintf(number, sizeof number, "%05d: ", app_log_seq);
  std::string line = number + text;
  log.file_stream_write(line.data(), line.size());
}

int app_error_box(const std::string& text) {
  int result = IDOK;
  gui_call_blocking([&] { result = gui_message_box(app_main_window, text, box_caption(), MB_OK | MB_ICONERROR); });
  return result;
}

bool app_confirm_box(const std::string& text, WindowHandle owner) {
  int result = IDNO;
  gui_call_blocking(
      [&] { result = gui_message_box(owner, text, box_caption(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2); });
  return result == IDYES;
}

void app_enter_lock() { app_lock.lock(); }
void app_leave_lock() { app_lock.unlock(); }

void app_install_exception_filter() { rec_install_divide_fault_hook(); }

// The program ends as for a window close. app_quit is set before the GUI
// thread is woken, so the loop that wakes sees it.
void app_power_off() {
  app_switched_off = true;
  app_quit = true;
  gui_post_message(app_main_window, WM_QUIT, 0, 0);
}

bool app_activate_existing_instance() {
  WindowHandle twin = gui_find_window(MAIN_WINDOW_CLASS);
  if (twin == 0) return false;
  std::string title = gui_get_window_text(twin).substr(0, 128);
  if (title.rfind(APP_TITLE_JAPANESE, 0) == 0 || title.compare(0, 3, "RYT") == 0) {
    gui_set_foreground_window(twin);
    return true;
  }
  return false;
}

void app_detect_environment() {
  host_screen_size(&app_screen_width, &app_screen_height);

  int32_t surface[2];
  if (settings.SurfaceSize < 0 || settings.SurfaceSize > 4) settings.SurfaceSize = 0;
  ui_get_surface_size(settings.SurfaceSize, surface);
  if (app_screen_width < surface[0] || app_screen_height < surface[1]) {
    settings.SurfaceSize = 0;
    ui_get_surface_size(0, surface);
  }
  ui_set_base_size(surface[0], surface[1]);

  app_os_class = host_os_class();
  app_ui_english = host_ui_japanese() ? 0 : 1;

  // The client size is known from here on: the status bar's parts, the
  // drop point's drive and the mouse's place all measure against it.
  // A zoom the work area cannot take shows scaled down, as the menu's does.
  ui_start_client_size(window_x(settings.WindowPosX), window_y(settings.WindowPosY));
  app_base_width = surface[0];
  app_base_height = surface[1];

  ui_fullscreen = false;
  app_host_depth = 16;
  app_quit = false;
  app_switched_off = false;
  app_window_active = true;
  app_minimized = false;
  app_in_menu_loop = false;

  host_cpu_features[0] = static_cast<uint8_t>(host_has_mmx());
  host_cpu_features[1] = static_cast<uint8_t>(host_has_sse());
  host_cpu_features[2] = static_cast<uint8_t>(host_has_sse2());
  host_cpu_features[3] = static_cast<uint8_t>(host_has_3dnow());
  host_cpu_features[4] = static_cast<uint8_t>(host_has_3dnow_ext());
  host_cpu_features[5] = static_cast<uint8_t>(host_has_rdtsc());

  emu_fast_mode = false;
  app_autorun_countdown = 0;
  emu_ram_mb = 0;
  emu_requests = 0;
  emu_is_marty = settings.TownsMachineID == 19 ? 1 : 0;
  emu_speed_mode = settings.FullSpeed;
}

bool app_init(int show_command) {
  app_init_completed = false;
  {
    FileHandle log(app_folder + "debug.log");
    log.file_open_text_write();
  }

  ui_register_resources();
  WindowClass window_class{MAIN_WINDOW_CLASS, ui_main_wndproc, CS_DBLCLKS | CS_BYTEALIGNCLIENT, ICON_MAIN,
                           app_ui_english ? MENU_ENGLISH : MENU_JAPANESE};
  if (!gui_register_class(window_class)) return fatal("Fatal Error: Cannot create the window.\n");

  int width = ui_client_width + 2 * UI_FIXED_FRAME_WIDTH;
  int height = ui_client_height + 2 * UI_FIXED_FRAME_HEIGHT + UI_MENU_HEIGHT + UI_CAPTION_HEIGHT;
  app_main_window = gui_create_window(MAIN_WINDOW_CLASS, window_title(), WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                      window_x(settings.WindowPosX), window_y(settings.WindowPosY), width, height, 0);
  if (app_main_window == 0) return fatal("Fatal Error: Cannot create the window.\n");

  gui_show_window(app_main_window, show_command);
  ui_statusbar_init();
  if (!ui_fullscreen && settings.StatusBar) ui_statusbar_show();
  ui_status_message(app_ui_english ? "Initializing FM TOWNS emulation engine..."
                                   : "FM TOWNSエミュレーションエンジンを初期化中...",
                    500);
  gui_set_focus(app_main_window);
  app_main_menu = gui_get_menu(app_main_window);
  dispatch_waiting_messages();

  emu_requests = 0xFFFFFFFF;  // the machine is being built
  if (emu_alloc_system_memory()) return fatal("Fatal error: Memory allocation failed.\n");
  if (emu_alloc_main_ram(settings.AvailableMemory)) return fatal("Fatal error: User memory allocation failed.\n");
  if (!emu_load_roms()) {
    bool loaded = false;
    if (emu_is_marty) {
      emu_is_marty = 0;
      loaded = emu_load_roms();
    }
    if (!loaded) {
      // The box and the terminal name the files and the folder looked in.
      std::string text = ROMS_MISSING_TEXT;
      text += "\n\n";
      for (const std::string& name : emu_missing_roms()) text += name + "\n";
      text += app_folder;
      std::fprintf(stderr, "ryt: %s\n", text.c_str());
      app_error_box(text);
      return true;
    }
  }
  emu_read_cmos();

  run_lifecycle(DEVICE_INITS);
  if (dd_init()) return fatal("Fatal Error: DirectDraw initialization failed.\n");
  run_lifecycle(DEVICE_INITS_AFTER_DISPLAY);

  settings.pad_ports_swapped = 0;
  settings.fm_mute_mask = 0;
  settings.pcm_mute_mask = 0;
  emu_requests = 0;
  app_init_completed = true;
  return false;
}

void app_shutdown() {
  if (app_autorun_countdown != 0) input_host_shift_key(false);
  if (app_init_completed) save_backup_files();
  // What failed on the way out (these saves and the settings before them),
  // and what the emulation thread told before it ended, is shown while the
  // window is still there: no loop looks at the messages any more.
  app_show_notices();
  run_lifecycle(SHUTDOWN_STEPS);
}

void app_timer_20ms(WindowHandle, uint32_t, uintptr_t, uint32_t) {
  if (app_window_active) {
    pad_poll_joysticks();
    mouse_poll();
  }

  int32_t request = mouse_capture_request.exchange(0);
  if (request != 0) {
    if (ui_fullscreen) {
      if (request < 0) {
        ui_menu_pause_enter();
      } else {
        ui_menu_pause_leave();
      }
    } else if (!app_minimized && (mouse_cursor_in_client() || (request & 1))) {
      if (request < 0) {
        if (mouse_is_captured()) mouse_capture_off();
      } else if (!mouse_is_captured()) {
        mouse_capture_on();
      }
    }
  }

  int32_t countdown = app_autorun_countdown;
  if (countdown != 0) {
    int seconds = countdown / 1000;
    if (seconds != app_last_autorun_seconds) {
      app_last_autorun_seconds = seconds;
      char text[96];
      std::snprintf(text, sizeof text,
                    app_ui_english ? "Disabling CD-Autorun (%d sec. left)" : "自動起動を無効化しています(残り%d秒)",
                    seconds);
      ui_status_message(text, 0);
    }
    if (countdown < settings.IgnoreAutorunAfter * 1000) input_host_shift_key(true);
    countdown -= 10;
    if (countdown <= 0) {
      countdown = 0;
      app_last_autorun_seconds = -1;
      ui_status_message("", 0);
      input_host_shift_key(false);
    }
    app_autorun_countdown = countdown;
  }
}

void app_fatal(const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(fatal_mutex);
    if (fatal_line.empty()) fatal_line = line;
  }
  app_quit = true;
  gui_post_message(app_main_window, WM_NULL, 0, 0);  // wakes the message loop
}

bool app_report_fatal() {
  std::string line;
  {
    std::lock_guard<std::mutex> lock(fatal_mutex);
    line = fatal_line;
  }
  if (line.empty()) return false;
  app_debug_log(line);
  app_error_box(line.substr(0, line.find_last_not_of('\n') + 1));
  return true;
}

void app_leave_if_emulation_stuck() {
  if (emu_thread_ended()) return;
  // The emulation thread did not stop: keep what must not be lost and leave
  // without freeing memory it may still be using.
  save_backup_files();
  app_show_notices();
  gui_shutdown();
  std::fflush(nullptr);
  std::_Exit(0);
}

int app_main(int argc, char** argv) {
  // A save past a size limit is a failed save, never the end of the run.
  host_file_limit_fails_writes();
  gui_install_close_signals();
  gui_init();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  if (app_activate_existing_instance()) {
    gui_shutdown();
    return 0;
  }

  app_folder = host_program_folder();
  remove_save_leftovers();
  app_os_class = host_os_class();
  cfg_load_ini();
  app_detect_environment();
  cmdline_parse_switches(args);

  int status = 0;
  if (app_init(SW_SHOWNORMAL)) {
    status = 1;
  } else {
    cmdline_mount_media(args);
    if (app_first_boot) {
      // A first start only shows the settings; the machine never runs. The
      // keyboard gets its maps here, for the user to edit in the sheet.
      kbd_install_default_keymaps();
      bool confirmed = ui_settings_sheet_run();
      app_first_boot = false;
      // Settings that were not written leave the next start a first start
      // again: the box of what could not be saved says so.
      if (!cfg_save_ini()) {
        app_notice(app_ui_english ? "Nothing will start until the program folder can be written: a first start only "
                                    "takes the settings, and they could not be saved."
                                  : "プログラムのフォルダに書き込めるようになるまで、マシンは起動しません（初回の起動では"
                                    "設定のみを行いますが、設定を保存できませんでした）。");
      } else if (confirmed) {
        // The run ends here: the user is told that this was meant.
        gui_message_box(app_main_window,
                        app_ui_english ? "The machine runs from the next start of ryt: a first start only takes the "
                                         "settings."
                                       : "マシンは次回の起動から動作します（初回の起動では設定のみを行います）。",
                        box_caption(), MB_OK | MB_ICONINFORMATION);
      }
    } else {
      app_install_exception_filter();
      app_start_status_thread();
      ui_set_speed(-1, 0);
      emu_set_cpu_clock(settings.Clock);
      menu_sync_all();
      sys_serial_rom[23] = sys_read_model_code();
      sys_serial_rom[24] = static_cast<uint8_t>(sys_read_machine_id(1));
      emu_clocks_start();
      app_set_process_priority(settings.ThreadPriority);
      app_timer_id = gui_set_timer(app_main_window, TIMER_20MS, 20, app_timer_20ms);
      emu_start_thread();
      if (ui_fullscreen) {
        ui_fullscreen = false;
        gui_post_message(app_main_window, WM_COMMAND, MENU_CMD_FULLSCREEN, 0);
      }

      GuiMessage message;
      while (!app_quit) {
        if (gui_get_message(&message)) gui_dispatch_message(message);
      }
      // The quit message has ended the loop it was for: the box of a save
      // that fails on the way out must not end with it unseen.
      gui_drop_quit_message();

      emu_wait_thread_end();
      if (app_timer_id) gui_kill_timer(app_main_window, TIMER_20MS);
      // After a fatal condition the settings are not written back.
      if (app_report_fatal()) {
        status = 1;
      } else {
        cfg_save_ini();
      }
      app_join_status_thread();
      app_leave_if_emulation_stuck();
      state_save_headless_end();
    }
  }

  app_shutdown();
  gui_unregister_class(MAIN_WINDOW_CLASS);
  gui_shutdown();
  return status;
}
