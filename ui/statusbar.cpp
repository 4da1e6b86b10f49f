#include "ui/statusbar.h"

#include "platform/gui.h"

void ui_statusbar_init() {}
void ui_statusbar_show() {}
void ui_statusbar_reset() {}
void ui_statusbar_shutdown() {}

// The status line a person would read; recorded so whole runs can be checked.
void ui_status_message(const std::string& text, int32_t) { gui_log_effect("status", text); }

void ui_update_title() {}
void ui_statusbar_update() {}
void ui_set_speed(int32_t, int32_t) {}
void ui_set_paused(bool) {}
void ui_indicator_fast(bool) {}
// Interim until the status bar shows the level meter.
void ui_sound_level(const int16_t*, uint32_t) {}
