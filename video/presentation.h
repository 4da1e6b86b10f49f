// Presentation of the guest screen on the host display: the display device,
// the mode (window or exclusive full screen), the primary surface with its
// flip chain, the clipper and the off-screen render surface the renderer
// draws into, and the host pixel format every colour table depends on.
// Creation, switching and shut-down run on the GUI thread with the
// emulation paused or not yet started; the renderer re-creates the surfaces
// on the emulation thread after a lost surface.
#pragma once

#include <cstdint>

#include "platform/display.h"

extern bool dd_object;  // the display device is open
extern DisplaySurface* dd_primary;
extern DisplaySurface* dd_back_buffer;     // full screen: first buffer of the flip chain
extern DisplaySurface* dd_render_surface;  // video_surface_width x (video_surface_height + 16)
extern DisplayClipper* dd_clipper;
extern DisplaySurfaceInfo dd_primary_desc, dd_render_desc;
extern uint8_t dd_can_stretch;
extern uint8_t dd_fullscreen_mode;  // the display has this program's full-screen mode
extern int32_t dd_mode_width, dd_mode_height, dd_mode_bpp, dd_mode_hz;
extern int32_t dd_desktop_bpp, dd_desktop_hz;
extern int32_t dd_current_bpp;
// Set just before this program changes the display mode, so that the
// front-end ignores the notification of its own change.
extern uint8_t dd_mode_switching;

// Lines below the picture in the render surface, never shown.
constexpr int32_t DD_RENDER_EXTRA_LINES = 16;

// True on failure (the start-up then ends).
bool dd_init();
void dd_shutdown();
// Sets the cooperative level and, in full screen, the display mode. True
// on failure.
bool dd_set_mode(bool full_screen);
// Switches to the mode ui_fullscreen asks for (or re-applies the current
// one). True on failure, with the surfaces released.
bool dd_apply_window_mode(bool keep_frame);
// True on failure, with nothing left behind.
bool dd_create_surfaces();
void dd_release_surfaces();
// True when the size changed; the surfaces are then made anew.
bool video_set_surface_size(int32_t width, int32_t height);
void video_set_desktop_depth(int32_t bpp);
// Full screen only: show or hide the menu over the picture.
void dd_fullscreen_menu_on();
void dd_fullscreen_menu_off();
// The window's repaint from the render surface. True when there is no
// primary surface.
bool dd_present();
// Hands every display mode to the front-end's mode list.
void dd_enum_display_modes();

// The render surface's rectangle that is shown: narrower in timing class 80
// with hardware stretching.
DisplayRect dd_source_rect();
// Where the picture goes on the primary: the client area in a window, the
// surface's size centred on the mode in full screen.
DisplayRect dd_target_rect();
