// The status bar (lamps, image names, level meter, indicators, messages)
// and the title text.
//
// The device entry points (lamps, media, indicators, level, speed, pause)
// may be called from any thread: they only store values. The status thread
// turns them into the title and part redraws; drawing is the GUI thread's.
#pragma once

#include <cstdint>
#include <string>

#include "machine/status_port.h"
#include "platform/gdi.h"

constexpr int STATUSBAR_ID = 50000;

// The bits of StatusAppearance.
constexpr int32_t LOOK_TITLE_FPS = 0x01;
constexpr int32_t LOOK_TITLE_SPEED = 0x02;
constexpr int32_t LOOK_TITLE_NAMES = 0x04;
constexpr int32_t LOOK_FD_NAMES = 0x08;
constexpr int32_t LOOK_METER1 = 0x10;
constexpr int32_t LOOK_METER2 = 0x20;

// Lamp states.
constexpr int32_t LAMP_OFF = 0;
constexpr int32_t LAMP_MEDIA = 1;
constexpr int32_t LAMP_ACCESS = 2;
constexpr int32_t LAMP_CD_PENDING = 3;

// The bitmaps of the bar.
constexpr int BITMAP_HD_LAMP = 169;
constexpr int BITMAP_CD_LAMP = 170;
constexpr int BITMAP_METER2 = 173;
constexpr int BITMAP_METER1 = 174;
constexpr int BITMAP_FD0_LAMP = 176;
constexpr int BITMAP_FD1_LAMP = 177;
constexpr int BITMAP_INDICATORS = 178;

void ui_statusbar_init();
void ui_statusbar_shutdown();
void ui_statusbar_show();
void ui_statusbar_hide();
void ui_statusbar_reset();
int32_t ui_statusbar_height();
bool ui_statusbar_shown();
void ui_statusbar_request_layout();
void ui_meter_force_redraw();
void ui_statusbar_draw_item(const struct DrawItem* item);
void ui_statusbar_invalidate_part(int pos);
// Clears a text shown without a timeout (the pause text); a timed message
// still showing is left to its timer.
void ui_status_clear_lasting();

// The status thread's two calls.
void ui_update_title();
void ui_statusbar_update();

// Any thread (the devices' calls are in machine/status_port.h).
void ui_indicator_fast(bool on);
// A negative frame rate only marks the title for rewriting.
void ui_set_speed(int32_t frames_per_second, int32_t vsync_count);
void ui_set_paused(bool on);

// What the bar shows, for tests and the renderer.
WindowHandle ui_statusbar_window();
int32_t ui_lamp_shown(int pos);
int32_t ui_meter_shown();
int ui_status_part_of(int pos);

// What the devices last reported, before the bar shows it.
struct StatusBarStores {
  uint8_t access[6];
  uint8_t media[6];
  uint8_t indicator_mouse;
  uint8_t indicator_windrv;
  std::string media_name[3];
};
StatusBarStores ui_statusbar_stores();
