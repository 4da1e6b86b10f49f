// The status bar and the title text.
#pragma once

#include <cstdint>
#include <string>

void ui_statusbar_init();
void ui_statusbar_show();
void ui_statusbar_reset();
void ui_statusbar_shutdown();
// Shows the text; a positive time clears it after that many ms, 0 keeps it.
void ui_status_message(const std::string& text, int32_t milliseconds);
void ui_update_title();
void ui_statusbar_update();
// A negative frame rate means no rate is shown yet.
void ui_set_speed(int32_t frames_per_second, int32_t vsync_count);
void ui_set_paused(bool on);
// The level meter: the block of 16-bit samples just handed to the output.
void ui_sound_level(const int16_t* block, uint32_t bytes);
// Shows or clears the FAST-mode indicator.
void ui_indicator_fast(bool on);
