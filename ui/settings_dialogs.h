// The dialogs that the settings pages open for what does not fit on a page.
// Each centres itself over its owner. GUI thread only.
#pragma once

#include <cstdint>

#include "platform/gui.h"
#include "platform/gui_dialog.h"

// stick 0: "Analog ID1", 1: "Analog ID2". Cancel puts the whole settings
// record back as it was when the dialog opened.
int ui_analog_dialog_show(WindowHandle owner, int stick);
// The six auto-fire rates; Cancel puts them back.
int ui_autofire_dialog_show(WindowHandle owner);
// Edits the 512-byte key map of layout 0 (JIS) or 1 (thumb shift) in
// place; true after OK. Changes stay also after Cancel.
bool ui_keymap_dialog_show(WindowHandle owner, int layout, uint8_t* map);
// Asks for one host key: mode 0 lets the user set the extension flag, 1
// greys it; ext may be null. The code and flag receive the dialog's values
// in every case; true only when its OK button ended it.
bool ui_keycapture_dialog_show(WindowHandle owner, int mode, const char* title, int* code, bool* ext);
// One full-screen mode slot (0 normal, 1 high resolution, 2 full colour).
int ui_fullscreen_mode_dialog_show(WindowHandle owner, int slot);
// The slot's width, height, depth or refresh rate (field 0-3).
int32_t* ui_fullscreen_slot_field(int slot, int field);
// A mode's item data: height / 4 in bits 0-11, width / 8 in bits 12-22,
// refresh in bits 23-29, depth code in bits 30-31; and back.
uint32_t ui_display_mode_pack(int32_t width, int32_t height, int32_t bpp, int32_t hz);
void ui_display_mode_unpack(uint32_t data, int32_t* width, int32_t* height, int32_t* bpp, int32_t* hz);
// true after OK; Cancel puts the whole record back.
bool ui_sound_advanced_dialog_show(WindowHandle owner);
// Cancel puts the whole record back.
int ui_tablet_dialog_show(WindowHandle owner);
// The four custom surface sizes; true after OK, Cancel puts them back.
bool ui_client_size_dialog_show(WindowHandle owner);

// Runs one of these dialogs modally in the interface language (its Japanese
// id given) with data as WM_INITDIALOG's lparam; its procedure centres it
// over the owner with ui_dialog_center.
intptr_t ui_dialog_run(int japanese_id, WindowHandle owner, DialogProc proc, void* data);
void ui_dialog_center(WindowHandle dialog);
