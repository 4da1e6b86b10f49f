// The settings property sheet: the pages, the captions, the backups taken at
// opening and put back on cancel, and the one page procedure that routes
// each control event to its page.
#include "ui/settings_sheet.h"

#include <cstring>
#include <vector>

#include "app/app.h"
#include "platform/gui_dialog.h"
#include "ui/settings_ids.h"
#include "ui/settings_pages.h"
#include "ui/settings_templates.h"

Settings settings_backup;
uint8_t kbd_keymap_backup[KBD_KEYMAP_SIZE];
uint8_t kbd_keymap_thumb_backup[KBD_KEYMAP_SIZE];
// Set to 1 when the sheet opens and to 0 by the cancel notification; ui_settings_sheet_run turns
// it into its answer.
uint8_t ui_sheet_result;
// Cleared at each opening, so that the sheet is centred once per run.
uint8_t ui_sheet_centered;
// The tab whose control was last used. It is not reset at opening, so the next run starts on that
// tab.
int ui_sheet_start_page;
uint8_t ui_cd_devices_listed;
int ui_input_port = 1;
int ui_memory_max;

namespace {

// The pages' Japanese templates in tab order; the English ones are id + 1.
constexpr int PAGE_TEMPLATES[PAGE_COUNT] = {
    DLG_PAGE_GENERAL, DLG_PAGE_CPU,    DLG_PAGE_VIDEO,  DLG_PAGE_RESOLUTION, DLG_PAGE_SOUND, DLG_PAGE_KEYBOARD,
    DLG_PAGE_SYSTEMKEYS, DLG_PAGE_INPUT, DLG_PAGE_CDROM1, DLG_PAGE_CDROM2, DLG_PAGE_HDD,   DLG_PAGE_MISC,
};

struct Captions {
  const char* japanese;
  const char* english;
};
constexpr Captions CAPTION_NORMAL = {"Rytの動作設定", "Property"};
constexpr Captions CAPTION_WELCOME = {"ようこそ！ まず設定を確認して、再起動してください",
                                      "Welcome! Please confirm the settings and reboot"};
constexpr Captions CAPTION_NEED_REBOOT = {"Rytの動作設定（変更は再起動後に有効になります）",
                                          "Property(Need reboot to changes take effect)"};
constexpr Captions CAPTION_NEED_RESET = {"Rytの動作設定（変更はリセット後に有効になります）",
                                         "Property(Need reset to changes take effect)"};

const char* text_of(const Captions& captions) { return app_ui_english ? captions.english : captions.japanese; }

void set_sheet_caption(WindowHandle page, const Captions& captions) {
  // The welcome caption stays whatever the user changes.
  if (app_first_boot) return;
  WindowHandle sheet = gui_sheet_of(page);
  if (sheet) gui_set_window_text(sheet, text_of(captions));
}

// The pages whose events have their own functions, with their indexes.
struct PageEvents {
  // Index remembered in ui_sheet_start_page when the function accepts an event.
  int page;
  bool (*event)(WindowHandle page, const PageEvent& event);
};
constexpr PageEvents PAGE_EVENTS[] = {
    {PAGE_GENERAL, ui_general_page_event},   {PAGE_CPU, ui_cpu_page_event},     {PAGE_RESOLUTION, ui_resolution_page_event},
    {PAGE_SOUND, ui_sound_page_event},       {PAGE_KEYBOARD, ui_keyboard_page_event}, {PAGE_INPUT, ui_input_page_event},
    {PAGE_CDROM1, ui_cdrom_page_event},      {PAGE_HDD, ui_hdd_page_event},     {PAGE_MISC, ui_misc_page_event},
};

// The plain controls are tried first and report the page they belong to; after that the page
// functions are asked in table order until one answers true. They are asked whichever page sent
// the event, so a function that accepted a foreign id would keep it from the rows after it.
void handle_event(WindowHandle page, const PageEvent& event) {
  int index = -1;
  if (ui_simple_controls_event(page, event, &index)) {
    ui_sheet_start_page = index;
    return;
  }
  for (const PageEvents& row : PAGE_EVENTS) {
    if (row.event(page, event)) {
      ui_sheet_start_page = row.page;
      return;
    }
  }
}

// Called as each page is initialised. Pages can be created later, when their tab is first opened,
// and without the flag that would move a sheet the user has already placed.
void sheet_center(WindowHandle page) {
  if (ui_sheet_centered) return;
  ui_sheet_centered = 1;
  WindowHandle sheet = gui_sheet_of(page);
  if (sheet) gui_center_window(sheet, app_main_window);
}

intptr_t on_notify(WindowHandle page, const NotifyHeader& header) {
  switch (header.code) {
    case PSN_QUERYCANCEL:
      // The whole record goes back, which also undoes the TownsMachineID that the welcome page's
      // fill may have stored without any action by the user.
      settings = settings_backup;
      std::memcpy(kbd_keymap, kbd_keymap_backup, KBD_KEYMAP_SIZE);
      std::memcpy(kbd_keymap_thumb, kbd_keymap_thumb_backup, KBD_KEYMAP_SIZE);
      ui_sheet_result = 0;
      return FALSE;  // cancelling is allowed
    case PSN_APPLY:
      return PSNRET_NOERROR;  // the record already holds every change
    case NM_DBLCLK:
      // Double clicks in other lists are swallowed without effect.
      if (header.id == ID_SYSTEM_KEY_LIST) {
        ui_systemkeys_edit(page);
        ui_sheet_start_page = PAGE_SYSTEMKEYS;
      }
      return TRUE;
    case UDN_DELTAPOS:
      return FALSE;  // the spin may move
    default:
      return TRUE;
  }
}

}  // namespace

void ui_sheet_caption_reset(WindowHandle page) { set_sheet_caption(page, CAPTION_NEED_RESET); }
void ui_sheet_caption_reboot(WindowHandle page) { set_sheet_caption(page, CAPTION_NEED_REBOOT); }

// CAPTION_NONE leaves the present caption as it is, so an earlier request for a reset or reboot
// stays visible.
void ui_sheet_caption(WindowHandle page, SheetCaption caption) {
  if (caption == CAPTION_RESET) ui_sheet_caption_reset(page);
  if (caption == CAPTION_REBOOT) ui_sheet_caption_reboot(page);
}

// It runs once per page window, and fills whose controls are not on that page are expected to do
// nothing. A new page's fill has to be added here and must keep to that.
void ui_settings_fill_all(WindowHandle page) {
  ui_welcome_page_fill(page);
  ui_simple_controls_fill(page);
  ui_general_page_fill(page);
  ui_cpu_page_fill(page);
  ui_resolution_page_fill(page);
  ui_keyboard_page_fill(page);
  ui_systemkeys_page_fill(page);
  ui_sound_page_fill(page);
  ui_cdrom_page_fill(page);
  ui_input_page_fill(page);
  ui_hdd_page_fill(page);
  ui_misc_page_fill(page);
}

intptr_t ui_settings_page_proc(WindowHandle page, uint32_t message, WParam wparam, LParam lparam) {
  switch (message) {
    case WM_INITDIALOG:
      gui_sheet_set_multiline(gui_sheet_of(page), true);
      ui_settings_fill_all(page);
      sheet_center(page);
      return TRUE;
    case WM_NOTIFY:
      return on_notify(page, *reinterpret_cast<const NotifyHeader*>(lparam));
    case WM_COMMAND:
      // The low word is the control id and the high word the notification code: 0x00010064 is id
      // 100 with code 1.
      handle_event(page, PageEvent{message, static_cast<int>(wparam & 0xFFFF), static_cast<uint32_t>(wparam >> 16), 0});
      return TRUE;
    // For both scroll messages lparam carries the control's id, not a window handle.
    case WM_VSCROLL:
      // The new position of the up-down control is the high word.
      handle_event(page, PageEvent{message, static_cast<int>(lparam), 0, static_cast<int>(wparam >> 16)});
      return TRUE;
    case WM_HSCROLL: {
      int id = static_cast<int>(lparam);
      // The position is asked from the slider itself, so wparam is not needed.
      handle_event(page, PageEvent{message, id, 0, gui_dlg_pos(page, id)});
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void ui_settings_register() { ui_settings_register_templates(); }

bool ui_settings_sheet_run() {
  int language = app_ui_english ? 1 : 0;
  std::vector<PropertySheetPage> pages;
  if (app_first_boot) {
    // The language is tested first because the machine record's page exists in Japanese only.
    // These ids are final, so the language offset is not added to them.
    int welcome = app_ui_english ? DLG_WELCOME_ENGLISH
                  : sys_serial_rom_from_file ? DLG_WELCOME_MACHINE
                                             : DLG_WELCOME_JAPANESE;
    pages.push_back(PropertySheetPage{gui_module_main(), welcome, ui_settings_page_proc, 0});
  }
  for (int id : PAGE_TEMPLATES) {
    pages.push_back(PropertySheetPage{gui_module_main(), id + language, ui_settings_page_proc, 0});
  }
  // The backups must be taken before the sheet opens, since page fills and events write straight
  // to the live settings and key maps.
  settings_backup = settings;
  std::memcpy(kbd_keymap_backup, kbd_keymap, KBD_KEYMAP_SIZE);
  std::memcpy(kbd_keymap_thumb_backup, kbd_keymap_thumb, KBD_KEYMAP_SIZE);
  ui_sheet_result = 1;
  ui_sheet_centered = 0;
  ui_cd_devices_listed = 0;
  // The welcome page comes first on the first start.
  int start = app_first_boot ? 0 : ui_sheet_start_page;
  // On the first start the welcome page shifts the tabs by one, so the remembered page index is
  // not used then. The result is read after the sheet has closed.
  gui_property_sheet(app_main_window, text_of(app_first_boot ? CAPTION_WELCOME : CAPTION_NORMAL), pages, start);
  return ui_sheet_result != 0;
}
