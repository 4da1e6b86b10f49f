// The host's input devices as the program knows them from DirectInput and
// Wintab: a buffered keyboard of DirectInput key codes, a relative mouse,
// up to two joysticks, and a tablet. The keys also reach the main window as
// key messages, as on Windows.
//
// Headless: everything is injected (the script's `key`, `mouse` and
// `joystick` lines, or a test). SDL: the GUI thread feeds the same model
// from SDL's key, mouse and game-controller events.
#pragma once

#include <cstdint>
#include <string>

// Holds down or releases the host's Shift key as if the user did (it keeps
// the host from autostarting a newly inserted CD). Headless: each change is
// recorded in the log as "hostkey<TAB>shift down" or "... up".
void input_host_shift_key(bool down);

// --- Keyboard --------------------------------------------------------------

struct InputKeyEvent {
  uint8_t code;  // DirectInput key code
  bool down;
};
constexpr int INPUT_KEY_BUFFER_SIZE = 64;

// Opening fails only where the host has no keyboard to offer.
bool input_keyboard_open();
void input_keyboard_close();
// False (not acquired) while the main window lacks the keyboard focus.
bool input_keyboard_acquire();
void input_keyboard_unacquire();
bool input_keyboard_acquired();
// Takes up to max buffered events, oldest first; -1 when the keyboard is not
// acquired. *overflow tells that events were dropped (the newest ones) since
// the last read.
int input_keyboard_read(InputKeyEvent* events, int max, bool* overflow);

// A host key went down or up (repeat: SDL's key repeat). A press or release
// enters the buffer while the keyboard is acquired; a repeat never does.
// Each one also reaches the main window as WM_KEYDOWN/WM_KEYUP, or
// WM_SYSKEYDOWN/WM_SYSKEYUP for Alt, F10 and keys while Alt is held. Neither
// happens while the main window lacks the focus or an ImGui window has it.
void input_host_key(uint8_t code, bool down, bool repeat);
// Another key went down while the Alt key last let go was held: its release
// was no menu key (Windows opens the menu bar only on Alt pressed alone).
bool input_alt_combined();
// The lParam of a key message (Win32's layout).
int32_t input_key_lparam(uint8_t code, bool down, bool was_down, bool alt_held);

// The main window gained or lost the keyboard focus (headless: it has it
// from the start; a posted WM_ACTIVATE changes it). Losing it unacquires
// the keyboard and the mouse.
void input_set_window_focus(bool focused);
bool input_window_focused();
// An ImGui window of the front-end has the keyboard focus: keys go to it.
void input_set_imgui_keyboard_focus(bool focused);

// A modal dialog of the program (dialog, property sheet, message box, file
// dialog) opens or closes; they nest. While one is open the keys are its
// own: neither the keyboard buffer nor the main window hears them, unless
// the top dialog wants the raw keys. The keys held down when the first one
// opens are let go in the buffer then, so that none stays down behind it.
void input_modal_dialog_begin();
void input_modal_dialog_end();
bool input_modal_dialog_open();

// --- Mouse -----------------------------------------------------------------

struct InputMouseState {
  int32_t dx, dy;   // relative motion since the last read
  int32_t wheel;    // 120 per notch, away from the user positive
  uint8_t buttons;  // bit 0 left, bit 1 right (held now)
};

bool input_mouse_open();
void input_mouse_close();
// Like the keyboard: not acquired while the main window lacks the focus.
bool input_mouse_acquire();
void input_mouse_unacquire();
bool input_mouse_acquired();
// The motion and wheel summed since the last read (then cleared) and the
// buttons; false when not acquired.
bool input_mouse_read(InputMouseState* state);
// Host side: motion and the buttons held now. Summed only while acquired.
void input_host_mouse(int32_t dx, int32_t dy, int32_t wheel, uint8_t buttons);

// Capture: the cursor hidden and held in place (SDL's relative mouse mode),
// or shown and free again.
void input_cursor_capture(bool on);
bool input_cursor_captured();
// The host cursor in screen coordinates; warping it puts it there.
void input_cursor_position(int* x, int* y);
void input_set_cursor_position(int x, int y);
// The left button as the window sees it (also without an acquired mouse).
bool input_cursor_left_button();

// --- Joysticks -------------------------------------------------------------

constexpr int INPUT_JOYSTICK_MAX = 2;
constexpr int INPUT_JOYSTICK_BUTTONS = 32;
constexpr int32_t INPUT_AXIS_MAX = 1000;

struct InputJoystickState {
  int32_t x, y, z;   // -1000..1000
  uint32_t buttons;  // bit n: button n down
};

// Finds the attached joysticks (at most two): the count, or -1 when the
// host's joystick service cannot be used at all.
int input_joysticks_open();
void input_joysticks_close();
int input_joystick_count();
std::string input_joystick_name(int index);
int input_joystick_button_count(int index);
std::string input_joystick_button_name(int index, int button);
bool input_joystick_acquire(int index, bool on);
bool input_joystick_acquired(int index);
// False for a joystick that is not there.
bool input_joystick_read(int index, InputJoystickState* state);

// Headless: joystick n (0 or 1) exists as "Headless joystick N+1" from the
// following input_joysticks_open; its state as injected.
void input_headless_add_joystick(int index);
void input_host_joystick(int index, const InputJoystickState& state);

// --- Tablet ----------------------------------------------------------------

// Linux has no Wintab: no tablet unless a test injects one.
bool input_tablet_present();
void input_tablet_pressure_range(int32_t* min, int32_t* max);
// Takes the queued packets; true with the last one's pressure when any.
bool input_tablet_take_packets(int32_t* pressure);
// Whether the pen is near the tablet: it comes with its first packet or
// its proximity notice and goes with the notice of its leaving.
bool input_tablet_pen_near();
// Tests: a tablet with that pressure range, one packet (the pen near), and
// the pen's proximity notice.
void input_inject_tablet(int32_t min_pressure, int32_t max_pressure);
void input_inject_tablet_packet(int32_t pressure);
void input_inject_tablet_proximity(bool near);

// Back to the state of a fresh program (tests).
void input_reset_for_test();
