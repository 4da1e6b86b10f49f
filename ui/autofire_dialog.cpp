// The auto-fire dialog: shots per second of the directions and the A and B
// buttons of both pad ports.
#include <string>

#include "app/app.h"
#include "machine/settings.h"
#include "ui/settings_dialogs.h"
#include "ui/settings_ids.h"

namespace {

// Six sliders write their rates straight into settings.pad_port as they move.
// ui_autofire_dialog_show saves the six values first and hands them to autofire_proc, which writes
// them back on Cancel; OK just closes. The show function returns 0 either way.
constexpr int RATE_MAX = 20;
constexpr int RATES = 6;  // port 1 directions, A, B; port 2 the same

// Flattens port and entry into one index, used for the rates and the control ids alike: n = 4 is
// pad_port[1].AutoFire[1].
int32_t& rate(int n) { return settings.pad_port[n / 3].AutoFire[n % 3]; }

void show_rate(WindowHandle dialog, int n) {
  int32_t value = rate(n);
  std::string text = value != 0 ? std::to_string(value) : app_ui_english ? "N/A" : "無効";
  gui_dlg_set_text(dialog, ID_AUTO_FIRE_TEXT + n, text);
}

intptr_t autofire_proc(WindowHandle dialog, uint32_t message, WParam wparam, LParam lparam) {
  static int32_t* saved = nullptr;
  switch (message) {
    case WM_INITDIALOG:
      saved = reinterpret_cast<int32_t*>(lparam);
      for (int n = 0; n < RATES; ++n) {
        gui_dlg_set_range(dialog, ID_AUTO_FIRE_SLIDER + n, 0, RATE_MAX);
        gui_dlg_set_pos(dialog, ID_AUTO_FIRE_SLIDER + n, rate(n));
        show_rate(dialog, n);
      }
      ui_dialog_center(dialog);
      return FALSE;
    case WM_HSCROLL: {
      // lparam holds the slider's control id here, from which n is recovered; ids outside the six
      // are refused.
      int n = static_cast<int>(lparam) - ID_AUTO_FIRE_SLIDER;
      if (n < 0 || n >= RATES) return FALSE;
      rate(n) = gui_dlg_pos(dialog, ID_AUTO_FIRE_SLIDER + n);
      show_rate(dialog, n);
      return TRUE;
    }
    case WM_COMMAND: {
      int id = static_cast<int>(wparam & 0xFFFF);
      if (id == IDCANCEL) {
        for (int n = 0; n < RATES; ++n) rate(n) = saved[n];
      }
      if (id == IDOK || id == IDCANCEL) gui_end_dialog(dialog, 0);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

int ui_autofire_dialog_show(WindowHandle owner) {
  int32_t saved[RATES];
  for (int n = 0; n < RATES; ++n) saved[n] = rate(n);
  ui_dialog_run(DLG_AUTO_FIRE, owner, autofire_proc, saved);
  return 0;
}
