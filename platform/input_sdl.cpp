// The host's keys, mouse and game controllers through SDL, on the GUI
// thread: key events become DirectInput codes through the one key table,
// the mouse gives relative motion, and SDL's game-controller mappings (with
// what SDL_GAMECONTROLLERCONFIG adds) name the sticks and buttons.
#include "platform/input_sdl.h"

#ifdef RYT_HAVE_SDL

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gui.h"
#include "platform/gui_dialog.h"
#include "platform/gui_internal.h"
#include "platform/imgui_overlay.h"
#include "platform/input_keys.h"
#include "platform/sdl_backend.h"

static_assert(input_scancode_to_dik(SDL_SCANCODE_A) == 0x1E);
static_assert(input_scancode_to_dik(SDL_SCANCODE_RSHIFT) == 0x36);
static_assert(input_scancode_to_dik(SDL_SCANCODE_INTERNATIONAL1) == 0x73);
static_assert(input_scancode_to_dik(SDL_SCANCODE_INTERNATIONAL3) == 0x7D);
static_assert(input_scancode_to_dik(SDL_SCANCODE_LANG5) == 0x94);
static_assert(input_scancode_to_dik(SDL_SCANCODE_UP) == 0xC8);
static_assert(input_scancode_to_dik(SDL_SCANCODE_AC_BACK) == 0xEA);

namespace {

constexpr int32_t WHEEL_DELTA = 120;
// The system's double click: the second press within this time and this
// distance of the first.
constexpr uint32_t DOUBLE_CLICK_MS = 500;
constexpr int DOUBLE_CLICK_DISTANCE = 4;
constexpr int32_t SDL_AXIS_MAX = 32767;
constexpr uint8_t MOUSE_LEFT = 0x01;
constexpr uint8_t MOUSE_RIGHT = 0x02;

struct Pad {
  SDL_GameController* controller = nullptr;
  SDL_Joystick* joystick = nullptr;  // without a mapping
};

Pad pads[INPUT_JOYSTICK_MAX];
SDL_Joystick* virtual_joystick = nullptr;

// SDL's own record, not a flag of ours: SDL_Quit ends the part, and a later
// start of SDL must start it again.
bool joystick_part_start() {
  constexpr uint32_t PARTS = SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER;
  return SDL_WasInit(PARTS) == PARTS || SDL_InitSubSystem(PARTS) == 0;
}

uint8_t mouse_buttons(uint32_t mask) {
  uint8_t buttons = 0;
  if (mask & SDL_BUTTON_LMASK) buttons |= MOUSE_LEFT;
  if (mask & SDL_BUTTON_RMASK) buttons |= MOUSE_RIGHT;
  return buttons;
}

int32_t scale_axis(int value) {
  int32_t scaled = value * INPUT_AXIS_MAX / SDL_AXIS_MAX;
  return std::clamp(scaled, -INPUT_AXIS_MAX, INPUT_AXIS_MAX);
}

void post_to_main(uint32_t message, WParam wparam, LParam lparam) {
  WindowHandle main = gui_main_window();
  if (main) gui_post_message(main, message, wparam, lparam);
}

// The window went to (x, y): the main window's rectangle follows, and
// WM_MOVE carries the client area's origin in two 16-bit words: the guest
// screen's, below the menu bar. Full screen puts the window where the
// display is, which is no place of the main window's.
void post_move(int x, int y) {
  if (sdl_window_full_screen()) return;
  gui_main_window_moved(x, y);
  int top = 0, bottom = 0;
  imgui_overlay_bars(&top, &bottom);
  uint32_t low = static_cast<uint32_t>(x) & 0xFFFF;
  uint32_t high = static_cast<uint32_t>(y + top) & 0xFFFF;
  post_to_main(WM_MOVE, 0, static_cast<LParam>(low | high << 16));
}

constexpr uint32_t MK_LBUTTON = 0x0001;
constexpr uint32_t MK_RBUTTON = 0x0002;
constexpr uint32_t MK_MBUTTON = 0x0010;
constexpr WParam SIZE_RESTORED = 0;
constexpr WParam SIZE_MINIMIZED = 1;

// A point in the guest screen's area (below the menu bar) as a message's
// lparam: two signed 16-bit words.
LParam client_point(int x, int y) {
  int top = 0, bottom = 0;
  imgui_overlay_bars(&top, &bottom);
  uint32_t low = static_cast<uint32_t>(x) & 0xFFFF;
  uint32_t high = static_cast<uint32_t>(y - top) & 0xFFFF;
  return static_cast<LParam>(low | high << 16);
}

// The MK_ bits of the buttons held.
WParam held_keys(uint32_t mask) {
  WParam keys = 0;
  if (mask & SDL_BUTTON_LMASK) keys |= MK_LBUTTON;
  if (mask & SDL_BUTTON_RMASK) keys |= MK_RBUTTON;
  if (mask & SDL_BUTTON_MMASK) keys |= MK_MBUTTON;
  return keys;
}

void post_button(const SDL_MouseButtonEvent& button) {
  bool down = button.type == SDL_MOUSEBUTTONDOWN;
  uint32_t message;
  switch (button.button) {
    case SDL_BUTTON_LEFT: message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
    case SDL_BUTTON_RIGHT:
      message = !down ? WM_RBUTTONUP : button.clicks == 2 ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN;
      break;
    case SDL_BUTTON_MIDDLE: message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
    default: return;
  }
  post_to_main(message, held_keys(SDL_GetMouseState(nullptr, nullptr)), client_point(button.x, button.y));
}

// What the window system's events told that SDL's do not.
struct SystemFacts {
  bool press_time_known = false;  // the next press happened at press_time
  uint32_t press_time = 0;
  bool drop_point_known = false;  // a drag is over the window at the screen point
  int drop_point[2] = {0, 0};
};
SystemFacts facts;

// The last press of each button: when, where, and its count.
struct Press {
  uint32_t time = 0;
  int x = 0, y = 0;
  uint32_t window = 0;
  int clicks = 0;
};
Press last_press[8];

// A point in the window (x, y) on the screen.
void window_to_screen(uint32_t window_id, int* x, int* y) {
  int left = 0, top = 0;
  if (SDL_Window* window = SDL_GetWindowFromID(window_id)) SDL_GetWindowPosition(window, &left, &top);
  *x += left;
  *y += top;
}

// The wheel's message carries its turn in the high word of wparam and the
// pointer's screen position, where the wheel's event puts it.
void post_wheel(const SDL_MouseWheelEvent& wheel, int32_t delta) {
  int x = wheel.mouseX, y = wheel.mouseY;
  window_to_screen(wheel.windowID, &x, &y);
  uint32_t keys = static_cast<uint32_t>(held_keys(SDL_GetMouseState(nullptr, nullptr)));
  uint32_t wparam = keys | (static_cast<uint32_t>(delta) & 0xFFFF) << 16;
  uint32_t lparam = (static_cast<uint32_t>(x) & 0xFFFF) | (static_cast<uint32_t>(y) & 0xFFFF) << 16;
  post_to_main(WM_MOUSEWHEEL, wparam, static_cast<LParam>(lparam));
}

void post_size(uint32_t window_id, bool minimized) {
  SDL_Window* window = SDL_GetWindowFromID(window_id);
  if (!window) return;
  if (minimized) {
    post_to_main(WM_SIZE, SIZE_MINIMIZED, 0);
    return;
  }
  int width = 0, height = 0;
  SDL_GetWindowSize(window, &width, &height);
  int top = 0, bottom = 0;
  imgui_overlay_bars(&top, &bottom);
  uint32_t client = (static_cast<uint32_t>(width) & 0xFFFF) | (static_cast<uint32_t>(height - top - bottom) & 0xFFFF) << 16;
  post_to_main(WM_SIZE, SIZE_RESTORED, static_cast<LParam>(client));
}

// One drop of files, however many, is one WM_DROPFILES at the pointer.
std::vector<std::string> dropped;

// The drop point is where the drag last told the window it was; without
// that, the pointer's last place in the window by its events.
void drop_complete(uint32_t window_id) {
  SDL_Window* window = SDL_GetWindowFromID(window_id);
  WindowHandle main = gui_main_window();
  if (window && main && !dropped.empty()) {
    int x = 0, y = 0;
    if (facts.drop_point_known) {
      int left = 0, top = 0;
      SDL_GetWindowPosition(window, &left, &top);
      x = facts.drop_point[0] - left;
      y = facts.drop_point[1] - top;
    } else {
      SDL_GetMouseState(&x, &y);
    }
    int bar = 0, bottom = 0;
    imgui_overlay_bars(&bar, &bottom);
    gui_drop_files(main, dropped, x, y - bar);
  }
  dropped.clear();
  facts.drop_point_known = false;
}

// Where the window first appears counts as a move, so the guest screen's
// place is known before the user ever drags the window.
void post_window_position(uint32_t window_id) {
  SDL_Window* window = SDL_GetWindowFromID(window_id);
  if (!window) return;
  int x, y;
  SDL_GetWindowPosition(window, &x, &y);
  post_move(x, y);
}

}  // namespace

void input_sdl_take_system_events() { SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE); }

bool input_sdl_system_event(const SDL_Event& event) {
  if (event.type != SDL_SYSWMEVENT) return false;
#if defined(RYT_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
  const SDL_SysWMmsg* message = event.syswm.msg;
  if (!message || message->subsystem != SDL_SYSWM_X11) return true;
  const XEvent& x = message->msg.x11.event;
  if (x.type == ButtonPress) {
    facts.press_time_known = true;
    facts.press_time = static_cast<uint32_t>(x.xbutton.time);
  } else if (x.type == ClientMessage && x.xclient.format == 32) {
    // XdndPosition: the drag's root point, x in the high word and y in the
    // low one of its third long.
    static Atom position = None;
    if (position == None) position = XInternAtom(x.xclient.display, "XdndPosition", False);
    if (x.xclient.message_type == position) {
      long point = x.xclient.data.l[2];
      facts.drop_point_known = true;
      facts.drop_point[0] = static_cast<int>((point >> 16) & 0xFFFF);
      facts.drop_point[1] = static_cast<int>(point & 0xFFFF);
    }
  }
#endif
  return true;
}

void input_sdl_count_clicks(SDL_Event* event) {
  if (event->type != SDL_MOUSEBUTTONDOWN) return;
  SDL_MouseButtonEvent& button = event->button;
  uint32_t time = facts.press_time_known ? facts.press_time : button.timestamp;
  facts.press_time_known = false;
  Press& last = last_press[button.button & 7];
  bool again = last.clicks > 0 && last.window == button.windowID && time - last.time <= DOUBLE_CLICK_MS &&
               std::abs(button.x - last.x) <= DOUBLE_CLICK_DISTANCE && std::abs(button.y - last.y) <= DOUBLE_CLICK_DISTANCE;
  last = Press{time, button.x, button.y, button.windowID, again ? last.clicks + 1 : 1};
  button.clicks = static_cast<Uint8>(std::min(last.clicks, 255));
}

bool input_sdl_handle_event(const SDL_Event& event) {
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      uint8_t code = input_scancode_to_dik(event.key.keysym.scancode);
      if (code) input_host_key(code, event.type == SDL_KEYDOWN, event.key.repeat != 0);
      return true;
    }
    case SDL_MOUSEMOTION:
      input_host_mouse(event.motion.xrel, event.motion.yrel, 0, mouse_buttons(event.motion.state));
      post_to_main(WM_MOUSEMOVE, held_keys(event.motion.state), client_point(event.motion.x, event.motion.y));
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      input_host_mouse(0, 0, 0, mouse_buttons(SDL_GetMouseState(nullptr, nullptr)));
      post_button(event.button);
      return true;
    case SDL_MOUSEWHEEL: {
      int32_t notches = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
      input_host_mouse(0, 0, notches * WHEEL_DELTA, mouse_buttons(SDL_GetMouseState(nullptr, nullptr)));
      if (notches) post_wheel(event.wheel, notches * WHEEL_DELTA);
      return true;
    }
    case SDL_DROPBEGIN:
      dropped.clear();
      return true;
    case SDL_DROPFILE:
      if (event.drop.file) {
        dropped.push_back(event.drop.file);
        SDL_free(event.drop.file);
      }
      return true;
    case SDL_DROPCOMPLETE:
      drop_complete(event.drop.windowID);
      return true;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          input_set_window_focus(true);
          post_to_main(WM_ACTIVATE, 1, 0);
          post_to_main(WM_SETFOCUS, 0, 0);
          post_window_position(event.window.windowID);
          return true;
        case SDL_WINDOWEVENT_SHOWN:
          post_window_position(event.window.windowID);
          return false;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          input_set_window_focus(false);
          post_to_main(WM_ACTIVATE, 0, 0);
          post_to_main(WM_KILLFOCUS, 0, 0);
          return true;
        case SDL_WINDOWEVENT_MINIMIZED:
          post_size(event.window.windowID, true);
          return true;
        case SDL_WINDOWEVENT_RESTORED:
          post_size(event.window.windowID, false);
          return true;
        case SDL_WINDOWEVENT_MOVED:
          post_move(event.window.data1, event.window.data2);
          return true;
        default: return false;
      }
    default: return false;
  }
}

void input_sdl_relative_mode(bool on) { SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE); }

// Where the window's pointer events last put the pointer, on the screen;
// far off every window of ours while it is over none of them.
bool input_sdl_cursor_position(int* x, int* y) {
  constexpr int NOWHERE = -100000;
  SDL_Window* window = SDL_GetMouseFocus();
  if (!window) {
    *x = *y = NOWHERE;
    return true;
  }
  SDL_GetMouseState(x, y);
  window_to_screen(SDL_GetWindowID(window), x, y);
  return true;
}

void input_sdl_warp_cursor(int x, int y) { SDL_WarpMouseGlobal(x, y); }

int input_sdl_joysticks_open(std::string names[INPUT_JOYSTICK_MAX], int buttons[INPUT_JOYSTICK_MAX]) {
  input_sdl_joysticks_close();
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (!joystick_part_start()) return -1;
  int count = 0;
  for (int i = 0; i < SDL_NumJoysticks() && count < INPUT_JOYSTICK_MAX; ++i) {
    Pad& pad = pads[count];
    const char* name = nullptr;
    if (SDL_IsGameController(i)) {
      pad.controller = SDL_GameControllerOpen(i);
      if (!pad.controller) continue;
      name = SDL_GameControllerName(pad.controller);
      buttons[count] = SDL_CONTROLLER_BUTTON_MAX;
    } else {
      pad.joystick = SDL_JoystickOpen(i);
      if (!pad.joystick) continue;
      name = SDL_JoystickName(pad.joystick);
      buttons[count] = std::min(SDL_JoystickNumButtons(pad.joystick), INPUT_JOYSTICK_BUTTONS);
    }
    names[count] = name ? name : "???";
    ++count;
  }
  return count;
}

void input_sdl_joysticks_close() {
  for (Pad& pad : pads) {
    if (pad.controller) SDL_GameControllerClose(pad.controller);
    if (pad.joystick) SDL_JoystickClose(pad.joystick);
    pad = Pad{};
  }
}

bool input_sdl_joystick_read(int index, InputJoystickState* state) {
  if (index < 0 || index >= INPUT_JOYSTICK_MAX) return false;
  Pad& pad = pads[index];
  *state = InputJoystickState{};
  if (pad.controller) {
    SDL_GameController* c = pad.controller;
    state->x = scale_axis(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX));
    state->y = scale_axis(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    state->z = scale_axis(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX));
    // A held d-pad direction is a stick pushed all the way.
    if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_LEFT)) state->x = -INPUT_AXIS_MAX;
    if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_RIGHT)) state->x = INPUT_AXIS_MAX;
    if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_UP)) state->y = -INPUT_AXIS_MAX;
    if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_DOWN)) state->y = INPUT_AXIS_MAX;
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
      if (SDL_GameControllerGetButton(c, static_cast<SDL_GameControllerButton>(b))) state->buttons |= 1u << b;
    }
    return true;
  }
  if (pad.joystick) {
    SDL_Joystick* j = pad.joystick;
    int axes = SDL_JoystickNumAxes(j);
    if (axes > 0) state->x = scale_axis(SDL_JoystickGetAxis(j, 0));
    if (axes > 1) state->y = scale_axis(SDL_JoystickGetAxis(j, 1));
    if (axes > 2) state->z = scale_axis(SDL_JoystickGetAxis(j, 2));
    if (SDL_JoystickNumHats(j) > 0) {
      uint8_t hat = SDL_JoystickGetHat(j, 0);
      if (hat & SDL_HAT_LEFT) state->x = -INPUT_AXIS_MAX;
      if (hat & SDL_HAT_RIGHT) state->x = INPUT_AXIS_MAX;
      if (hat & SDL_HAT_UP) state->y = -INPUT_AXIS_MAX;
      if (hat & SDL_HAT_DOWN) state->y = INPUT_AXIS_MAX;
    }
    int buttons = std::min(SDL_JoystickNumButtons(j), INPUT_JOYSTICK_BUTTONS);
    for (int b = 0; b < buttons; ++b) {
      if (SDL_JoystickGetButton(j, b)) state->buttons |= 1u << b;
    }
    return true;
  }
  return false;
}

std::string input_sdl_joystick_button_name(int index, int button) {
  if (index < 0 || index >= INPUT_JOYSTICK_MAX || button < 0) return std::string();
  const Pad& pad = pads[index];
  if (pad.controller) {
    if (button >= SDL_CONTROLLER_BUTTON_MAX) return std::string();
    const char* name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(button));
    return name ? name : std::string();
  }
  if (pad.joystick && button < std::min(SDL_JoystickNumButtons(pad.joystick), INPUT_JOYSTICK_BUTTONS)) {
    return "Button " + std::to_string(button);
  }
  return std::string();
}

bool input_sdl_attach_virtual_joystick() {
  if (!joystick_part_start()) return false;
  int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 3, INPUT_JOYSTICK_BUTTONS, 0);
  if (index < 0) return false;
  virtual_joystick = SDL_JoystickOpen(index);
  return virtual_joystick != nullptr;
}

void input_sdl_set_virtual_axis(int axis, int value) {
  if (!virtual_joystick) return;
  SDL_JoystickSetVirtualAxis(virtual_joystick, axis, static_cast<Sint16>(value));
  SDL_JoystickUpdate();
}

void input_sdl_stop() {
  input_sdl_joysticks_close();
  if (virtual_joystick) SDL_JoystickClose(virtual_joystick);
  virtual_joystick = nullptr;
}

#else

bool input_sdl_handle_event(const SDL_Event&) { return false; }
void input_sdl_take_system_events() {}
bool input_sdl_system_event(const SDL_Event&) { return false; }
void input_sdl_count_clicks(SDL_Event*) {}
void input_sdl_relative_mode(bool) {}
bool input_sdl_cursor_position(int*, int*) { return false; }
void input_sdl_warp_cursor(int, int) {}
int input_sdl_joysticks_open(std::string[INPUT_JOYSTICK_MAX], int[INPUT_JOYSTICK_MAX]) { return -1; }
void input_sdl_joysticks_close() {}
bool input_sdl_joystick_read(int, InputJoystickState*) { return false; }
std::string input_sdl_joystick_button_name(int, int) { return std::string(); }
bool input_sdl_attach_virtual_joystick() { return false; }
void input_sdl_set_virtual_axis(int, int) {}
void input_sdl_stop() {}

#endif
