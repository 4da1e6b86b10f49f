#include "ui/monitor.h"

void mon_init() {}
void mon_refresh_all() {}
void mon_shutdown() {}
// Interim until the monitor windows exist: none is ever open.
void mon_open(int) {}
void mon_close(int) {}
bool mon_is_open(int) { return false; }
void mon_hide_all(bool) {}
