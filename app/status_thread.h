// The status thread: every 200 ms the title text and the status-bar lamps.
#pragma once

void app_start_status_thread();
void app_status_thread();
void app_join_status_thread();
