// The Systemkeys page: the host key of each of the program's own functions,
// changed by a double click through the key-capture dialog.
#include <cstdio>
#include <string>

#include "app/app.h"
#include "platform/gui_dialog.h"
#include "ui/dik_key_names.h"
#include "ui/list_columns.h"
#include "ui/settings_dialogs.h"
#include "ui/settings_ids.h"
#include "ui/settings_pages.h"
#include "video/display_geometry.h"

namespace {

struct SystemKeyRow {
  const char* english;
  const char* japanese;
};
// The position of a row is its index in settings.SystemKey, so moving a row would hand its key to
// another function. Row 0 must stay the mouse capture, which ui_systemkeys_edit refuses to change
// in fullscreen. Each row needs both texts, because an omitted one would be a null pointer.
constexpr SystemKeyRow SYSTEM_KEY_ROWS[SYSTEM_KEY_COUNT] = {
    {"Mouse capture/release", "ﾏｳｽｷｬﾌﾟﾁｬ切り替え"},
    {"Switch to fullscreen/window", "ﾌﾙｽｸﾘｰﾝ切り替え"},
    {"Joystick1 up", "PAD1  ↑"},
    {"Joystick1 down", "PAD1  ↓"},
    {"Joystick1 right", "PAD1  →"},
    {"Joystick1 left", "PAD1  ←"},
    {"Joystick1 SELECT", "PAD1  SELECT"},
    {"Joystick1 RUN", "PAD1  RUN"},
    {"Joystick1 button A", "PAD1  A"},
    {"Joystick1 button B", "PAD1  B"},
    {"Joystick1 button C", "PAD1  C"},
    {"Joystick1 button D", "PAD1  D"},
    {"Joystick1 button E", "PAD1  E"},
    {"Joystick1 button F", "PAD1  F"},
    {"Joystick2 up", "PAD2  ↑"},
    {"Joystick2 down", "PAD2  ↓"},
    {"Joystick2 right", "PAD2  →"},
    {"Joystick2 left", "PAD2  ←"},
    {"Joystick2 SELECT", "PAD2  SELECT"},
    {"Joystick2 RUN", "PAD2  RUN"},
    {"Joystick2 button A", "PAD2  A"},
    {"Joystick2 button B", "PAD2  B"},
    {"Joystick2 button C", "PAD2  C"},
    {"Joystick2 button D", "PAD2  D"},
    {"Joystick2 button E", "PAD2  E"},
    {"Joystick2 button F", "PAD2  F"},
    {"Key extention", "ｷｰ入力拡張"},
    {"Quick snapshot", "画面ｷｬﾌﾟﾁｬ"},
    {"Toggle fullspeed", "全速力切り替え"},
};

// The row is not checked here; callers pass 0 to SYSTEM_KEY_COUNT - 1.
const char* function_name(int row) {
  return app_ui_english ? SYSTEM_KEY_ROWS[row].english : SYSTEM_KEY_ROWS[row].japanese;
}

// Code 0 stands for no key. Any other code gives its hex value and its name from DikKeyNames, so
// 0x1e starts as " 0x1e (". A name too long for the buffer is cut at 63 characters in all.
std::string key_text(uint8_t code) {
  if (code == 0) return app_ui_english ? "None" : "なし";
  char text[64];
  std::snprintf(text, sizeof text, " 0x%02x (%s)", code, DikKeyNames[code]);
  return text;
}

}  // namespace

void ui_systemkeys_page_fill(WindowHandle page) {
  if (!gui_dlg_exists(page, ID_SYSTEM_KEY_LIST)) return;
  gui_dlg_clear_rows(page, ID_SYSTEM_KEY_LIST);
  const char* function = app_ui_english ? "Function            " : "機能            ";
  const char* allocated = app_ui_english ? "Allocated key     " : "割り当てられているキー";
  gui_dlg_set_columns(page, ID_SYSTEM_KEY_LIST, {ui_list_column(function, 0), ui_list_column(allocated, 0)});
  for (int row = 0; row < SYSTEM_KEY_COUNT; ++row) {
    // The list position equals the SystemKey index, which lets ui_systemkeys_edit use the selected
    // row directly.
    gui_dlg_add_row(page, ID_SYSTEM_KEY_LIST, {std::string(" ") + function_name(row), key_text(settings.SystemKey[row])},
                    row);
  }
}

void ui_systemkeys_edit(WindowHandle page) {
  int row = gui_dlg_sel(page, ID_SYSTEM_KEY_LIST);
  // A double click can arrive with no row selected, which gives a negative row.
  if (row < 0 || row >= SYSTEM_KEY_COUNT) return;
  if (row == 0 && ui_fullscreen) {
    app_error_box(app_ui_english
                      ? "Can't change the mouse capturing setting in the fullscreen mode.\nGo to the window mode."
                      : "フルスクリーンモード中はマウスキャプチャの設定を変更できません。\nウィンドウモードにて変更してください。");
    return;
  }
  // The dialog works on this copy, so the setting stays untouched unless it returns true.
  int code = settings.SystemKey[row];
  if (!ui_keycapture_dialog_show(page, 1, function_name(row), &code, nullptr)) return;
  settings.SystemKey[row] = static_cast<uint8_t>(code);
  // Only the key column of this row changes, so the list need not be refilled.
  gui_dlg_set_cell(page, ID_SYSTEM_KEY_LIST, row, 1, key_text(settings.SystemKey[row]));
}
