// What the machine takes from the program around it: the program's folder,
// the language of its interface, what it learned of the host (the system's
// class, the CPU's features), the main window (its handle, whether it has
// the keyboard, its frame following the picture), the error box, the box of
// a failed save and the countdown that keeps a disc's autorun away. The
// program defines them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/gui.h"

extern std::string app_folder;  // ends with the separator
extern int32_t app_ui_english;
extern int32_t app_os_class;
extern uint8_t host_cpu_features[6];  // MMX, SSE, SSE2, 3DNow!, extended 3DNow!, time-stamp counter

extern WindowHandle app_main_window;
extern std::atomic<bool> app_window_active;

// Re-applies the window or full-screen geometry for the current surface
// kind (video_surface_mode): in full screen the display mode, in a window
// the surface size and the base size.
void ui_apply_display_mode();
// The main window's frame after a switch of the presentation: in a window
// the outer size of the client (and the status bar when shown), in its place.
void ui_apply_window_frame();

int app_error_box(const std::string& text);
// A save the user would lose failed (what: which save, in the interface's
// language; error: the system's reason, none when there was none): a box
// names the file and the reason, once per run and file; true when this call
// told it. Any thread; it never waits for the box.
bool app_save_failed(const std::string& what, const std::string& path, const std::error_code& error);

// Milliseconds left during which the program keeps a disc's autorun away
// (it holds the host's Shift key); a disc change starts the count.
extern std::atomic<int32_t> app_autorun_countdown;
