// Inside the platform layer only: the SDL main window that the gui and the
// display share. SDL's video calls run on the GUI thread alone; the other
// calls here only record what is wanted, and sdl_pump (on the GUI thread)
// makes it so. Without SDL in the build these are stubs that say no.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/display.h"

struct SDL_Window;

// GUI thread. False when SDL cannot start (no display).
bool sdl_start(std::string* error);
void sdl_stop();
bool sdl_is_started();
bool sdl_on_gui_thread();

// The main window (any thread; done at the next pump, or now on the GUI thread).
// Its place is the screen position of its outer frame's top left corner, and
// its size the outer frame's.
void sdl_window_create(const std::string& title, int x, int y, int width, int height);
void sdl_window_move(int x, int y);
// The user (or the window manager) put the window's inside at (x, y): it
// stays, its frame round it.
void sdl_window_moved(int x, int y);
// The frame a window manager draws round the window, as it last said it
// (left, right, top, bottom; zeros until it has): false where none runs.
bool sdl_window_frame(int frame[4]);
// Full screen is asked for or shown, or was left and the window manager has
// not yet shown the window in its place again: the window's place is not its
// own.
bool sdl_window_full_screen();
void sdl_window_destroy();
void sdl_window_set_title(const std::string& title);
void sdl_window_show(bool shown);
void sdl_window_set_full_screen(bool full_screen);
// In full screen the menu bar shows over the picture (no status bar).
void sdl_window_set_full_screen_menu(bool shown);
// GUI thread: the main window owns the window, as the window system knows
// it (before it is shown): the window stays above the main window and a
// window manager raises it with it. It holds nothing of the main window's
// input, as a modal window would.
void sdl_own_by_main_window(SDL_Window* window);
// GUI thread: hides a window the main window owns, or shows it (or a
// popup) again where it was, above the program's other windows, without
// giving it the focus. Where no window manager runs, a window hidden with
// the focus gives it to the main window.
void sdl_show_owned(SDL_Window* window, bool shown);

// GUI thread: handles SDL's events (the close button calls on_close), applies
// the wanted window state and shows the newest handed frame. While messages
// wait (busy, asked once the events are handled) the windows are drawn only
// when a frame is owed: an event the overlay took needs one, and they are
// never left undrawn for long. While a close of the main window waits, in
// SDL's events behind the input read so far or for its procedure (closing),
// nothing is shown: the input ahead of it still has its frames made, unshown,
// so the close follows it at once on a host where showing a frame takes long.
void sdl_pump(void (*on_close)(), bool (*busy)(), bool (*closing)());
// A frame of any of the program's SDL windows takes the time RYT_SLOW_FRAMES
// names (milliseconds) longer: a slow host, made to order for tests.
void sdl_slow_frame();

// Any thread: a new frame has been handed to the display
// (display_take_handed_frame); the GUI thread uploads it from there and
// scales it onto the window, which in a window takes the frame's target
// size.
void sdl_hand_frame();
// The window's pixels, after drawing the newest frame again (GUI thread).
bool sdl_read_window(DisplayPicture* picture);
// The read-back taken just before the window closed, when one was asked for.
bool sdl_closing_picture(DisplayPicture* picture);
// Count of frames drawn into the window.
uint32_t sdl_frames_shown();

// The desktop and its modes.
bool sdl_desktop_mode(DisplayMode* mode, DisplayPixelFormat* format);
// The part of the screen windows may take (x, y, width, height): less what
// a window manager keeps for its panels. Asked afresh on the GUI thread;
// other threads get what it found last. False before SDL has said.
bool sdl_usable_bounds(int area[4]);
std::vector<DisplayMode> sdl_display_modes();

// A message box on the calling thread; the result is an ID* value.
int sdl_message_box(const std::string& text, const std::string& caption, uint32_t type, int default_result);

// Audio (any thread; sound_sdl.cpp). The output devices SDL names; opening
// (again) on a device name (empty: the default) at a rate, 16-bit stereo,
// with a callback period of at most 5 ms, paused; the bytes of one period.
std::vector<std::string> sdl_audio_devices();
bool sdl_audio_open(const std::string& name, int rate);
void sdl_audio_pause(bool paused);
void sdl_audio_close();
uint32_t sdl_audio_period_bytes();
// Implemented by the sound model: the audio callback's bytes.
void sound_sdl_fill(uint8_t* out, int bytes);

// Implemented by the display: the newest handed frame, read in place. The
// present hands over the surface it showed instead of a copy; the GUI thread
// calls this, which runs upload on the surface's pixels under the display's
// lock while no one draws into them, and forgets the frame. False when
// there is none, or when its surface is being drawn into (its next present
// hands it again) or has gone.
struct DisplayFrameView {
  const uint8_t* pixels;
  int pitch;
  int width, height;
  DisplayPixelFormat format;
  int target_width, target_height;  // the size it is shown at
};
bool display_take_handed_frame(const std::function<void(const DisplayFrameView&)>& upload);

// Implemented by the gui: wakes the GUI thread so it pumps soon.
void gui_wake_gui_thread();
// Implemented by the gui: the buttons of a message box type, in order.
struct MessageBoxButton {
  int id;
  const char* label;
};
std::span<const MessageBoxButton> gui_message_box_buttons(uint32_t type);
