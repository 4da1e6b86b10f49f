// The status bar (lamps, image names, level meter, indicators, messages)
// and the title text.
//
// The device entry points (lamps, media, indicators, level, speed, pause)
// may be called from any thread: they only store values. The status thread
// turns them into the title and part redraws; drawing is the GUI thread's.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi.h"

constexpr int STATUS_PART_FD0 = 0;
constexpr int STATUS_PART_FD1 = 1;
constexpr int STATUS_PART_ICM = 2;
constexpr int STATUS_PART_HD = 3;
constexpr int STATUS_PART_CD = 4;
constexpr int STATUS_PART_INDICATORS = 5;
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
// Shows the text in part 0; a positive time clears it after that many ms
// unless a clear is already waiting; 0 keeps it.
void ui_status_message(const std::string& text, int32_t milliseconds);
// pos 0, 1 (floppy drives) or 2 (card); an empty path: ejected.
void ui_set_media_name(int pos, const std::string& path);
void ui_statusbar_draw_item(const struct DrawItem* item);
void ui_statusbar_invalidate_part(int pos);

// The status thread's two calls.
void ui_update_title();
void ui_statusbar_update();

// Any thread.
void ui_lamp_access(int pos, bool on);
void ui_lamp_media(int pos, bool present);
void ui_lamp_cd(bool on);
void ui_indicator_mouse(bool on);
void ui_indicator_fast(bool on);
void ui_indicator_windrv(bool on);
// The level meter: the block of 16-bit stereo samples just handed to the output.
void ui_sound_level(const int16_t* block, uint32_t bytes);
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
