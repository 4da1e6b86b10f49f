#include "ui/window_geometry.h"

#include <algorithm>

#include "app/app.h"
#include "devices/mouse.h"
#include "machine/settings.h"
#include "platform/gui.h"
#include "ui/menu.h"
#include "ui/statusbar.h"
#include "video/display_geometry.h"
#include "video/presentation.h"
#include "video/renderer.h"
#include "video/video.h"

namespace {

// The outer size rule: the client plus frame, caption and menu bar.
void outer_size(int32_t width, int32_t height, int32_t* outer_width, int32_t* outer_height) {
  *outer_width = width + 2 * gui_system_metric(SM_CXDLGFRAME);
  *outer_height =
      height + 2 * gui_system_metric(SM_CYDLGFRAME) + gui_system_metric(SM_CYCAPTION) + gui_system_metric(SM_CYMENU);
}

void clip_captured_mouse() {
  if (mouse_is_captured()) mouse_clip_to_client();
}

}  // namespace

void ui_apply_window_zoom(int index, bool store) {
  if (store) settings.WindowZoom = index;
  int entry = store ? std::clamp(settings.WindowZoom, 0, 4) : 0;
  if (ui_zoom_sizes[entry][0] == ui_client_width && ui_zoom_sizes[entry][1] == ui_client_height) return;
  ui_client_width = ui_zoom_sizes[entry][0];
  ui_client_height = ui_zoom_sizes[entry][1];
  video_invalidate();
  if (ui_fullscreen) return;
  int32_t width, height;
  outer_size(ui_client_width, ui_client_height, &width, &height);
  // The window stays where it is now: a move whose message has not been
  // handled yet is already in its rectangle, not yet in the settings.
  int rect[4];
  bool known = app_main_window && gui_get_window_rect(app_main_window, rect);
  if (known) {
    settings.WindowPosX = rect[0];
    settings.WindowPosY = rect[1];
  }
  if (settings.WindowPosX + width / 2 < 0) settings.WindowPosX = 0;
  // A window grown past the screen's right or bottom edge moves back onto
  // it, as far as its size allows, status bar included.
  int32_t total_height = height + (ui_statusbar_shown() ? ui_statusbar_height() : 0);
  if (settings.WindowPosX + width > app_screen_width) settings.WindowPosX = std::max(0, app_screen_width - width);
  if (settings.WindowPosY + total_height > app_screen_height)
    settings.WindowPosY = std::max(0, app_screen_height - total_height);
  bool bar = settings.StatusBar;
  if (bar) ui_statusbar_hide();
  if (app_main_window) {
    // Moved only when it must come back onto the screen: a move of the
    // user's that the rectangle has not heard of yet is not undone.
    if (!known || rect[0] != settings.WindowPosX || rect[1] != settings.WindowPosY)
      gui_set_window_pos(app_main_window, settings.WindowPosX, settings.WindowPosY);
    gui_set_window_size(app_main_window, width, height);
    gui_post_message(app_main_window, WM_PAINT, 0, 0);
  }
  if (bar) ui_statusbar_show();
}

void ui_apply_window_frame() {
  // Full screen shows the display mode whatever the window's frame; the
  // window keeps its place for the way back.
  if (!app_main_window || ui_fullscreen) return;
  int32_t width, height;
  outer_size(ui_client_width, ui_client_height, &width, &height);
  gui_set_window_size(app_main_window, width, height + (ui_statusbar_shown() ? ui_statusbar_height() : 0));
  // The bar's parts follow the window's new width.
  ui_statusbar_request_layout();
}

void ui_select_surface_size(int n) {
  settings.SurfaceSize = n;
  int32_t size[2];
  ui_get_surface_size(n, size);
  if (size[0] != app_base_width || size[1] != app_base_height) {
    ui_set_base_size(size[0], size[1]);
    video_set_surface_size(size[0], size[1]);
  }
  ui_apply_window_zoom(settings.WindowZoom, true);
}

void ui_apply_display_mode() {
  menu_sync_custom_sizes();
  menu_sync_window_zoom(settings.WindowZoom);
  if (ui_fullscreen) {
    dd_apply_window_mode(false);
    clip_captured_mouse();
    return;
  }
  int32_t mode = video_surface_mode();
  if (mode == 0) {
    ui_select_surface_size(settings.SurfaceSize);
  } else {
    int32_t size[2] = {640, 480};
    if (mode == 1) {
      size[0] = std::min(gui_system_metric(SM_CXFULLSCREEN), UI_HIRES_MAX_WIDTH);
      size[1] = std::min(gui_system_metric(SM_CYFULLSCREEN) - gui_system_metric(SM_CYCAPTION) -
                             gui_system_metric(SM_CYMENU),
                         UI_HIRES_MAX_HEIGHT);
    }
    ui_set_base_size(size[0], size[1]);
    video_set_surface_size(size[0], size[1]);
    ui_apply_window_zoom(0, false);
  }
  clip_captured_mouse();
}

void ui_on_display_change(int32_t bpp, int32_t width, int32_t height) {
  if (dd_mode_switching) {
    dd_mode_switching = 0;
    return;
  }
  if (ui_fullscreen) return;
  if (bpp == 8) {
    app_quit = true;
    gui_post_quit_message(0);
    return;
  }
  app_screen_width = width;
  app_screen_height = height;
  menu_sync_custom_sizes();
  // The renderer keeps off the surfaces while they are made anew.
  video_take_render();
  video_set_desktop_depth(bpp);
  dd_apply_window_mode(true);
  video_release_render();
  ui_client_width = 0;  // the zoom below always resizes
  int32_t size[2] = {640, 480};
  switch (video_surface_mode()) {
    case 1:
      size[0] = std::min(width, UI_HIRES_MAX_WIDTH);
      size[1] = std::min(height, UI_HIRES_MAX_HEIGHT);
      break;
    case 0:
      ui_get_surface_size(settings.SurfaceSize, size);
      if (width < size[0] || height < size[1]) {
        ui_select_surface_size(0);
        menu_sync_window_size(0);
        return;
      }
      break;
    default:
      break;
  }
  ui_set_base_size(size[0], size[1]);
  ui_apply_window_zoom(0, false);
}
