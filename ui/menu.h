// The main menu: command dispatch and check marks.
#pragma once

#include <cstdint>

constexpr int MENU_CMD_FULLSCREEN = 40012;

void menu_dispatch_command(int command_id);
void menu_sync_all();
void menu_check_cpu_clock(int32_t clock);
void menu_set_speed_mode(int32_t mode);
void ui_menu_pause_enter();
void ui_menu_pause_leave();
// Updates the write-protect check marks of the floppy menus.
void menu_sync_write_protect();
