// The debug monitor windows.
#pragma once

void mon_init();
void mon_refresh_all();
void mon_shutdown();
// Monitor n (0 CPU, 1 memory, 2 YM2612, 3 PCM, 4 CRTC, 5 sprite, 6 scheduler).
void mon_open(int n);
void mon_close(int n);
bool mon_is_open(int n);
// Closes the open monitors for full screen (true) and opens them again after.
void mon_hide_all(bool hide);
