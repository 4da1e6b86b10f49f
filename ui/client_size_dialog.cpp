// The client-size dialog: the four custom surface sizes. Width spins step
// to multiples of 16; typed values within the spins' ranges are taken as
// they stand on OK.
#include "app/app.h"
#include "app/settings.h"
#include "machine/settings.h"
#include "ui/number_box.h"
#include "ui/settings_dialogs.h"
#include "ui/settings_ids.h"
#include "ui/settings_pages.h"

namespace {

constexpr int SIZES = 4;
constexpr int MIN_WIDTH = 640;
constexpr int MIN_HEIGHT = 480;
constexpr int WIDTH_STEP = 16;

int width_spin(int n) { return ID_CLIENT_WIDTH_SPIN + CLIENT_SPIN_STEP * n; }
int height_spin(int n) { return ID_CLIENT_HEIGHT_SPIN + CLIENT_SPIN_STEP * n; }

void show_sizes(WindowHandle dialog) {
  for (int n = 0; n < SIZES; ++n) {
    ui_page_spin_show(dialog, width_spin(n), width_spin(n) - 1, MIN_WIDTH, app_screen_width, settings.CustomSizeW[n]);
    ui_page_spin_show(dialog, height_spin(n), height_spin(n) - 1, MIN_HEIGHT, app_screen_height,
                      settings.CustomSizeH[n]);
  }
}

// The step of a spin click from pos: widths to the next multiple of 16 that
// way, heights by 2 from an even value and by 1 from an odd one.
int spin_step(bool width, int pos, int delta) {
  if (delta == 0) return 0;
  if (width) {
    int target = delta > 0 ? (pos / WIDTH_STEP + 1) * WIDTH_STEP : (pos + WIDTH_STEP - 1) / WIDTH_STEP * WIDTH_STEP - WIDTH_STEP;
    return target - pos;
  }
  int step = pos % 2 == 0 ? 2 : 1;
  return delta > 0 ? step : -step;
}

// A spin's position with the text typed into its edit taken over.
int spin_value(WindowHandle dialog, int spin) {
  bool ok = false;
  int typed = gui_dlg_int(dialog, spin - 1, &ok);
  return ok ? typed : gui_dlg_pos(dialog, spin);
}

intptr_t client_proc(WindowHandle dialog, uint32_t message, WParam wparam, LParam lparam) {
  switch (message) {
    case WM_INITDIALOG:
      show_sizes(dialog);
      ui_dialog_center(dialog);
      return FALSE;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NotifyHeader*>(lparam);
      if (header->code != UDN_DELTAPOS) return FALSE;
      auto* updown = reinterpret_cast<NotifyUpDown*>(header);
      int offset = static_cast<int>(header->id) - ID_CLIENT_WIDTH_SPIN;
      bool width = offset % CLIENT_SPIN_STEP == 0;
      int pos = spin_value(dialog, static_cast<int>(header->id));
      gui_dlg_set_pos(dialog, static_cast<int>(header->id), pos);
      updown->pos = gui_dlg_pos(dialog, static_cast<int>(header->id));
      updown->delta = spin_step(width, updown->pos, updown->delta);
      return FALSE;
    }
    case WM_VSCROLL: {
      int id = static_cast<int>(lparam);
      gui_dlg_set_int(dialog, id - 1, static_cast<int>(wparam >> 16));
      return TRUE;
    }
    case WM_COMMAND: {
      int id = static_cast<int>(wparam & 0xFFFF);
      // A size typed into an edit is held to its spin's range once the
      // edit is left; OK then takes it.
      if ((wparam >> 16) == EN_KILLFOCUS) {
        int spin = id + 1;
        int offset = spin - ID_CLIENT_WIDTH_SPIN;
        if (offset < 0 || offset >= CLIENT_SPIN_STEP * SIZES || offset % 2 != 0) return TRUE;
        bool width = offset % CLIENT_SPIN_STEP == 0;
        int pos = gui_dlg_pos(dialog, spin);
        if (ui_number_box_take(dialog, id, 0, width ? MIN_WIDTH : MIN_HEIGHT,
                               width ? app_screen_width : app_screen_height, &pos))
          gui_dlg_set_pos(dialog, spin, pos);
        return TRUE;
      }
      if (id == ID_CLIENT_DEFAULT) {
        cfg_default_custom_sizes();
        show_sizes(dialog);
      } else if (id == IDOK) {
        // The position of each spin, its low 16 bits, with a typed value taken over.
        for (int n = 0; n < SIZES; ++n) {
          settings.CustomSizeW[n] = spin_value(dialog, width_spin(n)) & 0xFFFF;
          settings.CustomSizeH[n] = spin_value(dialog, height_spin(n)) & 0xFFFF;
        }
        gui_end_dialog(dialog, 1);
      } else if (id == IDCANCEL) {
        gui_end_dialog(dialog, 0);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

bool ui_client_size_dialog_show(WindowHandle owner) {
  int32_t saved[2][SIZES];
  for (int n = 0; n < SIZES; ++n) {
    saved[0][n] = settings.CustomSizeW[n];
    saved[1][n] = settings.CustomSizeH[n];
  }
  if (ui_dialog_run(DLG_CLIENT_SIZE, owner, client_proc, nullptr) == 1) return true;
  for (int n = 0; n < SIZES; ++n) {
    settings.CustomSizeW[n] = saved[0][n];
    settings.CustomSizeH[n] = saved[1][n];
  }
  return false;
}
