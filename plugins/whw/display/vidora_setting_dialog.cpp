/*
 * Builds the option dialog from a constant template and runs it on a local copy of the settings.
 * vid_show_setting passes the copy's address as the dialog's start parameter; the procedure fills
 * the controls from it with show and, on OK, copies them back with take. The ini file is written
 * after the box has closed, and vid_settings is not touched.
 */
#include "plugins/whw/display/vidora_setting_dialog.h"

#include <array>
#include <string>

#include "platform/gui.h"
#include "platform/gui_dialog.h"
#include "plugins/whw/common/plugin_module.h"
#include "plugins/whw/display/vidora_host.h"
#include "plugins/whw/display/vidora_setting.h"

namespace {

constexpr int DIALOG_ID = 101;
constexpr int LIST_FRAMESKIP = 1002;
constexpr int EDIT_CAPTURE_DIR = 1003;
constexpr int BUTTON_BROWSE = 1004;
constexpr int CHECK_FULLSCREEN = 1006;
constexpr int LIST_SCALE = 1007;
constexpr int CHECK_SMOOTHING = 1008;
constexpr int CHECK_DRAW_THREAD = 1009;
constexpr int CHECK_SCALER = 1010;
// For labels, which the code never addresses.
constexpr int NO_ID = -1;

// The row index is the stored value: row 3, "1/8", is frameskip 3, as 1 << 3 is 8. Keep the rows
// in this order and FRAMESKIP_MAX + 1 of them.
constexpr const char* FRAMESKIP_ROWS[] = {"なし", "1/2", "1/4", "1/8", "1/16"};
constexpr const char* SCALE_ROWS[] = {"100%", "150%", "200%", "250%", "300%", "350%"};
constexpr const char* BROWSE_TITLE = "SELECT CAPTURE BMP STORE FOLDER";

// The length is fixed at 13, so a further control needs a larger count as well as its row.
constexpr std::array<DialogControlTemplate, 13> CONTROLS = {{
    {NO_ID, WC_STATIC, "フレームスキップ", 8, 10, 120, 16, 0},
    {LIST_FRAMESKIP, WC_COMBOBOX, "", 136, 8, 96, 120, 0},
    {NO_ID, WC_STATIC, "画面キャプチャデータを格納するフォルダ", 8, 36, 304, 16, 0},
    {EDIT_CAPTURE_DIR, WC_EDIT, "", 8, 54, 248, 20, 0},
    {BUTTON_BROWSE, WC_BUTTON, "参照", 264, 54, 48, 20, BS_PUSHBUTTON},
    {CHECK_FULLSCREEN, WC_BUTTON, "フルスクリーンで起動", 8, 84, 304, 16, BS_AUTOCHECKBOX},
    {NO_ID, WC_STATIC, "拡大", 8, 108, 120, 16, 0},
    {LIST_SCALE, WC_COMBOBOX, "", 136, 106, 96, 120, 0},
    {CHECK_SMOOTHING, WC_BUTTON, "非整数倍拡大時にスムージングする", 8, 132, 304, 16, BS_AUTOCHECKBOX},
    {CHECK_DRAW_THREAD, WC_BUTTON, "別スレッドで表示する", 8, 152, 304, 16, BS_AUTOCHECKBOX},
    {CHECK_SCALER, WC_BUTTON, "拡大処理にプラグインを使用する", 8, 172, 304, 16, BS_AUTOCHECKBOX},
    {IDOK, WC_BUTTON, "設定保存", 120, 200, 96, 24, BS_DEFPUSHBUTTON},
    {IDCANCEL, WC_BUTTON, "キャンセル", 224, 200, 88, 24, BS_PUSHBUTTON},
}};

constexpr DialogTemplate TEMPLATE = {"CRT SETTING", 0, 0, 320, 232, CONTROLS};

// Ties a check box to the bool it edits. show and take both walk this table, so one row serves
// both directions.
struct Checks {
  int id;
  bool VidoraSettings::*field;
};
constexpr Checks CHECKS[] = {
    {CHECK_FULLSCREEN, &VidoraSettings::fullscreen},
    {CHECK_SMOOTHING, &VidoraSettings::smoothing},
    {CHECK_DRAW_THREAD, &VidoraSettings::draw_thread},
    {CHECK_SCALER, &VidoraSettings::vantro_plugin},
};

// The rows go in before the selection is set, since the selection is an index into them.
void show(WindowHandle dialog, const VidoraSettings& s) {
  for (const char* row : FRAMESKIP_ROWS) gui_dlg_add_row(dialog, LIST_FRAMESKIP, {row}, 0);
  for (const char* row : SCALE_ROWS) gui_dlg_add_row(dialog, LIST_SCALE, {row}, 0);
  gui_dlg_set_sel(dialog, LIST_FRAMESKIP, s.frameskip);
  gui_dlg_set_sel(dialog, LIST_SCALE, s.window_scale);
  gui_dlg_set_text(dialog, EDIT_CAPTURE_DIR, s.capture_dir);
  for (const Checks& check : CHECKS) gui_dlg_check(dialog, check.id, s.*check.field);
}

void take(WindowHandle dialog, VidoraSettings& s) {
  int skip = gui_dlg_sel(dialog, LIST_FRAMESKIP);
  // A negative index means that no row is selected; the value read from the file then stays.
  if (skip >= 0) s.frameskip = skip;
  int scale = gui_dlg_sel(dialog, LIST_SCALE);
  if (scale >= 0) s.window_scale = scale;
  s.capture_dir = gui_dlg_text(dialog, EDIT_CAPTURE_DIR);
  for (const Checks& check : CHECKS) s.*check.field = gui_dlg_checked(dialog, check.id);
}

void browse(WindowHandle dialog) {
  std::string path;
  // A cancelled or empty choice leaves the edit box as it was.
  if (!gui_folder_dialog(dialog, BROWSE_TITLE, &path) || path.empty()) return;
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  gui_dlg_set_text(dialog, EDIT_CAPTURE_DIR, path);
}

intptr_t vid_setting_dlgproc(WindowHandle dialog, uint32_t message, WParam wparam, LParam lparam) {
  // Only WM_INITDIALOG brings the settings pointer, so it is kept here for the later OK. Being
  // static, it serves one open dialog at a time.
  static VidoraSettings* editing = nullptr;
  switch (message) {
    case WM_INITDIALOG:
      editing = reinterpret_cast<VidoraSettings*>(lparam);
      show(dialog, *editing);
      return TRUE;
    case WM_COMMAND: {
      // The low word of wparam is the control's id; the high word holds the notification code and
      // must be masked off.
      int id = static_cast<int>(wparam & 0xFFFF);
      if (id == BUTTON_BROWSE) {
        browse(dialog);
      } else if (id == IDOK) {
        take(dialog, *editing);
        gui_end_dialog(dialog, IDOK);
      } else if (id == IDCANCEL) {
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

int vid_show_setting(WhwWindow owner) {
  VidoraSettings settings = vid_config_read(vid_host.ini_path);
  // Registered once; a second call finds it there.
  gui_register_dialog(whw_module(), DIALOG_ID, TEMPLATE);
  intptr_t result = gui_dialog_box(whw_module(), DIALOG_ID, owner, vid_setting_dlgproc,
                                   reinterpret_cast<LParam>(&settings));
  // Runs whatever the result. After Cancel the copy still holds what was read, so missing keys
  // gain their defaults and a skip of 9 goes back as 4.
  vid_config_write(vid_host.ini_path, settings);
  return static_cast<int>(result);
}
