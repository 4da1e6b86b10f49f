// The key-capture dialog: waits for one host key, read from the keyboard's
// capture, while the key messages themselves are swallowed so that the key
// reaches nothing else.
#include <cstdio>

#include "devices/keyboard.h"
#include "platform/gui_dialog.h"
#include "ui/dik_key_names.h"
#include "ui/settings_dialogs.h"
#include "ui/settings_ids.h"

namespace {

constexpr uintptr_t CAPTURE_TIMER = 1;
// The keyboard's capture is polled ten times a second, as the key messages themselves are ignored.
constexpr uint32_t CAPTURE_PERIOD_MS = 100;
constexpr int BELOW_CENTRE = 90;

// Carries the starting values into the dialog and the results out. It lives on the stack of
// ui_keycapture_dialog_show, which outlasts the dialog.
struct Capture {
  int mode;
  const char* title;
  int code;
  bool ext;
  bool confirmed;
};

void show_code(WindowHandle dialog, const Capture& capture) {
  char text[64];
  // The mask keeps the name index within one byte.
  std::snprintf(text, sizeof text, "0x%02x : %s", capture.code & 0xFF, DikKeyNames[capture.code & 0xFF]);
  gui_dlg_set_text(dialog, ID_CAPTURE_CODE, text);
}

// OK and Cancel both leave through here, so the timer is stopped each time. The dialog's result is
// always 0; confirmed tells the two apart.
void end_capture(WindowHandle dialog) {
  gui_kill_timer(dialog, CAPTURE_TIMER);
  gui_end_dialog(dialog, 0);
}

intptr_t capture_proc(WindowHandle dialog, uint32_t message, WParam wparam, LParam lparam) {
  // Only WM_INITDIALOG brings the pointer, so it is kept for the messages that follow.
  static Capture* capture = nullptr;
  switch (message) {
    case WM_INITDIALOG: {
      capture = reinterpret_cast<Capture*>(lparam);
      capture->confirmed = false;
      // The key a person presses belongs to the capture, not to the dialog's
      // controls.
      gui_dialog_want_raw_keys(dialog, true);
      ui_dialog_center(dialog);
      int rect[4];
      // Moves down from the centred position, so the centring has to come first.
      if (gui_get_window_rect(dialog, rect)) gui_set_window_pos(dialog, rect[0], rect[1] + BELOW_CENTRE);
      gui_set_timer(dialog, CAPTURE_TIMER, CAPTURE_PERIOD_MS, nullptr);
      gui_dlg_set_text(dialog, ID_CAPTURE_TITLE, capture->title ? capture->title : "");
      gui_dlg_enable(dialog, ID_CAPTURE_EXTENSION, capture->mode == 0);
      gui_dlg_check(dialog, ID_CAPTURE_EXTENSION, capture->ext);
      show_code(dialog, *capture);
      return FALSE;
    }
    case WM_TIMER:
      // Zero means no new key, and the code shown then stays. A key replaces the code but doesn't
      // close the dialog, so another can be pressed before OK.
      if (uint8_t key = kbd_read_captured_key()) {
        capture->code = key;
        show_code(dialog, *capture);
      }
      return TRUE;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      return TRUE;  // the key belongs to the capture
    case WM_COMMAND:
      switch (static_cast<int>(wparam & 0xFFFF)) {
        case ID_CAPTURE_UNALLOCATE:
          // Code 0 stands for no key allocated.
          capture->code = 0;
          show_code(dialog, *capture);
          return TRUE;
        case ID_CAPTURE_EXTENSION:
          capture->ext = !capture->ext;
          gui_dlg_check(dialog, ID_CAPTURE_EXTENSION, capture->ext);
          return TRUE;
        case ID_CAPTURE_OK:
          capture->confirmed = true;
          end_capture(dialog);
          return TRUE;
        case ID_CAPTURE_CANCEL:
        case IDCANCEL:
          end_capture(dialog);
          return TRUE;
        default:
          return TRUE;
      }
    default:
      return FALSE;
  }
}

}  // namespace

// The code and extension are written back even after a cancel, so a caller must check the result
// before using them. A null ext starts as false and is not written.
bool ui_keycapture_dialog_show(WindowHandle owner, int mode, const char* title, int* code, bool* ext) {
  Capture capture{mode, title, *code, ext ? *ext : false, false};
  // Opened before the read below, and closed again once the dialog has ended.
  kbd_key_capture_open = true;
  kbd_read_captured_key();  // forgets a key pressed before the dialog opened
  ui_dialog_run(DLG_KEY_CAPTURE, owner, capture_proc, &capture);
  kbd_key_capture_open = false;
  *code = capture.code;
  if (ext) *ext = capture.ext;
  return capture.confirmed;
}
