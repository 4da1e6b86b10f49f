// The life of the program: start-up, the message loop, shut-down, the
// diagnostic log, the confirm box, the one lock, the 20 ms timer and
// the host CPU feature probes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "app/lifecycle.h"
#include "machine/board.h"
#include "machine/program_port.h"
#include "platform/gui.h"

extern uintptr_t app_main_menu;
extern int32_t app_screen_width, app_screen_height;
extern int32_t app_host_depth;
extern std::atomic<bool> app_quit;
// The guest switched the machine off (app_power_off): the run ends with it.
extern std::atomic<bool> app_switched_off;
extern std::atomic<bool> app_minimized;
extern std::atomic<bool> app_in_menu_loop;
extern std::atomic<bool> app_has_focus;
extern bool app_first_boot;
extern int32_t app_log_seq;

// The product name in the window title.
extern const char* const APP_TITLE_JAPANESE;
extern const char* const APP_TITLE_ENGLISH;

// The whole program; returns the exit status.
int app_main(int argc, char** argv);
bool app_activate_existing_instance();
void app_detect_environment();
bool app_init(int show_command);
void app_shutdown();
// A fatal condition met on the emulation thread: the line (for debug.log)
// is handed to the GUI thread and the program is told to quit.
void app_fatal(const std::string& line);
// GUI thread, after the message loop: writes the line of a fatal condition
// to debug.log and shows it in a box; true when there was one (the program
// then ends with status 1).
bool app_report_fatal();
// The device inits of the start-up, before and after dd_init, and the
// shut-down order; the steps that pass arguments are the app_init_* and
// app_attach_cpu functions below.
std::span<const LifecycleStep> app_device_inits();
std::span<const LifecycleStep> app_device_inits_after_display();
std::span<const LifecycleStep> app_shutdown_steps();
void app_init_memory_map();
void app_init_ports();
void app_attach_cpu();  // the CPU facade, and the run entry it chose
void app_init_sprites();
void app_init_video();
void app_apply_brightness();
void app_init_kanji_rom();
void app_init_sound();

// After the wait for the emulation thread: when it has not ended, saves the
// backup RAM and the key maps and ends the process at once.
void app_leave_if_emulation_stuck();
void app_install_exception_filter();
void app_timer_20ms(WindowHandle window, uint32_t message, uintptr_t id, uint32_t time);

bool app_confirm_box(const std::string& text, WindowHandle owner);
void app_enter_lock();
void app_leave_lock();

int host_has_mmx();
int host_has_sse();
int host_has_sse2();
int host_has_3dnow();
int host_has_3dnow_ext();
int host_has_rdtsc();
