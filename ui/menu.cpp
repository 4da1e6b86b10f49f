#include "ui/menu.h"

void menu_dispatch_command(int) {}
void menu_sync_all() {}
void menu_check_cpu_clock(int32_t) {}
void menu_set_speed_mode(int32_t) {}
void ui_menu_pause_enter() {}
void ui_menu_pause_leave() {}
// Interim until the floppy menus exist: there is no check mark to update.
void menu_sync_write_protect() {}
