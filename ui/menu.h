// The main menu: its two templates (Japanese 101, English 102), the command
// dispatch, and the functions that keep check marks, grey states and
// variable texts in line with the settings. GUI thread.
#pragma once

#include <cstdint>
#include <span>

#include "machine/menu_port.h"

constexpr int MENU_JAPANESE = 101;
constexpr int MENU_ENGLISH = 102;

constexpr int MENU_CMD_RESET = 40001;
constexpr int MENU_CMD_ABOUT = 40003;
constexpr int MENU_CMD_PROPERTY = 40004;
constexpr int MENU_CMD_FD_INSERT = 40005;  // 40006 drive 1
constexpr int MENU_CMD_FD_EJECT = 40007;   // 40008
constexpr int MENU_CMD_FD_PROTECT = 40009; // 40010
constexpr int MENU_CMD_EXIT = 40011;
// 40012 MENU_CMD_FULLSCREEN: machine/menu_port.h (the system keys post it)
constexpr int MENU_CMD_CD_NOTIFY = 40013;
constexpr int MENU_CMD_SPEED = 40014;       // 40014-40016
constexpr int MENU_CMD_ICM_INSERT = 40019;
constexpr int MENU_CMD_ICM_EJECT = 40020;
constexpr int MENU_CMD_MEDIA_NAME = 40021;  // 40021-40023: drive 0, drive 1, card
// What those items read while their drive or slot is empty, in both languages.
constexpr const char* MENU_NO_DISK = "No Disk";
constexpr const char* MENU_NO_CARD = "No Card";
constexpr int MENU_CMD_CLOCK = 40027;       // 40027-40039
constexpr int MENU_CMD_BLITTER = 40041;     // 40041-40042
constexpr int MENU_CMD_SHOT_FILE = 40054;
constexpr int MENU_CMD_SHOT_CLIPBOARD = 40055;
constexpr int MENU_CMD_KARAOKE = 40056;
constexpr int MENU_CMD_ZOOM = 40057;        // 40057-40061
constexpr int MENU_CMD_FRAME_RATE = 40062;  // 40062-40068
constexpr int MENU_CMD_DUMP_VIDEO = 40069;
constexpr int MENU_CMD_PORT_SWAP = 40070;
constexpr int MENU_CMD_CD_EJECT = 40071;
constexpr int MENU_CMD_SIZE = 40072;        // 40072-40076
constexpr int MENU_CMD_SIZE_CUSTOMIZE = 40077;
constexpr int MENU_CMD_KEY_RESET = 40078;   // 40078-40091
constexpr int MENU_CMD_PAUSE = 40092;
constexpr int MENU_CMD_HIDE_LAYER0 = 40093;
constexpr int MENU_CMD_HIDE_LAYER1 = 40094;
constexpr int MENU_CMD_SAVE_STATE = 40095;
constexpr int MENU_CMD_LOAD_STATE = 40096;
constexpr int MENU_CMD_FM_MUTE = 40097;     // 40097-40104
constexpr int MENU_CMD_PCM_MUTE = 40105;    // 40105-40114
constexpr int MENU_CMD_SHOT_FILE_HALF = 40115;
constexpr int MENU_CMD_SHOT_CLIPBOARD_HALF = 40116;
constexpr int MENU_CMD_TITLE_FPS = 40117;
constexpr int MENU_CMD_TITLE_SPEED = 40118;
constexpr int MENU_CMD_TITLE_NAMES = 40120;
constexpr int MENU_CMD_STATUSBAR = 40121;
constexpr int MENU_CMD_METER1 = 40123;
constexpr int MENU_CMD_METER2 = 40124;
constexpr int MENU_CMD_FD_NAMES = 40125;
constexpr int MENU_CMD_BRIGHTNESS = 40126;  // 40126-40133
constexpr int MENU_CMD_MONITOR = 40134;     // 40134-40140 (40140 has no item)

// One item of both templates: its level (0 the bar), id, two texts, flags.
struct MenuTextRow {
  int level;
  int id;
  const char* english;
  const char* japanese;
  uint32_t flags;
};
std::span<const MenuTextRow> menu_rows();
// The CPU clocks of items 40027-40039, in 10 kHz units.
std::span<const int32_t> menu_clock_table();

// Registers templates 101 and 102 with the program's module.
void menu_register_templates();

void menu_dispatch_command(int command_id);
void menu_sync_all();
// The Fullscreen item names the system key that does the same.
void menu_sync_shortcut_keys();
void menu_check_cpu_clock(int32_t clock);
void menu_sync_blitter(int32_t blitter);
void menu_sync_frame_rate(int32_t n);
void menu_sync_window_zoom(int32_t zoom);
void menu_sync_window_size(int32_t n);
void menu_sync_custom_sizes();
void menu_check_monitor(int n, bool open);
void menu_enable_monitors();
void menu_toggle_fm_mute(int n);
void menu_toggle_pcm_mute(int n);
void menu_set_speed_mode(int32_t mode);
void menu_sync_title_items();
void menu_sync_statusbar_items();
void menu_sync_brightness();
// The full-screen menu pause.
void ui_menu_pause_enter();
void ui_menu_pause_leave();
