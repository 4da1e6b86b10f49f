// Inside the platform layer only: what an ImGui context is told of the
// pointer, the mouse buttons and the keys, taken from the events in the
// order they came. SDL's own state at the start of a frame is already past
// every event read since the last one: a click read late would be seen with
// its button up again, and a key with the modifiers of a later moment. GUI
// thread only.
#pragma once

#include <vector>

union SDL_Event;

struct ImguiEventInput {
  bool pointer_known = false;  // the pointer is over the window, where the last event put it
  bool pointer_left = false;   // it left since the last frame
  float pointer[2] = {0, 0};
  bool down[3] = {};     // left, right, middle, as the last event left them
  bool pressed[3] = {};  // went down since the last frame
  bool shown[3] = {};    // as the last frame had them
  std::vector<int> repeated;  // keys the system repeated since the last frame
  std::vector<unsigned> carried;  // characters the last frame had no text box for
};

// Sets up the current context: its keys repeat only as the system repeats
// them (ImGui's own clock counts slow frames, and would make a short press
// of Enter a repeated one).
void imgui_input_start();
// An event the current context's backend was given, pointer positions in
// the window's pixels.
void imgui_input_take(ImguiEventInput* input, const SDL_Event& event);
// Whether the event would hide from the next frame a button's change that
// no frame has seen yet: the frame must come first.
bool imgui_input_owes_frame(const ImguiEventInput& input, const SDL_Event& event);
// Whether the events left a button's change that no frame has shown yet.
bool imgui_input_pending(const ImguiEventInput& input);
// Between the backend's new frame and ImGui::NewFrame: the pointer, the
// buttons and the repeats the events told, and the characters typed while
// no text box had the keys once more (a box reads none in the frame it
// takes the keys). A pointer that is not over the window is nowhere: the
// backend's own reading of the global pointer may be stale (a pointer
// moved without a device's motion), and ImGui would take a place the
// pointer has left as hovered. One that left after a button's change no
// frame has shown yet is where the change was for that frame.
void imgui_input_apply(ImguiEventInput* input);
