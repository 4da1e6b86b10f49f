// The input model that every backend feeds: the keyboard's event buffer and
// key messages, the summed mouse motion, the joysticks' states and the
// tablet's packets. The SDL backend (platform/input_sdl.cpp) adds the host's
// own devices.
#include "platform/input.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/gui.h"
#include "platform/gui_dialog.h"
#include "platform/input_keys.h"
#include "platform/input_sdl.h"

namespace {

// The bits of a key message's lParam.
constexpr int32_t KEY_LPARAM_REPEAT_ONE = 1;
// The low seven bits of a DIK code are the scan code and its top bit marks an extended key; a key
// message keeps the two apart, in bits 16 to 23 and bit 24.
constexpr int KEY_LPARAM_SCAN_SHIFT = 16;
constexpr uint8_t DIK_SCAN_MASK = 0x7F;
constexpr uint8_t DIK_EXTENDED = 0x80;
constexpr uint32_t KEY_LPARAM_EXTENDED = 1u << 24;
constexpr uint32_t KEY_LPARAM_ALT = 1u << 29;
constexpr uint32_t KEY_LPARAM_WAS_DOWN = 1u << 30;
constexpr uint32_t KEY_LPARAM_RELEASE = 1u << 31;

constexpr uint8_t DIK_LMENU = 0x38;
constexpr uint8_t DIK_RMENU = 0xB8;

constexpr uint8_t MOUSE_LEFT = 0x01;

// One slot per joystick found. state is filled by input_host_joystick and read back when headless;
// with SDL, input_sdl_joystick_read supplies the state instead.
struct Joystick {
  bool present = false;
  bool acquired = false;
  std::string name;
  int button_count = 0;
  InputJoystickState state{};
};

// A device that DirectInput hands over only while the window has the focus.
struct Acquirable {
  bool open = false;
  bool acquired = false;
};

// Everything the input calls share, guarded by the mutex. The mutex is not recursive: a function
// holding it must not call another that locks it, and the helpers marked "lock held" rely on their
// caller's lock.
struct Input {
  std::mutex mutex;
  bool window_focused = true;
  bool imgui_focused = false;
  int modal_dialogs = 0;
  bool dialog_keys[256] = {};  // pressed for a modal dialog: their releases are its own too

  Acquirable keyboard;
  // Presses and releases waiting for input_keyboard_read, at most INPUT_KEY_BUFFER_SIZE of them.
  std::deque<InputKeyEvent> keys;
  bool key_overflow = false;
  // By DIK code: which keys count as down. It gives a key message its "was down" bit and tells
  // whether Alt is held.
  bool held[256] = {};
  bool alt_combined = false;  // a key went down while Alt was held

  Acquirable mouse_device;
  InputMouseState mouse{};
  // Kept apart from the motion sums, because a read clears those while a held button stays held.
  uint8_t buttons = 0;
  bool captured = false;
  int cursor_x = 0, cursor_y = 0;

  // Indexed by the script's own joystick number, while joysticks below is indexed by the order in
  // which they were found.
  bool headless_joystick[INPUT_JOYSTICK_MAX] = {};
  Joystick joysticks[INPUT_JOYSTICK_MAX];
  int joystick_count = 0;

  bool tablet = false;
  int32_t tablet_min = 0, tablet_max = 0;
  std::deque<int32_t> tablet_packets;
  bool pen_near = false;
};

// Never freed, so calls made while other statics are destroyed still find it.
Input& input() {
  static Input* s = new Input;
  return *s;
}

// Outside Input and its mutex; the atomic exchange in input_host_shift_key is enough to spot a
// change.
std::atomic<bool> shift_held;

bool sdl_backend() { return !gui_is_headless(); }

using Device = Acquirable Input::*;

// What a device gathered is gone once it is taken away (lock held).
void drop_device_data(Input& s, Device d) {
  // The pointer to member tells which device is meant. Only the mouse's motion is cleared: the
  // buttons are the host's present state, not gathered data.
  if (d == &Input::keyboard) {
    s.keys.clear();
  } else {
    s.mouse = InputMouseState{};
  }
}

bool device_open(Device d) {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  (s.*d).open = true;
  return true;
}

// Clears both flags, so the device has to be opened again before it can be acquired.
void device_close(Device d) {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.*d = Acquirable{};
  drop_device_data(s, d);
}

bool device_acquire(Device d) {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A device must be open and the window must have the focus. On false, the caller has to try
  // again once the focus is back.
  if (!(s.*d).open || !s.window_focused) return false;
  (s.*d).acquired = true;
  return true;
}

void device_unacquire(Device d) {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  (s.*d).acquired = false;
  drop_device_data(s, d);
}

// A full buffer keeps what it holds and says so at the next read (lock held).
void buffer_key(Input& s, const InputKeyEvent& event) {
  if (s.keys.size() < INPUT_KEY_BUFFER_SIZE) {
    s.keys.push_back(event);
  } else {
    s.key_overflow = true;
  }
}

bool device_acquired(Device d) {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  return (s.*d).acquired;
}

}  // namespace

void input_host_shift_key(bool down) {
  // Pressing a held key again changes nothing a person would notice.
  if (shift_held.exchange(down) == down) return;
  gui_log_effect("hostkey", down ? "shift down" : "shift up");
}

// --- Keyboard --------------------------------------------------------------

bool input_keyboard_open() { return device_open(&Input::keyboard); }
void input_keyboard_close() { device_close(&Input::keyboard); }
bool input_keyboard_acquire() { return device_acquire(&Input::keyboard); }
void input_keyboard_unacquire() { device_unacquire(&Input::keyboard); }
bool input_keyboard_acquired() { return device_acquired(&Input::keyboard); }

// Returns -1 when the keyboard is not acquired, which is different from 0 for no events. Events
// beyond max stay for the next call: 25 waiting with a max of 10 come out as 10, 10 and 5.
int input_keyboard_read(InputKeyEvent* events, int max, bool* overflow) {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  *overflow = false;
  if (!s.keyboard.acquired) return -1;
  int count = 0;
  while (count < max && !s.keys.empty()) {
    events[count++] = s.keys.front();
    s.keys.pop_front();
  }
  *overflow = s.key_overflow;
  // An overflow is reported by one read only.
  s.key_overflow = false;
  return count;
}

// Pressing right Alt (0xB8) with Alt counted as held gives 0x21380001: repeat count 1, scan code
// 0x38, the extended bit and the Alt bit. Releasing 0x1E without Alt gives 0xC01E0001, since a
// release also sets "was down". The bits are joined unsigned because the release bit is the sign
// bit.
int32_t input_key_lparam(uint8_t code, bool down, bool was_down, bool alt_held) {
  uint32_t lparam = KEY_LPARAM_REPEAT_ONE | static_cast<uint32_t>(code & DIK_SCAN_MASK) << KEY_LPARAM_SCAN_SHIFT;
  if (code & DIK_EXTENDED) lparam |= KEY_LPARAM_EXTENDED;
  if (alt_held) lparam |= KEY_LPARAM_ALT;
  if (was_down || !down) lparam |= KEY_LPARAM_WAS_DOWN;
  if (!down) lparam |= KEY_LPARAM_RELEASE;
  return static_cast<int32_t>(lparam);
}

// A key passes the focus and dialog tests, then goes two ways: into the buffer for
// input_keyboard_read and, as a message, to a window. The calls into the window layer are made
// outside the lock.
void input_host_key(uint8_t code, bool down, bool repeat) {
  Input& s = input();
  uint32_t message;
  int32_t lparam;
  uint8_t vk = INPUT_DIK_TO_VK[code];
  // A dialog that wants the raw keys takes them from the moment it is on
  // top, before the renderer's next frame lets the keyboard go.
  WindowHandle raw = gui_raw_keys_dialog();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.window_focused) return;
    // Reads and clears the mark in one step. If the dialog has closed between press and release,
    // the mark is still set and the release is swallowed with it, so nobody gets a release without
    // its press.
    bool dialog_key = std::exchange(s.dialog_keys[code], false);
    if ((s.modal_dialogs > 0 && !raw) || (dialog_key && !down)) {
      s.dialog_keys[code] = down;
      return;
    }
    if (s.imgui_focused && !raw) return;
    // The buffer holds changes only, so a key's automatic repeats are left out; they still go out
    // as messages below.
    if (!repeat && s.keyboard.acquired) buffer_key(s, InputKeyEvent{code, down});
    bool was_down = s.held[code];
    bool alt_before = s.held[DIK_LMENU] || s.held[DIK_RMENU];
    // Updated between the two looks at Alt: an Alt press counts itself as held, and an Alt release
    // no longer does.
    s.held[code] = down;
    bool alt = s.held[DIK_LMENU] || s.held[DIK_RMENU];
    bool is_alt = code == DIK_LMENU || code == DIK_RMENU;
    // Only the first Alt to go down starts afresh. A repeat of a held Alt, or the second Alt key,
    // leaves the flag as it is.
    if (down && is_alt && !alt_before) s.alt_combined = false;
    if (down && !is_alt && alt_before) s.alt_combined = true;
    // The test for VK_MENU is needed for Alt's own release: alt is already false then, yet the
    // message must still be WM_SYSKEYUP. Any other key is a system key while Alt is held, and F10
    // is one even without it.
    bool system = vk == VK_MENU || vk == VK_F10 || alt;
    message = system ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
    lparam = input_key_lparam(code, down, was_down, alt);
  }
  // A key without a virtual key code sends no message, but has been buffered above.
  if (vk == 0) return;
  // A dialog that wants the raw keys hears them in place of the main window.
  WindowHandle target = raw ? raw : gui_main_window();
  if (target) gui_post_message(target, message, vk, lparam);
}

// Whether another key went down during the last hold of Alt. The answer stays after Alt is let go,
// until the next press of Alt, so the handler of the release can tell Alt alone from Alt with a
// key.
bool input_alt_combined() {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.alt_combined;
}

// Gaining the focus does not acquire the devices again; that is left to their users.
void input_set_window_focus(bool focused) {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.window_focused = focused;
  if (focused) return;
  // The devices are taken away from a window in the background.
  s.keyboard.acquired = false;
  s.mouse_device.acquired = false;
  drop_device_data(s, &Input::keyboard);
  drop_device_data(s, &Input::mouse_device);
  // Key events are ignored without the focus, so releases in the background would be missed and
  // these keys would seem stuck.
  for (bool& held : s.held) held = false;
}

bool input_window_focused() {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.window_focused;
}

void input_set_imgui_keyboard_focus(bool focused) {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.imgui_focused = focused;
}

// Dialogs may nest: only the first one lets the keys go, and each begin needs its own
// input_modal_dialog_end.
void input_modal_dialog_begin() {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.modal_dialogs++ > 0) return;
  // The keys go to the dialog from here on, their releases too: what is
  // held now is let go at once.
  for (int code = 0; code < 256; ++code) {
    if (!s.held[code]) continue;
    s.held[code] = false;
    // A reader of the buffer would otherwise see the key as held for as long as the dialog is
    // open. These releases go to the buffer alone, not out as messages.
    if (s.keyboard.acquired) buffer_key(s, InputKeyEvent{static_cast<uint8_t>(code), false});
  }
}

void input_modal_dialog_end() {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  // An end without a begin is ignored, so the count cannot go below zero.
  if (s.modal_dialogs > 0) --s.modal_dialogs;
}

bool input_modal_dialog_open() {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.modal_dialogs > 0;
}

// --- Mouse -----------------------------------------------------------------

bool input_mouse_open() { return device_open(&Input::mouse_device); }
void input_mouse_close() { device_close(&Input::mouse_device); }
bool input_mouse_acquire() { return device_acquire(&Input::mouse_device); }
void input_mouse_unacquire() { device_unacquire(&Input::mouse_device); }
bool input_mouse_acquired() { return device_acquired(&Input::mouse_device); }

// Hands over the motion summed since the last read and starts again at zero: moves of 3 and 4 read
// as 7, then as 0. The buttons are as they are now.
bool input_mouse_read(InputMouseState* state) {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.mouse_device.acquired) return false;
  *state = s.mouse;
  state->buttons = s.buttons;
  s.mouse = InputMouseState{};
  return true;
}

void input_host_mouse(int32_t dx, int32_t dy, int32_t wheel, uint8_t buttons) {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Stored even when the mouse is not acquired, so input_cursor_left_button works without it.
  s.buttons = buttons;
  if (!s.mouse_device.acquired) return;
  s.mouse.dx += dx;
  s.mouse.dy += dy;
  s.mouse.wheel += wheel;
}

void input_cursor_capture(bool on) {
  Input& s = input();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // Asking for the present state again does nothing, so SDL is called and the effect logged only
    // on a change.
    if (s.captured == on) return;
    s.captured = on;
  }
  if (sdl_backend()) input_sdl_relative_mode(on);
  gui_log_effect("cursor", on ? "captured" : "released");
}

bool input_cursor_captured() {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.captured;
}

void input_cursor_position(int* x, int* y) {
  // The stored position serves headless runs, and those times when SDL has none to give.
  if (sdl_backend() && input_sdl_cursor_position(x, y)) return;
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  *x = s.cursor_x;
  *y = s.cursor_y;
}

void input_set_cursor_position(int x, int y) {
  {
    Input& s = input();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.cursor_x = x;
    s.cursor_y = y;
  }
  if (sdl_backend()) input_sdl_warp_cursor(x, y);
}

bool input_cursor_left_button() {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  return (s.buttons & MOUSE_LEFT) != 0;
}

// --- Joysticks -------------------------------------------------------------

int input_joysticks_open() {
  if (sdl_backend()) {
    std::string names[INPUT_JOYSTICK_MAX];
    int buttons[INPUT_JOYSTICK_MAX] = {};
    int count = input_sdl_joysticks_open(names, buttons);
    Input& s = input();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A negative count is stored as none, but still returned to the caller as it came.
    s.joystick_count = count < 0 ? 0 : count;
    for (int i = 0; i < INPUT_JOYSTICK_MAX; ++i) {
      s.joysticks[i] = Joystick{};
      if (i >= s.joystick_count) continue;
      s.joysticks[i].present = true;
      s.joysticks[i].name = names[i];
      s.joysticks[i].button_count = buttons[i];
    }
    return count;
  }
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.joystick_count = 0;
  for (int i = 0; i < INPUT_JOYSTICK_MAX; ++i) {
    s.joysticks[i] = Joystick{};
    if (!s.headless_joystick[i]) continue;
    // Joysticks are numbered in the order they were found.
    Joystick& joystick = s.joysticks[s.joystick_count++];
    joystick.present = true;
    joystick.name = "Headless joystick " + std::to_string(i + 1);
    joystick.button_count = INPUT_JOYSTICK_BUTTONS;
  }
  return s.joystick_count;
}

void input_joysticks_close() {
  if (sdl_backend()) input_sdl_joysticks_close();
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (Joystick& joystick : s.joysticks) joystick = Joystick{};
  s.joystick_count = 0;
}

int input_joystick_count() {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.joystick_count;
}

std::string input_joystick_name(int index) {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (index < 0 || index >= INPUT_JOYSTICK_MAX) return std::string();
  return s.joysticks[index].name;
}

int input_joystick_button_count(int index) {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (index < 0 || index >= INPUT_JOYSTICK_MAX) return 0;
  return s.joysticks[index].button_count;
}

std::string input_joystick_button_name(int index, int button) {
  if (sdl_backend()) return input_sdl_joystick_button_name(index, button);
  // Called without the lock, because the count takes it itself. A bad index has a count of 0, so
  // it is refused here too.
  if (button < 0 || button >= input_joystick_button_count(index)) return std::string();
  return "Button " + std::to_string(button);
}

// Only sets a flag: unlike the keyboard and the mouse, a joystick can be acquired without the
// window's focus and keeps it when the focus goes.
bool input_joystick_acquire(int index, bool on) {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (index < 0 || index >= INPUT_JOYSTICK_MAX || !s.joysticks[index].present) return false;
  s.joysticks[index].acquired = on;
  return true;
}

bool input_joystick_acquired(int index) {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  return index >= 0 && index < INPUT_JOYSTICK_MAX && s.joysticks[index].acquired;
}

bool input_joystick_read(int index, InputJoystickState* state) {
  if (index < 0 || index >= INPUT_JOYSTICK_MAX) return false;
  {
    Input& s = input();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.joysticks[index].present) return false;
    if (!sdl_backend()) {
      *state = s.joysticks[index].state;
      return true;
    }
  }
  // Reached with SDL only, after the lock is released.
  return input_sdl_joystick_read(index, state);
}

// Only notes the number; the joystick appears at the next input_joysticks_open.
void input_headless_add_joystick(int index) {
  if (index < 0 || index >= INPUT_JOYSTICK_MAX) return;
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.headless_joystick[index] = true;
}

void input_host_joystick(int index, const InputJoystickState& state) {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The script names joysticks by their own number; they were found in order.
  int found = 0;
  // Counts the added numbers below this one, which is the slot input_joysticks_open gave it: with
  // 1 and 3 added, number 3 is in slot 1.
  for (int i = 0; i < index && i < INPUT_JOYSTICK_MAX; ++i) found += s.headless_joystick[i] ? 1 : 0;
  if (index < 0 || index >= INPUT_JOYSTICK_MAX || !s.joysticks[found].present) return;
  s.joysticks[found].state = state;
}

// --- Tablet ----------------------------------------------------------------

bool input_tablet_present() {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.tablet;
}

void input_tablet_pressure_range(int32_t* min, int32_t* max) {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  *min = s.tablet_min;
  *max = s.tablet_max;
}

// Only the newest pressure counts: after packets of 100, 250 and 300 this gives 300 and drops the
// rest. False, with pressure untouched, when none came since the last call.
bool input_tablet_take_packets(int32_t* pressure) {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.tablet_packets.empty()) return false;
  *pressure = s.tablet_packets.back();
  s.tablet_packets.clear();
  return true;
}

// Makes the tablet present; until then input_tablet_pen_near is false, whatever packets arrive.
void input_inject_tablet(int32_t min_pressure, int32_t max_pressure) {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.tablet = true;
  s.tablet_min = min_pressure;
  s.tablet_max = max_pressure;
}

void input_inject_tablet_packet(int32_t pressure) {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.tablet_packets.push_back(pressure);
  // A packet implies that the pen is near; it stays so until input_inject_tablet_proximity says
  // otherwise.
  s.pen_near = true;
}

void input_inject_tablet_proximity(bool near) {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.pen_near = near;
}

bool input_tablet_pen_near() {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.tablet && s.pen_near;
}

// Set field by field because the mutex, held here, cannot be assigned. A field added to Input
// needs its line here, or its value carries over into the next test.
void input_reset_for_test() {
  Input& s = input();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.window_focused = true;
  s.imgui_focused = false;
  s.modal_dialogs = 0;
  for (bool& key : s.dialog_keys) key = false;
  s.keyboard = Acquirable{};
  s.keys.clear();
  s.key_overflow = false;
  for (bool& held : s.held) held = false;
  s.alt_combined = false;
  s.mouse_device = Acquirable{};
  s.mouse = InputMouseState{};
  s.buttons = 0;
  s.captured = false;
  s.cursor_x = s.cursor_y = 0;
  for (bool& named : s.headless_joystick) named = false;
  for (Joystick& joystick : s.joysticks) joystick = Joystick{};
  s.joystick_count = 0;
  s.tablet = false;
  s.tablet_min = s.tablet_max = 0;
  s.tablet_packets.clear();
  s.pen_near = false;
}
