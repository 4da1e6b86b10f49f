// The Keyboard page: the keyboard kind and the two key maps' dialogs; the
// thumb-shift timing spins are plain controls.
#include "platform/gui_dialog.h"
#include "ui/settings_dialogs.h"
#include "ui/settings_ids.h"
#include "ui/settings_pages.h"

// Each page window is run through all the fill functions, so finding one of this page's own
// controls decides whether there is anything to do here.
void ui_keyboard_page_fill(WindowHandle page) {
  if (!gui_dlg_exists(page, ID_KEYBOARD_JIS)) return;
  // A KeyboardType other than 0 or 1 would leave both buttons clear.
  gui_dlg_check(page, ID_KEYBOARD_JIS, settings.KeyboardType == 0);
  gui_dlg_check(page, ID_KEYBOARD_NICOLA, settings.KeyboardType == 1);
}

bool ui_keyboard_page_event(WindowHandle page, const PageEvent& event) {
  if (event.message != WM_COMMAND || event.code != BN_CLICKED) return false;
  switch (event.id) {
    case ID_KEYBOARD_JIS:
    case ID_KEYBOARD_NICOLA: {
      int32_t type = event.id == ID_KEYBOARD_JIS ? 0 : 1;
      // Clicking the kind already chosen is still handled, but it must not make the caption ask
      // for a reset.
      if (type != settings.KeyboardType) {
        settings.KeyboardType = type;
        ui_keyboard_page_fill(page);
        ui_sheet_caption_reset(page);
      }
      return true;
    }
    case ID_KEYMAP_JIS:
      ui_keymap_dialog_show(page, 0, kbd_keymap);
      return true;
    case ID_KEYMAP_THUMB:
      ui_keymap_dialog_show(page, 1, kbd_keymap_thumb);
      return true;
    default:
      return false;
  }
}
