// The main window's procedure: messages become requests to the emulation
// thread, geometry changes, pauses and mounts of dropped floppy images.
#include "ui/main_window.h"

#include <algorithm>

#include "app/app.h"
#include "app/emu_loop.h"
#include "devices/cdrom.h"
#include "devices/fdc.h"
#include "devices/icm.h"
#include "devices/keyboard.h"
#include "devices/mouse.h"
#include "devices/pad.h"
#include "devices/tablet.h"
#include "machine/board.h"
#include "machine/settings.h"
#include "platform/cdrom.h"
#include "platform/gdi.h"
#include "platform/gui_dialog.h"
#include "platform/host.h"
#include "sound/sound_stream.h"
#include "ui/menu.h"
#include "ui/statusbar.h"
#include "ui/window_geometry.h"
#include "video/display_geometry.h"
#include "video/presentation.h"

namespace {

constexpr WParam VK_MENU = 0x12;
constexpr WParam PBT_APMSUSPEND = 4;
constexpr WParam PBT_APMRESUMESUSPEND = 7;
// Typed for a wheel turned down and up.
constexpr uint8_t KEY_WHEEL_DOWN = 0x50;
constexpr uint8_t KEY_WHEEL_UP = 0x4D;
constexpr int WHEEL_DEAD_ZONE = 5;
constexpr int32_t KEYUP_AUTORUN_CUT = 10;

// MouseCaptureMode bits.
constexpr int32_t CAPTURE_BY_WHEEL = 0x01;
constexpr int32_t CAPTURE_BY_MIDDLE = 0x02;
constexpr int32_t CAPTURE_BY_RIGHT_DOUBLE = 0x04;

bool system_paused() { return (emu_requests.load() & EMU_REQ_PAUSE_SYSTEM) != 0; }

void fill_black(WindowHandle window) {
  DcHandle dc = gdi_get_dc(window);
  int rect[4] = {0, 0, ui_client_width, ui_client_height};
  gdi_fill_rect(dc, rect, gdi_rgb(0, 0, 0));
  gdi_release_dc(window, dc);
}

void paint(WindowHandle window) {
  if (ui_fullscreen && system_paused()) {
    fill_black(window);
  } else if (dd_present()) {
    fill_black(window);  // no surface yet
  }
}

// A state file being written or read holds the command back; what other
// threads ask of this thread meanwhile is still served.
void wait_while_busy() {
  while (emu_requests.load() & EMU_REQ_BUSY) {
    GuiMessage message;
    gui_peek_message(&message, false);
    host_sleep_ms(1);
  }
}

void wheel(WParam wparam) {
  if (!settings.WheelByMessage) return;
  int delta = static_cast<int16_t>((wparam >> 16) & 0xFFFF);
  if (settings.WheelKey) {
    if (delta < -WHEEL_DEAD_ZONE) kbd_queue_key_pair(KEY_WHEEL_DOWN);
    if (delta > WHEEL_DEAD_ZONE) kbd_queue_key_pair(KEY_WHEEL_UP);
  } else if ((settings.MouseCaptureMode & CAPTURE_BY_WHEEL) && mouse_cursor_in_client()) {
    mouse_capture_request = 2 * delta;
  }
}

void menu_loop(bool entering) {
  if (!ui_fullscreen && settings.PauseOnMenu) {
    if (entering) {
      emu_request_set(EMU_REQ_PAUSE_SYSTEM);
    } else {
      emu_request_clear(EMU_REQ_PAUSE_SYSTEM);
    }
  }
  app_in_menu_loop = entering;
  ui_set_paused(entering);
  // The menu belonged to the main window, which is active again after it.
  app_window_active = !entering;
  mouse_sync_acquire();
  tablet_set_suspended(entering);
}

void power(WParam event) {
  if (event == PBT_APMSUSPEND && !system_paused()) {
    emu_request_set(EMU_REQ_PAUSE_SYSTEM);
    snd_pause();
  } else if (event == PBT_APMRESUMESUSPEND && system_paused()) {
    emu_request_clear(EMU_REQ_PAUSE_SYSTEM);
    snd_resume();
  }
}

// A disc put in or taken out of a host drive.
void device_change(WParam event, LParam lparam) {
  const auto* notice = reinterpret_cast<const DevBroadcastVolume*>(lparam);
  if (!notice || notice->devicetype != DBT_DEVTYP_VOLUME || !(notice->flags & DBTF_MEDIA)) return;
  if (event == DBT_DEVICEARRIVAL) cdrom_on_device_arrival(notice->unitmask);
  if (event == DBT_DEVICEREMOVECOMPLETE) cdrom_on_device_removal(notice->unitmask);
}

// A minimised window reports its client origin near -32000.
constexpr uint32_t MOVE_X_LIMIT = 32000;

// A move the user makes while a dialog or a menu holds the machine in the
// system pause is the window's place like any other: the settings keep the
// last one.
void on_move(WindowHandle window, LParam lparam) {
  if (ui_fullscreen || app_minimized) return;
  uint32_t x = static_cast<uint32_t>(lparam) & 0xFFFF;
  if (x >= MOVE_X_LIMIT) return;
  int32_t y = static_cast<int16_t>(static_cast<uint32_t>(lparam) >> 16);
  int rect[4];
  if (gui_get_window_rect(window, rect)) ui_window_moved(rect[0], rect[1]);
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
    case WM_WINDOWPOSCHANGED:
      // The frame round the window changed (the window manager's first, a
      // title bar of another height): the window fits the screen again.
      if (!ui_fullscreen && !app_minimized) ui_fit_window_again();
      return 0;
    case WM_DESTROY:
      snd_pause();
      app_quit = true;
      // Every modal loop (dialog, sheet, file dialog, message box, popup)
      // ends on the quit message, and the program with them.
      gui_post_quit_message(0);
      break;
    case WM_SIZE:
      if (system_paused() || ui_fullscreen) return 0;
      app_minimized = (lparam & 0xFFFF) == 0 && ((lparam >> 16) & 0xFFFF) == 0;
      ui_set_paused(app_minimized);
      return 0;
    case WM_SETFOCUS:
      app_has_focus = true;
      break;
    case WM_KILLFOCUS:
      app_has_focus = false;
      if (!ui_fullscreen) mouse_capture_off();
      break;
    case WM_PAINT:
      paint(window);
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MinMaxInfo*>(lparam);
      int width = ui_client_width + 2 * gui_system_metric(SM_CXDLGFRAME);
      int height = ui_client_height + 2 * gui_system_metric(SM_CYDLGFRAME) + gui_system_metric(SM_CYCAPTION) +
                   gui_system_metric(SM_CYMENU);
      info->min_track[0] = info->max_track[0] = width;
      info->min_track[1] = height;
      info->max_track[1] = height + ui_statusbar_height();
      return 0;
    }
    case WM_DRAWITEM:
      if (!ui_fullscreen && wparam == STATUSBAR_ID) ui_statusbar_draw_item(reinterpret_cast<const DrawItem*>(lparam));
      return 1;
    case WM_DISPLAYCHANGE:
      if (!app_quit) {
        ui_on_display_change(static_cast<int32_t>(wparam), static_cast<int32_t>(lparam & 0xFFFF),
                             static_cast<int32_t>((lparam >> 16) & 0xFFFF));
      }
      dd_mode_switching = 0;
      return 0;
    case WM_KEYDOWN:
      // The key stand-in delivers the right Shift itself: nothing to inject.
      return 0;
    case WM_KEYUP:
      app_autorun_countdown = std::min(app_autorun_countdown.load(), KEYUP_AUTORUN_CUT);
      return 0;
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      if (wparam != VK_MENU || settings.IgnoreALTMenu) return 0;
      if (ui_fullscreen) {
        mouse_capture_request = -1;
        return 0;
      }
      break;  // Alt opens the menu
    case WM_COMMAND:
      wait_while_busy();
      menu_dispatch_command(static_cast<int>(wparam & 0xFFFF));
      return 0;
    case WM_MOUSEMOVE:
      tablet_poll();
      return 0;
    case WM_RBUTTONDBLCLK:
      if (settings.MouseCaptureMode & CAPTURE_BY_RIGHT_DOUBLE) mouse_request_capture_toggle();
      return 0;
    case WM_MBUTTONDOWN:
      if (settings.MouseCaptureMode & CAPTURE_BY_MIDDLE) mouse_request_capture_toggle();
      return 0;
    case WM_MOUSEWHEEL:
      wheel(wparam);
      return 0;
    case WM_ENTERMENULOOP:
    case WM_EXITMENULOOP:
      menu_loop(message == WM_ENTERMENULOOP);
      break;
    case WM_POWERBROADCAST:
      power(wparam);
      return 1;
    case WM_DEVICECHANGE:
      device_change(wparam, lparam);
      return 1;
    case WM_ENTERSIZEMOVE:
    case WM_EXITSIZEMOVE:
      ui_set_paused(message == WM_ENTERSIZEMOVE);
      break;
    case WM_DROPFILES:
      ui_on_drop_files(wparam);
      return 0;
    default:
      break;
  }
  return gui_def_window_proc(window, message, wparam, lparam);
}

void ui_on_drop_files(uintptr_t drop) {
  uint32_t count = gui_drag_query_count(drop);
  if (!ui_fullscreen && count > 0) {
    int first = 0;
    if (count == 1) {
      int point[2] = {0, 0};
      gui_drag_query_point(drop, point);
      first = point[0] >= ui_client_width / 2 ? 1 : 0;
    }
    uint32_t used = std::min<uint32_t>(count, 2);
    emu_run_paused([&] {
      for (uint32_t i = 0; i < used; ++i) {
        int drive = first + static_cast<int>(i);
        fdc_eject(drive);
        fdc_mount_image(gui_drag_query_file(drop, i), drive, false);
      }
    });
    ui_set_speed(-1, 0);
  }
  gui_drag_finish(drop);
}
