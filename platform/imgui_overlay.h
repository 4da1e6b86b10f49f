// Inside the platform layer only: the front-end drawn with Dear ImGui over
// the guest picture in the SDL window — the main window's menu bar on top,
// its status bar below, and the open dialogs at their rectangles, all read
// from the window layer's models. GUI thread only.
#pragma once

struct SDL_Window;
struct SDL_Renderer;
union SDL_Event;

constexpr int IMGUI_MENU_BAR_HEIGHT = 20;

void imgui_overlay_start(SDL_Window* window, SDL_Renderer* renderer);
void imgui_overlay_stop();
// The overlay draws into a window now.
bool imgui_overlay_running();

// ImGui sees the event first; true when it takes it (the pointer is over one
// of its windows, or one of them has the keyboard).
bool imgui_overlay_handle_event(const SDL_Event& event);

// The heights the bars take above and below the guest picture now: the menu
// bar when the main window has a menu, the status bar while it is shown.
void imgui_overlay_bars(int* top, int* bottom);

// The last press of the left button in the window was the second (or a
// later) of a double click, as the system counts clicks by their time and
// place: a person's double click, whatever the frame rate.
bool imgui_overlay_double_click();

// A menu of the bar is open (as of the last frame).
bool imgui_overlay_menu_open();
// The menu bar's first menu drops down at the next frame (Alt let go);
// false when no renderer runs.
bool imgui_overlay_open_menu_bar();

// Builds a new frame from the models (the bars only when `bars`: full screen
// shows the dialogs alone); what the user did in it (a command chosen, a
// button clicked) is done after the frame is shown, by
// imgui_overlay_run_actions.
void imgui_overlay_frame(bool bars);
// Draws the last built frame onto the renderer, in window pixels.
void imgui_overlay_render();
void imgui_overlay_run_actions();
