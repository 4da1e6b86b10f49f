#include "ui/window_geometry.h"

#include <algorithm>

#include "app/app.h"
#include "devices/mouse.h"
#include "machine/settings.h"
#include "platform/gui.h"
#include "platform/gui_statusbar.h"
#include "platform/host.h"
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

// Where the window may lie, as left, top, right and bottom: the screen as
// the program knows it, less what a window manager keeps for its panels.
void work_area(int area[4]) {
  int got[4];
  host_work_area(got);
  area[0] = std::max(got[0], 0);
  area[1] = std::max(got[1], 0);
  area[2] = std::max(area[0] + 1, std::min(got[0] + got[2], app_screen_width));
  area[3] = std::max(area[1] + 1, std::min(got[1] + got[3], app_screen_height));
}

// Scales the size down, its sides in proportion, to the largest that fits
// width x height.
void scale_into(int32_t size[2], int32_t width, int32_t height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (size[0] <= width && size[1] <= height) return;
  if (static_cast<int64_t>(width) * size[1] <= static_cast<int64_t>(height) * size[0]) {
    size[1] = std::max<int32_t>(static_cast<int32_t>(static_cast<int64_t>(size[1]) * width / size[0]), 1);
    size[0] = width;
  } else {
    size[0] = std::max<int32_t>(static_cast<int32_t>(static_cast<int64_t>(size[0]) * height / size[1]), 1);
    size[1] = height;
  }
}

}  // namespace

void ui_fit_client_size(const int32_t wanted[2], int32_t x, int32_t y, bool status_bar, int32_t shown[2]) {
  shown[0] = wanted[0];
  shown[1] = wanted[1];
  int area[4];
  work_area(area);
  int32_t frame_width, frame_height;
  outer_size(0, 0, &frame_width, &frame_height);
  if (status_bar) frame_height += GUI_STATUSBAR_HEIGHT;
  const int32_t whole[2] = {area[2] - area[0] - frame_width, area[3] - area[1] - frame_height};
  if (wanted[0] <= whole[0] && wanted[1] <= whole[1]) return;
  // From the window's place to the far edges; a place that leaves no room
  // for the base size itself gives the window the whole area to move onto.
  const int32_t room[2] = {area[2] - std::clamp(x, area[0], area[2]) - frame_width,
                           area[3] - std::clamp(y, area[1], area[3]) - frame_height};
  bool room_enough = room[0] >= ui_zoom_sizes[0][0] && room[1] >= ui_zoom_sizes[0][1];
  scale_into(shown, room_enough ? room[0] : whole[0], room_enough ? room[1] : whole[1]);
}

void ui_apply_window_zoom(int index, bool store) {
  if (store) settings.WindowZoom = index;
  int entry = store ? std::clamp(settings.WindowZoom, 0, 4) : 0;
  // The window stays where it is now: a move whose message has not been
  // handled yet is already in its rectangle, not yet in the settings.
  int rect[4];
  bool known = app_main_window && gui_get_window_rect(app_main_window, rect);
  // A size the work area cannot take is shown scaled down to one it can;
  // WindowZoom keeps the step chosen.
  int32_t size[2] = {ui_zoom_sizes[entry][0], ui_zoom_sizes[entry][1]};
  if (!ui_fullscreen) {
    ui_fit_client_size(ui_zoom_sizes[entry], known ? rect[0] : settings.WindowPosX,
                       known ? rect[1] : settings.WindowPosY, ui_statusbar_shown(), size);
  }
  if (size[0] == ui_client_width && size[1] == ui_client_height) return;
  ui_client_width = size[0];
  ui_client_height = size[1];
  video_invalidate();
  if (ui_fullscreen) return;
  int32_t width, height;
  outer_size(ui_client_width, ui_client_height, &width, &height);
  if (known) {
    settings.WindowPosX = rect[0];
    settings.WindowPosY = rect[1];
  }
  if (settings.WindowPosX + width / 2 < 0) settings.WindowPosX = 0;
  // A window grown past the work area's right or bottom edge moves back
  // onto it, as far as its size allows, status bar included.
  int area[4];
  work_area(area);
  int32_t total_height = height + (ui_statusbar_shown() ? ui_statusbar_height() : 0);
  if (settings.WindowPosX + width > area[2]) settings.WindowPosX = std::max(area[0], area[2] - width);
  if (settings.WindowPosY + total_height > area[3]) settings.WindowPosY = std::max(area[1], area[3] - total_height);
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
