// The Resolution page: the full-screen mode of each of the three screen
// kinds, chosen in the mode dialog.
#include <cstdio>

#include "platform/gui_dialog.h"
#include "ui/settings_dialogs.h"
#include "ui/settings_ids.h"
#include "ui/settings_pages.h"

void ui_resolution_page_fill(WindowHandle page) {
  if (!gui_dlg_exists(page, ID_MODE_TEXT_NORMAL)) return;
  for (int slot = 0; slot < 3; ++slot) {
    char text[96];
    // Fields 0 to 3 of a slot are width, height, colour depth and refresh rate; the three text ids
    // must be consecutive.
    std::snprintf(text, sizeof text, "%d x %d (%dbpp, %dHz)    ", *ui_fullscreen_slot_field(slot, 0),
                  *ui_fullscreen_slot_field(slot, 1), *ui_fullscreen_slot_field(slot, 2),
                  *ui_fullscreen_slot_field(slot, 3));
    gui_dlg_set_text(page, ID_MODE_TEXT_NORMAL + slot, text);
  }
}

bool ui_resolution_page_event(WindowHandle page, const PageEvent& event) {
  if (event.message != WM_COMMAND || event.code != BN_CLICKED) return false;
  // The select buttons' ids are consecutive too, so ID_MODE_SELECT_NORMAL + 2 gives slot 2, and an
  // id outside the three is left to other handlers.
  int slot = event.id - ID_MODE_SELECT_NORMAL;
  if (slot < 0 || slot > 2) return false;
  ui_fullscreen_mode_dialog_show(page, slot);
  // The texts are reread whether or not the dialog changed the mode.
  ui_resolution_page_fill(page);
  return true;
}
