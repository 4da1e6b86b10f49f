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

// Status positions of the devices' lamps and names.
constexpr int STATUS_PART_FD0 = 0;
constexpr int STATUS_PART_FD1 = 1;
constexpr int STATUS_PART_ICM = 2;
constexpr int STATUS_PART_HD = 3;
constexpr int STATUS_PART_CD = 4;
constexpr int STATUS_PART_INDICATORS = 5;
constexpr int STATUS_POSITION_COUNT = 6;

// What the devices report; each call only stores a byte or a name, so any
// thread may call it on every access.
void ui_lamp_access(int position, bool on);
void ui_lamp_media(int position, bool present);
// CD activity: on marks it pending (-1) until off clears the mark.
void ui_lamp_cd(bool on);
void ui_indicator_mouse(bool on);
void ui_indicator_windrv(bool on);
// The name of the image in a floppy drive (0, 1) or the card slot (2);
// an empty path on eject.
void ui_set_media_name(int position, const std::string& path);

// What the status bar will show, as the devices left it.
struct StatusBarStores {
  uint8_t access[STATUS_POSITION_COUNT];
  int32_t access_count[STATUS_POSITION_COUNT];
  uint8_t media[STATUS_POSITION_COUNT];
  uint8_t indicator_mouse;
  uint8_t indicator_windrv;
  std::string media_name[3];
};
const StatusBarStores& ui_statusbar_stores();
