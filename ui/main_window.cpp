#include "ui/main_window.h"

#include "app/app.h"
#include "devices/keyboard.h"
#include "devices/mouse.h"
#include "devices/pad.h"
#include "machine/board.h"
#include "machine/settings.h"
#include "sound/sound_stream.h"
#include "ui/display_geometry.h"
#include "ui/menu.h"

UiRect ui_client_rect_screen;

namespace {

// A minimised window reports its client origin near -32000.
constexpr uint32_t MOVE_X_LIMIT = 32000;

void on_move(WindowHandle window, LParam lparam) {
  if ((emu_requests & EMU_REQ_PAUSE_SYSTEM) || ui_fullscreen || app_minimized) return;
  uint32_t x = static_cast<uint32_t>(lparam) & 0xFFFF;
  if (x >= MOVE_X_LIMIT) return;
  int32_t y = static_cast<int16_t>(static_cast<uint32_t>(lparam) >> 16);
  int rect[4];
  if (gui_get_window_rect(window, rect)) {
    settings.WindowPosX = rect[0];
    settings.WindowPosY = rect[1];
  }
  int32_t left = static_cast<int32_t>(x);
  ui_client_rect_screen = UiRect{left, y, left + ui_client_width, y + ui_client_height};
}

// The input devices follow the window's activation.
void on_activate(WParam wparam) {
  bool active = (wparam & 0xFFFF) != 0 && !app_minimized;
  app_window_active = active;
  pad_acquire(active);
  mouse_acquire(active);
  kbd_acquire(active);
}

}  // namespace

LResult ui_main_wndproc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  switch (message) {
    case WM_MOVE:
      on_move(window, lparam);
      return 0;
    case WM_ACTIVATE:
      on_activate(wparam);
      return 0;
    case WM_COMMAND:
      menu_dispatch_command(static_cast<int>(wparam & 0xFFFF));
      return 0;
    case WM_SETFOCUS:
      app_has_focus = true;
      return 0;
    case WM_KILLFOCUS:
      app_has_focus = false;
      return 0;
    case WM_DISPLAYCHANGE:
      ui_on_display_change(static_cast<int32_t>(wparam), static_cast<int32_t>(lparam & 0xFFFF),
                           static_cast<int32_t>((lparam >> 16) & 0xFFFF));
      return 0;
    case WM_DESTROY:
      snd_pause();
      app_quit = true;
      return 0;
    default:
      return gui_def_window_proc(window, message, wparam, lparam);
  }
}
