// The debug monitor windows.
#pragma once

void mon_init();
void mon_refresh_all();
void mon_shutdown();
