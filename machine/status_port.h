// What the machine shows in the program's status bar and title: the drives'
// lamps, the names of the media put in, the indicators, the level meter and
// short messages. The status bar defines them.
#pragma once

#include <cstdint>
#include <string>

// The bar's parts, which are also the lamp positions.
constexpr int STATUS_PART_FD0 = 0;
constexpr int STATUS_PART_FD1 = 1;
constexpr int STATUS_PART_ICM = 2;
constexpr int STATUS_PART_HD = 3;
constexpr int STATUS_PART_CD = 4;
constexpr int STATUS_PART_INDICATORS = 5;

// Shows the text in part 0; a positive time clears it after that many ms
// unless a clear is already waiting; 0 keeps it.
void ui_status_message(const std::string& text, int32_t milliseconds);
// A failure that follows the user's act (an image refused, a disc sheet or
// a state file refused): the text in part 0 as above, and while the status
// bar is not shown a box too (box_text, or the text when it is empty), so
// that it reaches the screen either way. Any thread; it never waits for
// the box.
void ui_status_failure(const std::string& text, int32_t milliseconds, const std::string& box_text = "");
// pos 0, 1 (floppy drives) or 2 (card); an empty path: ejected.
void ui_set_media_name(int pos, const std::string& path);

// Any thread: these only store values, which the status thread shows.
void ui_lamp_access(int pos, bool on);
void ui_lamp_media(int pos, bool present);
void ui_lamp_cd(bool on);
void ui_indicator_mouse(bool on);
void ui_indicator_windrv(bool on);
// The level meter: the block of 16-bit stereo samples just handed to the output.
void ui_sound_level(const int16_t* block, uint32_t bytes);
