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

// The zoom step the window shows (the entry ui_apply_window_zoom used), for
// a fit made again when what the window holds changes.
int shown_entry = 0;
// Where the fit last had to put the window, off the place the user chose
// (which the settings keep); no place while it stands where chosen.
bool displaced = false;
int displaced_at[2] = {0, 0};

// The frame round the client as the window really has it (a window
// manager's where one frames it), with the menu bar, and the status bar
// while it is shown or about to be: left, right, top and bottom.
void frame_round_client(bool status_bar, int32_t frame[4]) {
  int got[4];
  gui_main_frame(got);
  frame[0] = got[0];
  frame[1] = got[1];
  frame[2] = got[2] + gui_system_metric(SM_CYMENU);
  frame[3] = got[3] + (status_bar ? GUI_STATUSBAR_HEIGHT : 0);
}

// The status bar counts whenever it is wanted: it is hidden for a while
// around each resize and on the way back from full screen.
bool status_bar_counted() { return settings.StatusBar != 0 && !ui_fullscreen; }

// The outer size rule: the client plus frame, caption and menu bar.
void outer_size(int32_t width, int32_t height, int32_t* outer_width, int32_t* outer_height) {
  int32_t frame[4];
  frame_round_client(false, frame);
  *outer_width = width + frame[0] + frame[1];
  *outer_height = height + frame[2] + frame[3];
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

// The window's place the user chose: where it stands now (a move whose
// message has not been handled yet is already in its rectangle, not yet
// in the settings), unless it stands where the fit put it.
void chosen_place(bool known, const int rect[4], int32_t place[2]) {
  place[0] = settings.WindowPosX;
  place[1] = settings.WindowPosY;
  if (!known || (displaced && rect[0] == displaced_at[0] && rect[1] == displaced_at[1])) return;
  place[0] = rect[0];
  place[1] = rect[1];
}

// Sizes the window for the zoom entry the window shows, fitted to the work
// area from the place the user chose. Unless `always`, a size that stays
// the same changes nothing.
void fit_window(bool always) {
  int rect[4];
  bool known = app_main_window && gui_get_window_rect(app_main_window, rect);
  int32_t chosen[2];
  chosen_place(known, rect, chosen);
  // A size the work area cannot take is shown scaled down to one it can;
  // WindowZoom keeps the step chosen.
  int32_t size[2] = {ui_zoom_sizes[shown_entry][0], ui_zoom_sizes[shown_entry][1]};
  if (!ui_fullscreen) ui_fit_client_size(ui_zoom_sizes[shown_entry], chosen[0], chosen[1], status_bar_counted(), size);
  bool resized = size[0] != ui_client_width || size[1] != ui_client_height;
  if (!resized && !always) return;
  if (resized) {
    ui_client_width = size[0];
    ui_client_height = size[1];
    video_invalidate();
  }
  if (ui_fullscreen) return;
  int32_t width, height;
  outer_size(ui_client_width, ui_client_height, &width, &height);
  if (chosen[0] + width / 2 < 0) chosen[0] = 0;
  settings.WindowPosX = chosen[0];
  settings.WindowPosY = chosen[1];
  // A window that would reach past the work area's right or bottom edge
  // stands back on it, as far as its size allows, status bar included; the
  // settings keep the place chosen, to which it goes back when it can.
  int area[4];
  work_area(area);
  int32_t total_height = height + (status_bar_counted() ? ui_statusbar_height() : 0);
  int32_t place[2] = {chosen[0], chosen[1]};
  if (place[0] + width > area[2]) place[0] = std::max(area[0], area[2] - width);
  if (place[1] + total_height > area[3]) place[1] = std::max(area[1], area[3] - total_height);
  displaced = place[0] != chosen[0] || place[1] != chosen[1];
  displaced_at[0] = place[0];
  displaced_at[1] = place[1];
  bool moved = !known || rect[0] != place[0] || rect[1] != place[1];
  if (!resized && !moved) return;
  bool bar = ui_statusbar_shown();
  if (bar) ui_statusbar_hide();
  if (app_main_window) {
    // Moved only when it must: a move of the user's that the rectangle has
    // not heard of yet is not undone.
    if (moved) gui_set_window_pos(app_main_window, place[0], place[1]);
    gui_set_window_size(app_main_window, width, height);
    gui_post_message(app_main_window, WM_PAINT, 0, 0);
  }
  if (bar) ui_statusbar_show();
}

}  // namespace

void ui_fit_client_size(const int32_t wanted[2], int32_t x, int32_t y, bool status_bar, int32_t shown[2]) {
  shown[0] = wanted[0];
  shown[1] = wanted[1];
  int area[4];
  work_area(area);
  int32_t frame[4];
  frame_round_client(status_bar, frame);
  const int32_t frame_width = frame[0] + frame[1], frame_height = frame[2] + frame[3];
  const int32_t whole[2] = {area[2] - area[0] - frame_width, area[3] - area[1] - frame_height};
  if (wanted[0] <= whole[0] && wanted[1] <= whole[1]) return;
  // From the window's place to the far edges; a place that leaves no room
  // for the base size itself gives the window the whole area to move onto.
  const int32_t room[2] = {area[2] - std::clamp(x, area[0], area[2]) - frame_width,
                           area[3] - std::clamp(y, area[1], area[3]) - frame_height};
  bool room_enough = room[0] >= ui_zoom_sizes[0][0] && room[1] >= ui_zoom_sizes[0][1];
  scale_into(shown, room_enough ? room[0] : whole[0], room_enough ? room[1] : whole[1]);
}

void ui_start_client_size(int32_t x, int32_t y) {
  shown_entry = std::clamp(settings.WindowZoom, 0, 4);
  displaced = false;
  int32_t client[2];
  ui_fit_client_size(ui_zoom_sizes[shown_entry], x, y, settings.StatusBar != 0, client);
  ui_client_width = client[0];
  ui_client_height = client[1];
}

void ui_apply_window_zoom(int index, bool store) {
  if (store) settings.WindowZoom = index;
  shown_entry = store ? std::clamp(settings.WindowZoom, 0, 4) : 0;
  fit_window(false);
}

void ui_fit_window_again() {
  // The renderer keeps off the client size while it changes.
  video_take_render();
  fit_window(true);
  video_release_render();
}

void ui_window_moved(int32_t x, int32_t y) {
  // The fit's own move: the settings keep the place the user chose.
  if (displaced && x == displaced_at[0] && y == displaced_at[1]) return;
  displaced = false;
  settings.WindowPosX = x;
  settings.WindowPosY = y;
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
