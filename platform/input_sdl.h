// Inside the platform layer only: the host devices of the SDL backend that
// the input model asks for. GUI thread. Without SDL in the build these are
// stubs that say no.
#pragma once

#include <string>

#include "platform/input.h"

union SDL_Event;

// Called by the GUI thread's event pump for each SDL event; true when it
// was an input event (keys, mouse, wheel, dropped files, and the main
// window's focus, move and minimising, which also reach the main window as
// its messages).
bool input_sdl_handle_event(const SDL_Event& event);
// The window system's own events, as SDL passes them on, before the SDL
// events they make: what they carry that SDL's do not (the time of a button
// press, where a drag is over the window) is kept for those. The pump asks
// for them with input_sdl_take_system_events.
void input_sdl_take_system_events();
bool input_sdl_system_event(const SDL_Event& event);
// A press's click count by the times the presses happened, not by when SDL
// read them: the second press of a button within the double-click time and
// a few pixels of the first counts 2, and so on. The pump sets it on each
// press before anyone looks at the event.
void input_sdl_count_clicks(SDL_Event* event);

void input_sdl_relative_mode(bool on);
bool input_sdl_cursor_position(int* x, int* y);
void input_sdl_warp_cursor(int x, int y);

// SDL's game controllers (or plain joysticks without a mapping): the count
// opened (at most two) with their names and button counts; -1 when SDL's
// joystick part cannot start.
int input_sdl_joysticks_open(std::string names[INPUT_JOYSTICK_MAX], int buttons[INPUT_JOYSTICK_MAX]);
void input_sdl_joysticks_close();
bool input_sdl_joystick_read(int index, InputJoystickState* state);
std::string input_sdl_joystick_button_name(int index, int button);

// Tests of the SDL backend: a virtual joystick of SDL's own (3 axes, 32
// buttons), and setting its left stick's horizontal axis.
bool input_sdl_attach_virtual_joystick();
void input_sdl_set_virtual_axis(int axis, int value);

// Before SDL quits: the controllers and the virtual joystick close (SDL_Quit
// frees them), and the next start of SDL opens its joystick part again.
void input_sdl_stop();
