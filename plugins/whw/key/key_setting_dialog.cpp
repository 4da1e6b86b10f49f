// Dialog 101 "KEY SETTING": selecting a PC-98 key (list 1000) shows the
// host key that gives it (list 1001); choosing a host key maps it at once.
// The template is the plug-in module's, as a resource of its own.
#include "plugins/whw/key/key_setting_dialog.h"

#include <array>

#include "platform/gui_dialog.h"
#include "plugins/whw/common/plugin_module.h"
#include "plugins/whw/key/key_setting.h"

namespace {

// Connects two list boxes and two buttons to the key map functions. Row numbers serve directly as
// indexes into the two key tables, so the lists are filled in table order. A selection in the
// PC-98 list moves the one in the host list, while a selection in the host list changes the map
// for the current PC-98 row. The dialog keeps no state of its own between messages.
constexpr int DIALOG_ID = 101;
constexpr int LIST_PC98 = 1000;
constexpr int LIST_HOST = 1001;
constexpr int BUTTON_SAVE = IDOK;
// Has to differ from IDOK and IDCANCEL (1 and 2), as one command handler tells them apart by id.
constexpr int BUTTON_RESTORE = 3;
constexpr int NO_ID = -1;

constexpr std::array<DialogControlTemplate, 8> CONTROLS = {{
    {NO_ID, WC_BUTTON, "キー配置設定", 8, 8, 304, 212, BS_GROUPBOX},
    {NO_ID, WC_STATIC, "Kvr-Wren", 16, 26, 128, 16, 0},
    {NO_ID, WC_STATIC, "-", 152, 26, 16, 16, 0},
    {NO_ID, WC_STATIC, "Windows", 176, 26, 128, 16, 0},
    {LIST_PC98, WC_LISTBOX, "", 16, 44, 128, 168, 0},
    {LIST_HOST, WC_LISTBOX, "", 176, 44, 128, 168, 0},
    {BUTTON_SAVE, WC_BUTTON, "設定保存", 216, 228, 96, 24, BS_DEFPUSHBUTTON},
    {BUTTON_RESTORE, WC_BUTTON, "初期値に戻す", 8, 228, 112, 24, BS_PUSHBUTTON},
}};

constexpr DialogTemplate TEMPLATE = {"KEY SETTING", 0, 0, 320, 260, CONTROLS};

// Gives -1 for no selection or a row outside the table, so callers need only test the sign before
// indexing.
int selected_pc98_key(WindowHandle dialog) {
  int row = gui_dlg_sel(dialog, LIST_PC98);
  return row >= 0 && row < static_cast<int>(std::size(KEY_SETTING_PC98_KEYS)) ? row : -1;
}

// The host list shows the key that gives the selected PC-98 key.
void show_host_key(WindowHandle dialog) {
  int row = selected_pc98_key(dialog);
  if (row >= 0) gui_dlg_set_sel(dialog, LIST_HOST, key_setting_host_index(KEY_SETTING_PC98_KEYS[row].value));
}

void choose_host_key(WindowHandle dialog) {
  int row = selected_pc98_key(dialog);
  int host = gui_dlg_sel(dialog, LIST_HOST);
  // Without a selection in both lists nothing changes. Host row 28 passes this test and leaves the
  // PC-98 key without a host key.
  if (row >= 0 && host >= 0) key_setting_choose(KEY_SETTING_PC98_KEYS[row].value, host);
}

intptr_t key_setting_dlgproc(WindowHandle dialog, uint32_t message, WParam wparam, LParam lparam) {
  switch (message) {
    case WM_INITDIALOG:
      // Reloads the map before a row can be selected, so the first lookup sees the stored
      // assignments.
      key_setting_open();
      for (const KeySettingEntry& entry : KEY_SETTING_PC98_KEYS) gui_dlg_add_row(dialog, LIST_PC98, {entry.name}, 0);
      for (const KeySettingEntry& entry : KEY_SETTING_HOST_KEYS) gui_dlg_add_row(dialog, LIST_HOST, {entry.name}, 0);
      // lparam carries the owner window, handed over as the last argument of gui_dialog_box.
      gui_center_window(dialog, static_cast<WindowHandle>(lparam));
      return TRUE;
    case WM_COMMAND: {
      // The low 16 bits of wparam name the control and the high 16 bits the notification; only the
      // lists check the latter.
      int id = static_cast<int>(wparam & 0xFFFF);
      uint32_t code = static_cast<uint32_t>(wparam >> 16);
      if (id == LIST_PC98 && code == LBN_SELCHANGE) {
        show_host_key(dialog);
      } else if (id == LIST_HOST && code == LBN_SELCHANGE) {
        choose_host_key(dialog);
      } else if (id == BUTTON_RESTORE) {
        // The host selection may be out of date after a restore, so it is looked up again; a
        // refusal leaves map and lists alone.
        if (key_setting_restore_defaults(dialog)) show_host_key(dialog);
      } else if (id == BUTTON_SAVE) {
        key_setting_save();
        gui_end_dialog(dialog, IDOK);
      } else if (id == IDCANCEL) {
        // Does not undo anything: edits already made stay in the live map.
        gui_end_dialog(dialog, IDCANCEL);
      } else {
        return FALSE;
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

int key_setting_dialog_run(WhwWindow owner) {
  // Registered once; a second call finds it there.
  gui_register_dialog(whw_module(), DIALOG_ID, TEMPLATE);
  return static_cast<int>(gui_dialog_box(whw_module(), DIALOG_ID, owner, key_setting_dlgproc, owner));
}
