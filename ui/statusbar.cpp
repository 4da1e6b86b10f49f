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

namespace {
StatusBarStores stores;
constexpr char NO_DISK[] = "No disk";
}  // namespace

const StatusBarStores& ui_statusbar_stores() { return stores; }

void ui_lamp_access(int position, bool on) {
  if (position < 0 || position >= STATUS_POSITION_COUNT || stores.access[position] == on) return;
  stores.access[position] = on;
  if (on) ++stores.access_count[position];
}

void ui_lamp_media(int position, bool present) {
  if (position >= 0 && position < STATUS_POSITION_COUNT) stores.media[position] = present;
}

void ui_lamp_cd(bool on) {
  int32_t& count = stores.access_count[STATUS_PART_CD];
  if (on)
    count = -1;
  else if (count < 0)
    count = 0;
}

void ui_indicator_mouse(bool on) { stores.indicator_mouse = on; }
void ui_indicator_windrv(bool on) { stores.indicator_windrv = on; }

// The name shown is the file's name and extension; the headless log
// records it (empty on eject) so whole runs can be checked.
void ui_set_media_name(int position, const std::string& path) {
  if (position < 0 || position > STATUS_PART_ICM) return;
  std::string name = path.substr(path.find_last_of('/') + 1);
  stores.media_name[position] = path.empty() ? NO_DISK : name;
  stores.media[position] = !path.empty();
  gui_log_fields("media", {std::to_string(position), name});
}
