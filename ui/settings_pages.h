// What the settings sheet's pages share: the sheet's state, the captions
// that tell the user when a change takes effect, the page events and each
// page's fill and event functions. GUI thread only.
#pragma once

#include <cstdint>

#include "devices/keyboard.h"
#include "machine/settings.h"
#include "platform/gui.h"

// Page indexes, in the order of the tabs.
enum SettingsPage {
  PAGE_GENERAL, PAGE_CPU, PAGE_VIDEO, PAGE_RESOLUTION, PAGE_SOUND, PAGE_KEYBOARD, PAGE_SYSTEMKEYS,
  PAGE_INPUT, PAGE_CDROM1, PAGE_CDROM2, PAGE_HDD, PAGE_MISC, PAGE_COUNT
};

extern Settings settings_backup;
extern uint8_t kbd_keymap_backup[KBD_KEYMAP_SIZE];
extern uint8_t kbd_keymap_thumb_backup[KBD_KEYMAP_SIZE];
extern uint8_t ui_sheet_result;
extern uint8_t ui_sheet_centered;
extern int ui_sheet_start_page;
extern uint8_t ui_cd_devices_listed;
extern int ui_input_port;
extern int ui_memory_max;

// What a control change needs before it takes effect, told by the caption.
enum SheetCaption { CAPTION_NONE, CAPTION_RESET, CAPTION_REBOOT };
void ui_sheet_caption_reset(WindowHandle page);
void ui_sheet_caption_reboot(WindowHandle page);
void ui_sheet_caption(WindowHandle page, SheetCaption caption);

// One control event of a page: a click or selection (WM_COMMAND, its code
// the notification), a spin (WM_VSCROLL, value the new position) or a
// slider (WM_HSCROLL, value its position).
struct PageEvent {
  uint32_t message;
  int id;
  uint32_t code;
  int value;
};

// An up-down control with its range and value, its buddy edit showing the value.
void ui_page_spin_show(WindowHandle page, int spin, int edit, int low, int high, int value);

// The page functions; a fill touches only controls of its own page, an event
// function answers true when the event was one of its page's.
void ui_welcome_page_fill(WindowHandle page);
void ui_simple_controls_fill(WindowHandle page);
bool ui_simple_controls_event(WindowHandle page, const PageEvent& event, int* page_index);
void ui_general_page_fill(WindowHandle page);
void ui_general_page_memory_range(WindowHandle page);
bool ui_general_page_event(WindowHandle page, const PageEvent& event);
void ui_cpu_page_fill(WindowHandle page);
void ui_cpu_page_refresh(WindowHandle page, int which, int moved);
bool ui_cpu_page_event(WindowHandle page, const PageEvent& event);
void ui_resolution_page_fill(WindowHandle page);
bool ui_resolution_page_event(WindowHandle page, const PageEvent& event);
void ui_sound_page_fill(WindowHandle page);
void ui_sound_page_enable_midi(WindowHandle page);
bool ui_sound_page_event(WindowHandle page, const PageEvent& event);
void ui_keyboard_page_fill(WindowHandle page);
bool ui_keyboard_page_event(WindowHandle page, const PageEvent& event);
void ui_systemkeys_page_fill(WindowHandle page);
void ui_systemkeys_edit(WindowHandle page);
void ui_input_page_fill(WindowHandle page);
void ui_input_page_fill_buttons(WindowHandle page);
void ui_input_page_enable(WindowHandle page);
bool ui_input_page_event(WindowHandle page, const PageEvent& event);
void ui_cdrom_page_fill(WindowHandle page);
void ui_cdrom_page_enable(WindowHandle page);
void ui_cdrom_page_fill_devices(WindowHandle page);
bool ui_cdrom_page_event(WindowHandle page, const PageEvent& event);
void ui_hdd_page_fill(WindowHandle page);
bool ui_hdd_page_event(WindowHandle page, const PageEvent& event);
void ui_misc_page_fill(WindowHandle page);
bool ui_misc_page_event(WindowHandle page, const PageEvent& event);
// Every fill function, in the sheet's order, with one page's window.
void ui_settings_fill_all(WindowHandle page);
