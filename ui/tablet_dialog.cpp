// The tablet dialog: pen or seamless mouse, and the position adjustment of
// each screen mode, spun or typed.
#include "app/app.h"
#include "devices/tablet.h"
#include "machine/settings.h"
#include "ui/number_box.h"
#include "ui/settings_dialogs.h"
#include "ui/settings_ids.h"
#include "ui/settings_pages.h"

namespace {

// Bounds both the loop that fills the dialog and the ids adjust_of_spin accepts, so XAdjust and
// YAdjust need at least this many entries.
constexpr int MODES = 6;
constexpr int ADJUST_MAX = 768;
constexpr int32_t TYPE_TABLET = 0;
constexpr int32_t TYPE_MOUSE = 1;

// The adjustment a spin holds (null for any other control): the spins of
// the six modes, X then Y, each with its edit just before it.
int32_t* adjust_of_spin(int id) {
  int offset = id - ID_TABLET_X_SPIN;
  // An edit's id is one below its spin's, so its offset is negative or odd and it is turned away
  // here.
  if (offset < 0 || offset >= TABLET_SPIN_STEP * MODES || offset % 2 != 0) return nullptr;
  // The quotient is the mode and the remainder picks the axis: offset 2 * TABLET_SPIN_STEP gives
  // XAdjust[2], a larger even offset below 3 * TABLET_SPIN_STEP gives YAdjust[2].
  return &(offset % TABLET_SPIN_STEP == 0 ? settings.XAdjust : settings.YAdjust)[offset / TABLET_SPIN_STEP];
}

void show_type(WindowHandle dialog) {
  gui_dlg_check(dialog, ID_TABLET_PEN, settings.TabletType == TYPE_TABLET);
  gui_dlg_check(dialog, ID_TABLET_MOUSE, settings.TabletType == TYPE_MOUSE);
}

// Each handler writes straight into settings while the dialog is open; ui_tablet_dialog_show
// undoes that unless the dialog ends with 1.
intptr_t tablet_proc(WindowHandle dialog, uint32_t message, WParam wparam, LParam lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      bool present = tablet_present();
      gui_dlg_set_text(dialog, ID_TABLET_STATUS,
                       present ? (app_ui_english ? "WACOM tablet detected" : "WACOMタブレットを検出しました")
                               : (app_ui_english ? "WACOM tablet not installed"
                                                 : "WACOMタブレットはインストールされていません"));
      // The type is changed before show_type runs, so the mouse button is the one checked while
      // the pen button is disabled.
      if (!present) {
        settings.TabletType = TYPE_MOUSE;
        gui_dlg_enable(dialog, ID_TABLET_PEN, false);
      }
      show_type(dialog);
      gui_dlg_check(dialog, ID_TABLET_ALWAYS_OTHERS, settings.AlwaysETC != 0);
      for (int m = 0; m < MODES; ++m) {
        int x = ID_TABLET_X_SPIN + TABLET_SPIN_STEP * m;
        int y = ID_TABLET_Y_SPIN + TABLET_SPIN_STEP * m;
        ui_page_spin_show(dialog, x, x - 1, 0, ADJUST_MAX, settings.XAdjust[m]);
        ui_page_spin_show(dialog, y, y - 1, 0, ADJUST_MAX, settings.YAdjust[m]);
      }
      ui_dialog_center(dialog);
      return FALSE;
    }
    case WM_VSCROLL: {
      // Here lparam carries the spin's control id and the high word of wparam its new position.
      int id = static_cast<int>(lparam);
      int32_t* field = adjust_of_spin(id);
      if (!field) return FALSE;
      *field = static_cast<int>(wparam >> 16);
      gui_dlg_set_int(dialog, id - 1, *field);
      return TRUE;
    }
    case WM_COMMAND: {
      int id = static_cast<int>(wparam & 0xFFFF);
      // A value typed into a spin's edit counts once the edit is left.
      if ((wparam >> 16) == EN_KILLFOCUS) {
        // The message names the edit, and its spin is the next id; for other controls the field is
        // null and nothing is stored.
        int32_t* field = adjust_of_spin(id + 1);
        int value = field ? *field : 0;
        if (field && ui_number_box_take(dialog, id, 0, 0, ADJUST_MAX, &value)) {
          *field = value;
          // Moves the spin to the typed value, so that its next step starts from there.
          gui_dlg_set_pos(dialog, id + 1, value);
        }
        return TRUE;
      }
      switch (id) {
        case IDOK:
        case IDCANCEL:
          // OK ends the dialog with 1 and Cancel with 0, which decides whether the settings are
          // kept.
          gui_end_dialog(dialog, id == IDOK);
          break;
        case ID_TABLET_PEN:
        case ID_TABLET_MOUSE:
          settings.TabletType = id == ID_TABLET_PEN ? TYPE_TABLET : TYPE_MOUSE;
          show_type(dialog);
          break;
        case ID_TABLET_ALWAYS_OTHERS:
          settings.AlwaysETC = !settings.AlwaysETC;
          gui_dlg_check(dialog, id, settings.AlwaysETC != 0);
          break;
        default:
          break;
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

int ui_tablet_dialog_show(WindowHandle owner) {
  // The copy must be taken before the dialog runs, because WM_INITDIALOG may already change
  // TabletType.
  Settings saved = settings;
  if (ui_dialog_run(DLG_TABLET, owner, tablet_proc, nullptr) != 1) settings = saved;
  return 0;
}
