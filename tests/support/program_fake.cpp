// The program as the machine sees it, for a test program that links the
// machine without it: what the ports beside machine/board.h declare, with
// nothing behind them (no window, status bar, menu or dialog; a log that
// goes nowhere), and the settings and records as a start leaves them.
#include <atomic>
#include <cstdint>
#include <string>

#include "machine/board.h"
#include "machine/image_port.h"
#include "machine/menu_port.h"
#include "machine/program_port.h"
#include "machine/settings.h"
#include "machine/status_port.h"
#include "platform/gui.h"

Settings settings;

std::atomic<uint32_t> emu_requests;
uint32_t emu_ms_elapsed;
int32_t emu_ram_mb;
int32_t emu_is_marty;
bool emu_fast_mode;
int32_t emu_speed_mode;
void emu_set_fast_mode(bool on) { emu_fast_mode = on; }
uint8_t sys_serial_rom[32];
bool sys_serial_rom_from_file;
int32_t sys_serial_rom_model;
void app_power_off() {}
void app_debug_log(const std::string&) {}

std::string app_folder;
int32_t app_ui_english;
int32_t app_os_class;
uint8_t host_cpu_features[6];
WindowHandle app_main_window;
std::atomic<bool> app_window_active;
void ui_apply_display_mode() {}
void ui_apply_window_frame() {}
int app_error_box(const std::string&) { return IDOK; }
bool app_save_failed(const std::string&, const std::string&, const std::error_code&) { return false; }
std::atomic<int32_t> app_autorun_countdown;

void menu_set_cd_notify_text() {}
void menu_enable_karaoke(bool) {}
void menu_sync_write_protect(int) {}

void ui_status_message(const std::string&, int32_t) {}
void ui_status_failure(const std::string&, int32_t, const std::string&) {}
void ui_set_media_name(int, const std::string&) {}
void ui_lamp_access(int, bool) {}
void ui_lamp_media(int, bool) {}
void ui_lamp_cd(bool) {}
void ui_indicator_mouse(bool) {}
void ui_indicator_windrv(bool) {}
void ui_sound_level(const int16_t*, uint32_t) {}

bool ui_fd_image_geometry(FloppyGeometry*) { return false; }
bool ui_fd_image_create(WindowHandle, const std::string&, bool) { return false; }
bool ui_hd_image_create(WindowHandle, const std::string&) { return false; }
uint32_t ui_icm_size_choice() { return 0; }
bool ui_icm_image_write(const std::string&, uint32_t) { return false; }
