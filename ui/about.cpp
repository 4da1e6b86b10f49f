// The About box: name, version and icon; in the Japanese interface with a
// machine record from mytowns.rom, also the model and serial number.
#include "ui/about.h"

#include "app/app.h"
#include "machine/board.h"
#include "platform/gui_dialog.h"
#include "ui/machine_record.h"

namespace {

// Shows a small modal box about the program in one of three layouts. ui_about_register files the
// templates under their ids, and ui_about_show later picks an id and runs about_proc on it, so
// registration has to come first. about_proc serves all three layouts and holds no state of its
// own; the choice rests on app_ui_english and sys_serial_rom_from_file at the moment of opening.
constexpr int ID_CLOSE = 1000;
constexpr int ID_CLOSE_WITH_MACHINE = 1182;
constexpr int ID_MODEL = 1183;
constexpr int ID_SERIAL = 1184;
constexpr int ID_STATIC = -1;
constexpr const char* VERSION = "Version 0.5 L30";
constexpr const char* NOTICE_1 = "An emulator of the FM TOWNS personal computers.";
constexpr const char* NOTICE_2 = "FM TOWNS is a trademark of Fujitsu Limited.";
// The number is ICON_MAIN from ui/about.h written as text, so the two have to change together.
constexpr const char* ICON_TEXT = "#109";

constexpr DialogControlTemplate JAPANESE_CONTROLS[] = {
    {ID_STATIC, WC_STATIC, ICON_TEXT, 12, 12, 32, 32, 0},
    {ID_STATIC, WC_STATIC, "Ryt", 56, 12, 200, 16, 0},
    {ID_STATIC, WC_STATIC, VERSION, 56, 30, 200, 16, 0},
    {ID_STATIC, WC_STATIC, NOTICE_1, 12, 56, 296, 16, 0},
    {ID_STATIC, WC_STATIC, NOTICE_2, 12, 74, 296, 16, 0},
    {ID_CLOSE, WC_BUTTON, "確認", 124, 100, 72, 24, BS_DEFPUSHBUTTON},
};
constexpr DialogControlTemplate ENGLISH_CONTROLS[] = {
    {ID_STATIC, WC_STATIC, ICON_TEXT, 12, 12, 32, 32, 0},
    {ID_STATIC, WC_STATIC, "RYT", 56, 12, 200, 16, 0},
    {ID_STATIC, WC_STATIC, VERSION, 56, 30, 200, 16, 0},
    {ID_STATIC, WC_STATIC, NOTICE_1, 12, 56, 296, 16, 0},
    {ID_STATIC, WC_STATIC, NOTICE_2, 12, 74, 296, 16, 0},
    {ID_CLOSE, WC_BUTTON, "OK", 124, 100, 72, 24, BS_DEFPUSHBUTTON},
};
// Repeats the first five rows of the plain layout. The group box pushes the button from y 100 to
// 166, 66 lower, and MACHINE_ABOUT is 202 high instead of 136 for the same 66. "ID" and "No" are
// starting texts that fill_machine_fields replaces.
constexpr DialogControlTemplate MACHINE_CONTROLS[] = {
    {ID_STATIC, WC_STATIC, ICON_TEXT, 12, 12, 32, 32, 0},
    {ID_STATIC, WC_STATIC, "Ryt", 56, 12, 200, 16, 0},
    {ID_STATIC, WC_STATIC, VERSION, 56, 30, 200, 16, 0},
    {ID_STATIC, WC_STATIC, NOTICE_1, 12, 56, 296, 16, 0},
    {ID_STATIC, WC_STATIC, NOTICE_2, 12, 74, 296, 16, 0},
    {ID_STATIC, WC_BUTTON, "My TOWNS", 12, 96, 296, 60, BS_GROUPBOX},
    {ID_MODEL, WC_STATIC, "ID", 24, 114, 272, 16, 0},
    {ID_SERIAL, WC_STATIC, "No", 24, 134, 272, 16, 0},
    {ID_CLOSE_WITH_MACHINE, WC_BUTTON, "確認", 124, 166, 72, 24, BS_DEFPUSHBUTTON},
};

constexpr DialogTemplate JAPANESE_ABOUT = {"Rytについて...", 0, 0, 320, 136, JAPANESE_CONTROLS};
constexpr DialogTemplate ENGLISH_ABOUT = {"About RYT", 0, 0, 320, 136, ENGLISH_CONTROLS};
constexpr DialogTemplate MACHINE_ABOUT = {"Rytについて...", 0, 0, 320, 202, MACHINE_CONTROLS};

void fill_machine_fields(WindowHandle dialog) {
  gui_dlg_set_text(dialog, ID_MODEL, ui_machine_model_text());
  gui_dlg_set_text(dialog, ID_SERIAL, ui_machine_serial_text());
}

intptr_t about_proc(WindowHandle dialog, uint32_t message, WParam wparam, LParam) {
  switch (message) {
    case WM_INITDIALOG:
      // The other two layouts have no ID_MODEL or ID_SERIAL control to fill.
      if (gui_dialog_id(dialog) == ABOUT_WITH_MACHINE) fill_machine_fields(dialog);
      gui_center_window(dialog, app_main_window);
      return FALSE;
    case WM_COMMAND: {
      int id = static_cast<int>(wparam & 0xFFFF);
      // The machine layout numbers its button differently, so both ids close the box; commands
      // from other controls are consumed without effect.
      if (id == ID_CLOSE || id == ID_CLOSE_WITH_MACHINE) gui_end_dialog(dialog, IDOK);
      return TRUE;
    }
    case WM_CLOSE:
      gui_end_dialog(dialog, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void ui_about_register() {
  gui_register_dialog(gui_module_main(), ABOUT_JAPANESE, JAPANESE_ABOUT);
  gui_register_dialog(gui_module_main(), ABOUT_ENGLISH, ENGLISH_ABOUT);
  gui_register_dialog(gui_module_main(), ABOUT_WITH_MACHINE, MACHINE_ABOUT);
}

void ui_about_show() {
  // English is tested first, so a machine record makes no difference there; it decides between the
  // two Japanese layouts.
  int id = app_ui_english ? ABOUT_ENGLISH : sys_serial_rom_from_file ? ABOUT_WITH_MACHINE : ABOUT_JAPANESE;
  gui_dialog_box(gui_module_main(), id, app_main_window, about_proc, 0);
}
