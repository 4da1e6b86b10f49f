// The key-allocation dialog: the 128 FM TOWNS keys with the host key of each,
// edited in the key map itself through the key-capture dialog.
#include <cstdio>
#include <string>

#include "app/app.h"
#include "devices/keyboard.h"
#include "ui/dik_key_names.h"
#include "ui/list_columns.h"
#include "ui/settings_dialogs.h"
#include "ui/settings_ids.h"
#include "ui/towns_key_names.h"

namespace {

// Map index 0x11E, for example, is host key 0x1E with the extension key.
constexpr int EXTENSION = 256;  // the map's second half: with the extension key
constexpr int LEFT_SHIFT = 0x2A;
constexpr int RIGHT_SHIFT = 0x36;
// In the thumb-shift layout these two follow the thumb keys.
constexpr int NO_CONVERT_ROW = 87;
constexpr int CONVERT_ROW = 88;

// The map is the caller's own array and is changed in place, as each key is confirmed.
struct KeyMapEdit {
  int layout;
  uint8_t* map;
};

const char* const* towns_names(int layout) { return layout == 1 ? TownsKeyNamesThumb : TownsKeyNamesJis; }

// Turns a map index into list text: 0x1E gives " 0x1e" and 0x11E gives " EXT+ 0x1e", each followed
// by the key's name.
std::string host_key_text(int p) {
  char text[64];
  if (p < EXTENSION) {
    std::snprintf(text, sizeof text, " 0x%02x (%s)", p, DikKeyNames[p]);
  } else {
    std::snprintf(text, sizeof text, " EXT+ 0x%02x (%s)", p - EXTENSION, DikKeyNames[p - EXTENSION]);
  }
  return text;
}

// The first map index allocated to the TOWNS key, -1 for none.
int host_key_of(const uint8_t* map, int row) {
  // Searches upward, so a plain host key is found before one with the extension key.
  for (int p = 0; p < KBD_KEYMAP_SIZE; ++p) {
    if (map[p] == row) return p;
  }
  return -1;
}

// Builds the list in two passes: first a row for each TOWNS key marked " 0x00", then one walk over
// the map that fills in the host keys. The row number is the TOWNS key code.
void fill(WindowHandle dialog, const KeyMapEdit& edit) {
  bool english = app_ui_english != 0;
  gui_dlg_set_columns(dialog, ID_KEY_ALLOCATION_LIST,
                      {ui_list_column("CODE", 2), ui_list_column(english ? "Keys in FM TOWNS" : "FM TOWNSのキー", 2),
                       ui_list_column(english ? "Keys in Windows" : "Windowsのキー", 2)});
  gui_dlg_clear_rows(dialog, ID_KEY_ALLOCATION_LIST);
  for (int row = 0; row < TOWNS_KEY_COUNT; ++row) {
    char code[16];
    std::snprintf(code, sizeof code, " 0x%02x", row);
    gui_dlg_add_row(dialog, ID_KEY_ALLOCATION_LIST, {code, towns_names(edit.layout)[row], " 0x00"}, row);
  }
  // A byte of 128 or more names no TOWNS key and has no row.
  for (int p = 0; p < KBD_KEYMAP_SIZE; ++p) {
    // A map byte of 0 means unallocated, so row 0 never receives a host key.
    if (edit.map[p] != 0 && edit.map[p] < TOWNS_KEY_COUNT) {
      gui_dlg_set_cell(dialog, ID_KEY_ALLOCATION_LIST, edit.map[p], 2, host_key_text(p));
    }
  }
  if (edit.layout == 1) {
    // Written after the map pass so that this text replaces whatever the map put in the two rows.
    gui_dlg_set_cell(dialog, ID_KEY_ALLOCATION_LIST, NO_CONVERT_ROW, 2, "(親指左と連動)");
    gui_dlg_set_cell(dialog, ID_KEY_ALLOCATION_LIST, CONVERT_ROW, 2, "(親指右と連動)");
  }
}

void edit_row(WindowHandle dialog, const KeyMapEdit& edit) {
  int row = gui_dlg_sel(dialog, ID_KEY_ALLOCATION_LIST);
  // Row 0 is refused because its number would mean "unallocated" in the map.
  if (row <= 0 || row >= TOWNS_KEY_COUNT) return;
  if (edit.layout == 1 && (row == NO_CONVERT_ROW || row == CONVERT_ROW)) {
    gui_message_box(dialog,
                    "親指シフトモード時は、無変換および変換キーは左親指シフト・\n右親指シフトと同じWindowsキーコードがそれぞれ"
                    "マップされます。",
                    "Ryt窓", MB_OK | MB_ICONWARNING);
    return;
  }
  int found = host_key_of(edit.map, row);
  // Splits the index for the capture dialog: 0x11E becomes code 0x1E with the extension on. With
  // nothing found, the code is 0 and the extension off.
  int code = found < 0 ? 0 : found % EXTENSION;
  bool ext = found >= EXTENSION && code != 0;
  // A cancelled capture leaves both the map and the list as they were.
  if (!ui_keycapture_dialog_show(dialog, 0, towns_names(edit.layout)[row], &code, &ext)) return;
  if (code != 0) {
    // Puts the index back together, 0x1E with the extension giving 0x11E. Whatever TOWNS key that
    // host key had before is overwritten.
    edit.map[code + (ext ? EXTENSION : 0)] = static_cast<uint8_t>(row);
    gui_dlg_set_cell(dialog, ID_KEY_ALLOCATION_LIST, row, 2, host_key_text(code + (ext ? EXTENSION : 0)));
  } else {
    if (found >= 0) edit.map[found] = 0;
    gui_dlg_set_cell(dialog, ID_KEY_ALLOCATION_LIST, row, 2, " 0x00");
  }
  // Both Shift keys are one TOWNS key.
  if (edit.map[LEFT_SHIFT] != 0) {
    edit.map[RIGHT_SHIFT] = edit.map[LEFT_SHIFT];
  } else {
    edit.map[LEFT_SHIFT] = edit.map[RIGHT_SHIFT];
  }
}

intptr_t keymap_proc(WindowHandle dialog, uint32_t message, WParam wparam, LParam lparam) {
  static KeyMapEdit* edit = nullptr;
  switch (message) {
    case WM_INITDIALOG:
      edit = reinterpret_cast<KeyMapEdit*>(lparam);
      fill(dialog, *edit);
      ui_dialog_center(dialog);
      return FALSE;
    case WM_NOTIFY: {
      const NotifyHeader& header = *reinterpret_cast<const NotifyHeader*>(lparam);
      // Double-clicking a row is what starts an edit.
      if (header.id == ID_KEY_ALLOCATION_LIST && header.code == NM_DBLCLK) edit_row(dialog, *edit);
      return TRUE;
    }
    case WM_COMMAND: {
      int id = static_cast<int>(wparam & 0xFFFF);
      // Ends with 1 for OK and 0 for Cancel, which ui_keymap_dialog_show compares with 1.
      if (id == IDOK || id == IDCANCEL) gui_end_dialog(dialog, id == IDOK);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

// The result tells only which button closed the dialog; edits already confirmed are in the map
// either way.
bool ui_keymap_dialog_show(WindowHandle owner, int layout, uint8_t* map) {
  KeyMapEdit edit{layout, map};
  return ui_dialog_run(DLG_KEY_ALLOCATION, owner, keymap_proc, &edit) == 1;
}
