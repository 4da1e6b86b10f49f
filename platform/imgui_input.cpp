#include "platform/imgui_input.h"

#ifdef RYT_HAVE_SDL

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>  // ImGuiContext::WantTextInputNextFrame

#include <cfloat>

namespace {

// Longer than any key is held: ImGui never repeats a key by itself.
constexpr float NO_REPEAT_SECONDS = 1e9f;

// ImGui's number for an SDL button; -1 for one it has no use for.
int button_index(uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return -1;
  }
}

}  // namespace

void imgui_input_start() { ImGui::GetIO().KeyRepeatDelay = NO_REPEAT_SECONDS; }

void imgui_input_take(ImguiEventInput* input, const SDL_Event& event) {
  switch (event.type) {
    case SDL_MOUSEMOTION:
      input->pointer[0] = static_cast<float>(event.motion.x);
      input->pointer[1] = static_cast<float>(event.motion.y);
      input->pointer_known = true;
      input->pointer_left = false;
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      input->pointer[0] = static_cast<float>(event.button.x);
      input->pointer[1] = static_cast<float>(event.button.y);
      input->pointer_known = true;
      input->pointer_left = false;
      int b = button_index(event.button.button);
      if (b < 0) break;
      input->down[b] = event.type == SDL_MOUSEBUTTONDOWN;
      if (input->down[b]) input->pressed[b] = true;
      break;
    }
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_LEAVE) input->pointer_left = true;
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      // The modifiers held when the key went down or up.
      ImGuiIO& io = ImGui::GetIO();
      uint16_t mod = event.key.keysym.mod;
      io.KeyShift = (mod & KMOD_SHIFT) != 0;
      io.KeyCtrl = (mod & KMOD_CTRL) != 0;
      io.KeyAlt = (mod & KMOD_ALT) != 0;
      io.KeySuper = (mod & KMOD_GUI) != 0;
      if (event.type == SDL_KEYDOWN && event.key.repeat) input->repeated.push_back(event.key.keysym.scancode);
      break;
    }
    default: break;
  }
}

bool imgui_input_owes_frame(const ImguiEventInput& input, const SDL_Event& event) {
  if (event.type != SDL_MOUSEBUTTONDOWN) return false;
  int b = button_index(event.button.button);
  // A press not yet shown would merge with this one; a release not yet
  // shown would vanish under it.
  return b >= 0 && (input.pressed[b] || (input.shown[b] && !input.down[b]));
}

bool imgui_input_pending(const ImguiEventInput& input) {
  for (int b = 0; b < 3; ++b) {
    if (input.pressed[b] || input.shown[b] != input.down[b]) return true;
  }
  return false;
}

void imgui_input_apply(ImguiEventInput* input) {
  ImGuiIO& io = ImGui::GetIO();
  // A button let go over the window as the pointer leaves it (the window
  // that holds the pointer while a button is down takes it on the release)
  // is shown let go where it was, once.
  if (input->pointer_left && !imgui_input_pending(*input)) input->pointer_known = false;
  io.MousePos = input->pointer_known ? ImVec2(input->pointer[0], input->pointer[1]) : ImVec2(-FLT_MAX, -FLT_MAX);
  if (input->pointer_left) {
    input->pointer_known = false;
    input->pointer_left = false;
  }
  for (int b = 0; b < 3; ++b) {
    // A press the frame has not seen counts as down for it, released or not.
    io.MouseDown[b] = input->pressed[b] || input->down[b];
    input->shown[b] = io.MouseDown[b];
    input->pressed[b] = false;
  }
  // A repeat is a press anew: the key is taken as up until this frame.
  for (int key : input->repeated) {
    if (key >= 0 && key < IM_ARRAYSIZE(io.KeysDown) && io.KeysDown[key]) io.KeysDownDuration[key] = -1.0f;
  }
  input->repeated.clear();
  // No text box had the keys at the end of the last frame (io's own flag
  // is a frame late): one that takes them in this one reads nothing in it,
  // so what is typed now waits for the next frame as well, once.
  bool box_had_keys = ImGui::GetCurrentContext()->WantTextInputNextFrame == 1;
  std::vector<unsigned> typed(io.InputQueueCharacters.begin(), io.InputQueueCharacters.end());
  io.InputQueueCharacters.resize(0);
  for (unsigned c : input->carried) io.AddInputCharacter(c);
  for (unsigned c : typed) io.AddInputCharacter(c);
  input->carried.clear();
  if (!box_had_keys) input->carried = typed;
}

#else

void imgui_input_start() {}
void imgui_input_take(ImguiEventInput*, const SDL_Event&) {}
bool imgui_input_owes_frame(const ImguiEventInput&, const SDL_Event&) { return false; }
bool imgui_input_pending(const ImguiEventInput&) { return false; }
void imgui_input_apply(ImguiEventInput*) {}

#endif
