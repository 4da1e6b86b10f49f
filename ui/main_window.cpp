#include "ui/main_window.h"

#include "app/app.h"
#include "sound/sound_stream.h"
#include "ui/display_geometry.h"
#include "ui/menu.h"

LResult ui_main_wndproc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  switch (message) {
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
